/*
 * Keeps the process's microphone volume fraction current. StartVolumeMonitor creates one monitor;
 * Register creates the device enumerator and registers with it, then Attach takes the default
 * capture endpoint's volume interface and subscribes to its changes, so each OnNotify re-reads the
 * step through UpdateFraction. Attach, Detach and ReadVolume hold m_lock, so the notification
 * thread and the user-interface thread never touch the device interfaces at the same time.
 * EndVolumeMonitor reverses this: Unregister detaches, then unregisters, and the last Release
 * deletes the object.
 */
#include "shell/volume_monitor.h"

#include "common/process_values.h"

namespace {

// Set by StartVolumeMonitor, returned by VolumeMonitor and reset to null by EndVolumeMonitor.
CVolumeMonitor* g_pVolumeMonitor = nullptr;  // user-interface thread only

// Scoped hold of a critical section.
class SectionLock {
 public:
  // Leaving in the destructor releases the section on every return path of the locked methods;
  // copying is deleted so it is left exactly once.
  explicit SectionLock(CRITICAL_SECTION* s) : m_s(s) { EnterCriticalSection(m_s); }
  ~SectionLock() { LeaveCriticalSection(m_s); }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

 private:
  CRITICAL_SECTION* m_s;
};

}  // namespace

CVolumeMonitor::CVolumeMonitor() { InitializeCriticalSection(&m_lock); }

// Reached only through Release at a count of zero. Releases in the reverse of the order Register
// and Attach acquired the interfaces.
CVolumeMonitor::~CVolumeMonitor() {
  if (m_pEndpointVolume) m_pEndpointVolume->Release();
  if (m_pDevice) m_pDevice->Release();
  if (m_pEnumerator) m_pEnumerator->Release();
  m_pEndpointVolume = nullptr;
  m_pDevice = nullptr;
  m_pEnumerator = nullptr;
  DeleteCriticalSection(&m_lock);
}

HRESULT CVolumeMonitor::Register() {
  HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&m_pEnumerator));
  if (FAILED(hr)) return hr;
  hr = m_pEnumerator->RegisterEndpointNotificationCallback(this);
  if (FAILED(hr)) return hr;
  // Set only after a successful registration, so Unregister removes only a callback that was
  // added.
  m_bRegistered = true;
  return Attach();
}

HRESULT CVolumeMonitor::Attach() {
  SectionLock lock(&m_lock);
  if (!m_pEnumerator) return E_POINTER;
  HRESULT hr = m_pEnumerator->GetDefaultAudioEndpoint(eCapture, eMultimedia, &m_pDevice);
  if (FAILED(hr)) return hr;
  hr = m_pDevice->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr,
                           reinterpret_cast<void**>(&m_pEndpointVolume));
  if (FAILED(hr)) return hr;
  hr = m_pEndpointVolume->RegisterControlChangeNotify(static_cast<IAudioEndpointVolumeCallback*>(this));
  // Detach unsubscribes only when this is true; a failed subscription still returns its HRESULT to
  // Register.
  m_bNotifying = SUCCEEDED(hr);
  return hr;
}

void CVolumeMonitor::Detach() {
  SectionLock lock(&m_lock);
  // Unsubscribes before releasing, under the lock, so an OnNotify already inside ReadVolume
  // finishes before the interface goes.
  if (m_pEndpointVolume) {
    if (m_bNotifying) {
      m_pEndpointVolume->UnregisterControlChangeNotify(static_cast<IAudioEndpointVolumeCallback*>(this));
      m_bNotifying = false;
    }
    m_pEndpointVolume->Release();
    m_pEndpointVolume = nullptr;
  }
  if (m_pDevice) {
    m_pDevice->Release();
    m_pDevice = nullptr;
  }
}

void CVolumeMonitor::Unregister() {
  Detach();
  if (m_bRegistered) {
    // The enumerator itself is kept; only the destructor releases it.
    if (m_pEnumerator) m_pEnumerator->UnregisterEndpointNotificationCallback(this);
    m_bRegistered = false;
  }
}

HRESULT CVolumeMonitor::ReadVolume(UINT* step, UINT* count) {
  SectionLock lock(&m_lock);
  if (!m_pEndpointVolume) return E_POINTER;
  BOOL mute = FALSE;
  HRESULT hr = m_pEndpointVolume->GetMute(&mute);
  if (FAILED(hr)) return hr;
  return m_pEndpointVolume->GetVolumeStepInfo(step, count);
}

HRESULT CVolumeMonitor::UpdateFraction() {
  UINT step = 0, count = 0;
  HRESULT hr = ReadVolume(&step, &count);
  if (FAILED(hr)) return hr;
  // Example: step 3 of count 11 gives 3 / 10 = 0.3, and the top step 10 gives 1.0. A count of 0 or
  // 1 returns S_FALSE.
  if (count < 2) return S_FALSE;
  MicVolumeFraction = static_cast<double>(step) / static_cast<double>(count - 1);
  return S_OK;
}

HRESULT CVolumeMonitor::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  // IUnknown is answered with the IMMNotificationClient pointer, so every identity query yields
  // the same pointer.
  if (riid == IID_IUnknown || riid == IID_IMMNotificationClient) {
    *ppvObject = static_cast<IMMNotificationClient*>(this);
  } else if (riid == IID_IAudioEndpointVolumeCallback) {
    *ppvObject = static_cast<IAudioEndpointVolumeCallback*>(this);
  } else {
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// Interlocked, because the sound system's thread may add and drop references alongside the
// user-interface thread.
ULONG CVolumeMonitor::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount)); }

ULONG CVolumeMonitor::Release() {
  LONG left = InterlockedDecrement(&m_lRefCount);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CVolumeMonitor::OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) {
  // The outcome of UpdateFraction is ignored; the sound system is always answered S_OK.
  UpdateFraction();
  return S_OK;
}

HRESULT StartVolumeMonitor() {
  // A second start leaves the existing monitor in place.
  if (g_pVolumeMonitor) return S_FALSE;
  g_pVolumeMonitor = new CVolumeMonitor();
  HRESULT hr = g_pVolumeMonitor->Register();
  if (FAILED(hr)) {
    // Unregister copes with a partial registration, and Release drops the initial reference of 1,
    // which deletes the monitor.
    g_pVolumeMonitor->Unregister();
    g_pVolumeMonitor->Release();
    g_pVolumeMonitor = nullptr;
    return hr;
  }
  g_pVolumeMonitor->UpdateFraction();
  MicVolumeTracked = true;
  return S_OK;
}

void EndVolumeMonitor() {
  if (!g_pVolumeMonitor) return;
  MicVolumeTracked = false;
  g_pVolumeMonitor->Unregister();
  g_pVolumeMonitor->Release();
  g_pVolumeMonitor = nullptr;
}

CVolumeMonitor* VolumeMonitor() { return g_pVolumeMonitor; }
