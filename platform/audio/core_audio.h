// The endpoint calls the program makes on the sound system, on PulseAudio:
// the device enumerator (a class built into the process), the default capture
// endpoint, its volume with steps, control-change notifications and endpoint
// notification clients.
//
// An endpoint is a PulseAudio source that is not a monitor; its id is
// "{0.0.1.00000000}." + the source's name. The volume has 101 steps (0..100):
// the source's loudest channel, in percent of the server's normal volume,
// rounded and capped at 100.
//
// Threads: notifications (IAudioEndpointVolumeCallback::OnNotify and the
// IMMNotificationClient calls) run in order on the enumerator's connection's
// event thread, a thread of the audio layer that holds no lock of the sound
// server's client library; so a notification may take a lock that a caller
// holds while it calls any of these interfaces, and may itself call any of
// them. A callback or client is referenced while registered and while a call
// to it runs, so a call may still arrive just after unregistering returns.
#pragma once

#include <cstdint>

#include "audio/audio_errors.h"
#include "com/com.h"
#include "win32/types.h"

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;


struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};

struct AUDIO_VOLUME_NOTIFICATION_DATA {
  GUID guidEventContext;   // the context given to the change that caused it
  BOOL bMuted;
  float fMasterVolume;     // 0.0 .. 1.0
  UINT nChannels;
  float afChannelVolumes[1];
};
using PAUDIO_VOLUME_NOTIFICATION_DATA = AUDIO_VOLUME_NOTIFICATION_DATA*;

class IMMNotificationClient : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr IID kIid = {0x2C4E106C, 0x8D61, 0x4493, {0xA5, 0x40, 0x95, 0x21, 0x64, 0x00, 0x1A, 0x0A}};
  virtual HRESULT OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState) = 0;
  virtual HRESULT OnDeviceAdded(LPCWSTR pwstrDeviceId) = 0;
  virtual HRESULT OnDeviceRemoved(LPCWSTR pwstrDeviceId) = 0;
  virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR pwstrDefaultDeviceId) = 0;
  virtual HRESULT OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) = 0;

 protected:
  ~IMMNotificationClient() = default;
};

class IAudioEndpointVolumeCallback : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr IID kIid = {0x09DCE8B8, 0x12CA, 0x42D5, {0x92, 0xCB, 0x9B, 0x1E, 0x36, 0xCD, 0x50, 0xBA}};
  virtual HRESULT OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify) = 0;

 protected:
  ~IAudioEndpointVolumeCallback() = default;
};

class IAudioEndpointVolume : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr IID kIid = {0xF21AF76A, 0x9D53, 0x4951, {0x99, 0x62, 0x7F, 0x56, 0xE7, 0xF8, 0x8E, 0x03}};
  virtual HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
  virtual HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
  virtual HRESULT GetChannelCount(UINT* pnChannelCount) = 0;
  virtual HRESULT SetMasterVolumeLevelScalar(float fLevel, const GUID* pguidEventContext) = 0;
  virtual HRESULT GetMasterVolumeLevelScalar(float* pfLevel) = 0;
  virtual HRESULT GetMute(BOOL* pbMute) = 0;
  virtual HRESULT GetVolumeStepInfo(UINT* pnStep, UINT* pnStepCount) = 0;

 protected:
  ~IAudioEndpointVolume() = default;
};

class IMMDevice : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr IID kIid = {0x218EAF3E, 0x97D3, 0x448C, {0x8A, 0x44, 0xBB, 0xF2, 0x47, 0x49, 0xC6, 0x6F}};
  // Activation parameters are not used (pass null).
  virtual HRESULT Activate(REFIID iid, DWORD dwClsCtx, void* pActivationParams, void** ppInterface) = 0;
  virtual HRESULT GetId(LPWSTR* ppstrId) = 0;  // CoTaskMemFree the text
  virtual HRESULT GetState(DWORD* pdwState) = 0;

 protected:
  ~IMMDevice() = default;
};

class IMMDeviceEnumerator : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr IID kIid = {0xBD5A436A, 0x4CFF, 0x42D8, {0xAB, 0x81, 0xB1, 0x25, 0x46, 0xA6, 0x4E, 0x03}};
  // eCapture only (the program has no render endpoints); E_NOTFOUND when the
  // server has no source that is not a monitor as its default.
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role, IMMDevice** ppEndpoint) = 0;
  virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
  virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;

 protected:
  ~IMMDeviceEnumerator() = default;
};

inline constexpr const IID& IID_IMMNotificationClient = IMMNotificationClient::kIid;
inline constexpr const IID& IID_IAudioEndpointVolumeCallback = IAudioEndpointVolumeCallback::kIid;
inline constexpr const IID& IID_IAudioEndpointVolume = IAudioEndpointVolume::kIid;
inline constexpr const IID& IID_IMMDevice = IMMDevice::kIid;
inline constexpr const IID& IID_IMMDeviceEnumerator = IMMDeviceEnumerator::kIid;
inline constexpr CLSID CLSID_MMDeviceEnumerator = {
    0x70782225, 0x7CE9, 0x4D6C, {0xB1, 0xB8, 0xDB, 0x57, 0xCF, 0xE5, 0x17, 0xA8}};

namespace audio {

// Makes CLSID_MMDeviceEnumerator available to CoCreateInstance. Creating an
// enumerator connects to the sound server (AUDCLNT_E_SERVICE_NOT_RUNNING
// when there is none).
void RegisterAudioClasses();

// The step (0..100) of a PulseAudio volume.
UINT VolumeStep(std::uint32_t paVolume);
inline constexpr UINT kVolumeStepCount = 101;

}  // namespace audio
