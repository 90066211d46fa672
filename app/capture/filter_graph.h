// The camera graph: rebuilt from scratch every time the camera starts, as a
// preview graph (camera -> decoder -> sample grabber -> renderer in the
// capture window's preview control) or as a recording graph (camera -> the
// video time stamp and a Smart Tee -> ASF writer, the microphone -> the
// audio time stamp -> writer, with the preview branch from the Smart Tee).
// The sample grabber in every preview chain holds the frame photos are
// taken from.
//
// The player manager owns the one graph object; StartGraph, RestartGraph,
// StopGraph and SetGraphFrameSize (player_mgr.h) are its entry points. All
// operations run on the user-interface thread; the media graph's streaming
// threads never touch this object.
#pragma once

#include <string>

#include "dshow/interfaces.h"
#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

class NBPlayerDevice;

// Where the graph learns the size of the preview control's client area (the
// user interface installs it; without one, or when it answers false, the
// renderer gets the frame size).
using GraphWindowSizeSource = bool (*)(HWND window, LONG* width, LONG* height);
void SetGraphWindowSizeSource(GraphWindowSizeSource source);

// Values of GraphState.
enum : int {
  kGraphIdle = 0,              // nothing built or running
  kGraphRecording = 22,        // recording chain built (no preview, no sound)
  kGraphPreview = 24,          // preview built and running
  kGraphReleased = 32,         // camera released for a suspend, lock or console switch
  kGraphRecordingPreview = 36, // recording chain with preview branch
  kGraphRecordingSound = 37,   // recording chain with sound
};

// The message the graph's events are posted with (wParam 0, lParam 0).
constexpr UINT kGraphEventMessage = 0x0400 + 1;  // WM_USER + 1

class NBFilterGraph {
 public:
  NBFilterGraph();
  ~NBFilterGraph();
  NBFilterGraph(const NBFilterGraph&) = delete;
  NBFilterGraph& operator=(const NBFilterGraph&) = delete;

  HWND videoWindow = nullptr;   // the preview control; the renderer becomes its child
  HWND notifyWindow = nullptr;  // receives kGraphEventMessage
  IFilterGraph* filterGraph = nullptr;
  IGraphBuilder* graphBuilder = nullptr;
  ICaptureGraphBuilder2* captureBuilder = nullptr;
  IBaseFilter* cameraFilter = nullptr;
  IBaseFilter* microphoneFilter = nullptr;
  IBaseFilter* writer = nullptr;
  IBaseFilter* sampleGrabber = nullptr;
  IBaseFilter* aviDecompressor = nullptr;
  IBaseFilter* mjpegDecompressor = nullptr;
  IBaseFilter* smartTee = nullptr;
  IBaseFilter* videoTimeStamp = nullptr;
  IBaseFilter* audioTimeStamp = nullptr;
  IMediaEventEx* mediaEvent = nullptr;
  IMediaControl* mediaControl = nullptr;
  IVideoWindow* videoWindowInterface = nullptr;
  IAMStreamConfig* cameraStreamConfig = nullptr;
  IAMStreamConfig* microphoneStreamConfig = nullptr;
  NBPlayerDevice* cameraRecord = nullptr;      // chosen by SetGraphDevices; not owned
  NBPlayerDevice* microphoneRecord = nullptr;  // chosen by SetGraphDevices; not owned
  int PreviewEnabled = 0;
  int IsRecording = 0;
  int previewBuilt = 0;
  int recordingBuilt = 0;
  int NightMode = 0;
  int UseMjpeg = 0;
  int HasYuy2 = 0;
  int HasMjpg = 0;
  int width = 0;   // requested frame size; 0 = take the camera's
  int height = 0;
  std::wstring photoPath;
  std::wstring recordingPath;
  int photoFormat = 0;   // 0 JPEG, 1 BMP
  int videoQuality = 1;  // 0 best, 1 high, other fair
  int GraphState = kGraphIdle;

  // Keeps the two records; an idle graph is released first (its filters
  // came from the old records), a built one is left running. 0.
  HRESULT SetGraphDevices(NBPlayerDevice* camera, NBPlayerDevice* microphone);
  // Forgets the chosen records without touching them (they are being
  // deleted). The filters already bound from them hold their own
  // references and stay until the next build releases the graph.
  void ForgetDevices() { cameraRecord = microphoneRecord = nullptr; }

  HRESULT BuildAndRunGraph();
  HRESULT BuildGraph();
  HRESULT DetectCaptureFormats();
  HRESULT SetCaptureFormat();
  HRESULT BuildPreviewGraph();
  HRESULT BuildRecordGraph(const GUID& outputSubtype);
  HRESULT ConfigureRecordProfile();
  HRESULT RunRecording();
  HRESULT RequestEvents();
  HRESULT PlaceVideoWindow();
  HRESULT TearDownGraph();
  void ReleaseGraph();
  // Writes the grabber's current frame to photoPath (still capture).
  HRESULT GrabStill();

 private:
  void RemoveDownstream(IBaseFilter* filter);
  HRESULT RenderPreviewTail(const wchar_t* failureLine);
  ULONG_PTR gdiplusToken_ = 0;
};
