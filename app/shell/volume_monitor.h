// CVolumeMonitor keeps MicVolumeFraction equal to the volume of the default
// microphone: it follows the endpoint that was the default capture endpoint
// when it registered, through the endpoint volume's change notifications.
//
// The object implements IMMNotificationClient (its primary interface; the
// device notifications do nothing, so a new default device is not followed)
// and IAudioEndpointVolumeCallback (a second interface pointer). OnNotify
// runs on the sound system's thread; the lock serialises it against attach
// and detach on the user-interface thread.
#pragma once

#include "audio/core_audio.h"
#include "win32/sync.h"

class CVolumeMonitor final : public IMMNotificationClient, public IAudioEndpointVolumeCallback {
 public:
  // Reference count 1, not registered, no interfaces held.
  CVolumeMonitor();

  // Creates the enumerator, registers as its notification client and
  // attaches to the default capture endpoint. Returns the first failure.
  HRESULT Register();
  // Detaches from the endpoint and unregisters from the enumerator.
  void Unregister();
  // Step and step count of the attached endpoint (GetMute is asked first,
  // its answer unused). E_POINTER without an endpoint volume.
  HRESULT ReadVolume(UINT* step, UINT* count);
  // ReadVolume, then MicVolumeFraction = step / (count - 1). An endpoint with
  // fewer than two steps leaves the value as it is (nothing to divide by).
  HRESULT UpdateFraction();

  bool registered() const { return m_bRegistered; }
  bool notifying() const { return m_bNotifying; }

  // IUnknown (both interfaces).
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IMMNotificationClient: nothing to do.
  HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
  HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

  // IAudioEndpointVolumeCallback.
  HRESULT OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify) override;

 private:
  ~CVolumeMonitor();
  HRESULT Attach();
  void Detach();

  bool m_bRegistered = false;
  bool m_bNotifying = false;
  IMMDeviceEnumerator* m_pEnumerator = nullptr;
  IMMDevice* m_pDevice = nullptr;                  // guarded by m_lock
  IAudioEndpointVolume* m_pEndpointVolume = nullptr;  // guarded by m_lock
  CRITICAL_SECTION m_lock;
  volatile LONG m_lRefCount = 1;
};

// Start-up: creates the process's monitor and registers it; on failure the
// monitor is unregistered, released and forgotten (the program runs on
// without volume tracking) and the failure is returned. On success the volume
// is read once into MicVolumeFraction and MicVolumeTracked is set (until
// EndVolumeMonitor). Needs COM initialised and the audio classes registered
// (audio::RegisterAudioClasses).
HRESULT StartVolumeMonitor();
// End: unregisters and releases the process's monitor, if there is one.
void EndVolumeMonitor();
// The process's monitor, or null.
CVolumeMonitor* VolumeMonitor();
