// The player manager: the program's one entry point to the camera. It
// initialises COM for the media graph, finds the cameras and microphones
// (one NBPlayerDevice record each), owns the camera graph and the effect
// manager, and offers the operations the tool bar, the capture window and
// the settings pages call: graph start and stop, photos, camera properties.
//
// One manager exists per process: GetPlayerManager creates it on first use,
// DestroyPlayerManager ends it. Every operation runs on the user-interface
// thread (COM single-threaded apartment); nothing here is locked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dshow/interfaces.h"
#include "effects/effect_mgr.h"
#include "win32/types.h"

class NBFilterGraph;

// One capture device (camera or microphone) as the device enumerator found it.
class NBPlayerDevice {
 public:
  NBPlayerDevice();
  ~NBPlayerDevice();
  NBPlayerDevice(const NBPlayerDevice&) = delete;
  NBPlayerDevice& operator=(const NBPlayerDevice&) = delete;

  // Keeps the moniker (with a reference of its own) and IsVideo, reads the
  // friendly name and binds the interfaces of its kind. Any failing step
  // fails it; a camera without proc amp or without a camera-terminal node
  // with ICameraControl is PLAYER_E_FAIL.
  HRESULT Init(IMoniker* moniker, int isVideo);

  std::wstring name;                     // "FriendlyName"
  int IsVideo = 0;                       // 1 camera, 0 microphone
  IBaseFilter* filter = nullptr;         // microphones: the bound capture filter
  IMoniker* moniker = nullptr;           // held with a reference
  IAMVideoProcAmp* procAmp = nullptr;    // cameras
  IKsControl* ksControl = nullptr;       // cameras; null when not offered
};

class CCorCamPlayerMgr {
 public:
  // The device list, in the order found.
  std::vector<NBPlayerDevice*> devices;
  NBFilterGraph* graph = nullptr;
  INBEffectMgr* effectMgr = nullptr;
  // The tool bar window object (not owned); its handle is NoticeWindow.
  void* ownerWindow = nullptr;
  // When not empty, recordings are written to this file instead of the next
  // free Video_NNNNN name in the video folder.
  std::wstring recordingTarget;

  HRESULT EnumerateCameras();
  void DeleteDeviceRecords();
  HRESULT AddAudioDevices();
  HRESULT RemoveAudioDevices();
  HRESULT GetFirstDeviceNames(std::wstring& camera, std::wstring& microphone);
  HRESULT FindDevice(const std::wstring& name, NBPlayerDevice** record);
  HRESULT SelectDevices(const std::wstring& camera, const std::wstring& microphone);
  HRESULT EnumFrameSizes(std::vector<std::pair<int, int>>& sizes);
  HRESULT ChooseCamera(const std::wstring& camera);
  HRESULT CheckCamera();
  HRESULT SetHorizontalFlip(int flag);
  HRESULT SetVerticalFlip(int flag);
  HRESULT SetDeepToneMode(int mode);
  HRESULT SetZoom(int percentage, float x, float y);

  // The graph's entry points (camera graph).
  HRESULT StartGraph();
  HRESULT RestartGraph();
  HRESULT StopGraph();
  HRESULT SetGraphFrameSize();

  // Still capture: TakePhoto writes the next free Photo_NNNNN name in the
  // photo folder and returns it; TakePhotoAs writes the given file.
  HRESULT TakePhoto(std::wstring& path);
  HRESULT TakePhotoAs(const std::wstring& path);

  // Camera properties, always on the camera named by CurrentVideoDevice.
  HRESULT GetProcAmpRange(int property, LONG* minimum, LONG* maximum, LONG* defaultValue);
  HRESULT GetProcAmp(int property, LONG* value);
  HRESULT SetProcAmpProperty(int property, LONG value);
  HRESULT UpdateProcAmpTable();
  HRESULT GetFocusMode(int* mode);
  HRESULT SetFocusMode(int mode);
  HRESULT ReadPowerLineFrequency();
  HRESULT SetPowerLineFrequency(LONG value);
  HRESULT SetNightMode(int on);

 private:
  friend HRESULT GetPlayerManager(CCorCamPlayerMgr** out);
  friend HRESULT DestroyPlayerManager();
  CCorCamPlayerMgr();
  ~CCorCamPlayerMgr();
  HRESULT AddDevices(REFCLSID category, int isVideo);
  HRESULT StartGraphCommon(bool restart);
  HRESULT GrabStillTo(const std::wstring& path);
  // The current camera's record (CurrentVideoDevice); S_FALSE with *record
  // null when no camera is chosen.
  HRESULT CurrentCamera(NBPlayerDevice** record);
  HRESULT CameraTerminal(NBPlayerDevice* record, ICameraControl** control);
  HRESULT ProcessingUnit(NBPlayerDevice* record, IVideoProcAmp** procAmp);
  int comInitialized_ = 0;
};

// Creates the manager on first use (COM, cameras, graph, effect manager,
// which is started) and hands it out. E_POINTER for a null out;
// NB_PLAYER_E_DUMPDEVICE when no usable camera exists; an effect manager
// failure. On failure no manager remains and *out is not written.
HRESULT GetPlayerManager(CCorCamPlayerMgr** out);
// Stops the graph and the effect manager and destroys the manager. 0.
HRESULT DestroyPlayerManager();
// Called when the graph starts using the camera (true: a preview or a
// recording runs) and when it stops (idle, released, manager destroyed);
// installing calls it at once with the current state. Null removes it.
using CameraUseObserver = void (*)(bool inUse);
void SetCameraUseObserver(CameraUseObserver observer);
// The manager if it exists, else null (never creates one).
CCorCamPlayerMgr* ExistingPlayerManager();

// Operations that get the manager themselves (the settings pages call them).
// SetProcAmpValues skips the properties the camera does not have and sets
// the others; its result is the first failure of a property the camera has.
HRESULT SetProcAmpValues(int brightness, int contrast, int hue, int saturation, int sharpness, int gamma);
// Whether a property call's result says the camera does not have the property.
bool IsUnsupportedPropertyResult(HRESULT hr);
HRESULT SetProcAmpValue(int property, int value);
HRESULT ApplyCameraSettings();
HRESULT ApplyViewSettings();
