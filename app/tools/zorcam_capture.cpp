// zorcam-capture: photos and videos from the command line, on the program's
// own player manager, camera graph, settings and effects. It runs without a
// display: the graph gets a preview window handle for which the renderer
// has no drawing surface (the renderer counts and drops the frames), so the
// preview graph, the sample grabber and the photos work as in the program.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/camera_side.h"
#include "capture/filter_graph.h"
#include "capture/player_mgr.h"
#include "capture/scene_presets.h"
#include "common/process_values.h"
#include "config/result_codes.h"
#include "config/settings.h"
#include "dshow/seams.h"
#include "effects/effect_layers.h"
#include "tools/capture_messages.h"
#include "tools/capture_options.h"
#include "win32/text.h"

namespace fs = std::filesystem;
using namespace zorcam::capture;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

int Fail(const std::string& what, HRESULT code) {
  std::fprintf(stderr, "zorcam-capture: %s: %s\n", what.c_str(), ResultText(code).c_str());
  return kExitFailure;
}

// A value the user gave that cannot be used: the reason, with the message
// of the invalid-value result code.
int UsageFail(const std::string& reason) {
  std::fprintf(stderr, "zorcam-capture: %s: %s\n", reason.c_str(), ResultText(NIMBO_E_INVALIDARG).c_str());
  return kExitUsage;
}

int FailText(const std::string& what) {
  std::fprintf(stderr, "zorcam-capture: %s\n", what.c_str());
  return kExitFailure;
}

std::string Utf8(const std::wstring& text) { return win32::ToUtf8(text); }

// A photo or recording for a FILE the user named is written beside FILE
// under this name and renamed to FILE once it is complete: the rename never
// crosses file systems, and a recording cut short by a kill or a crash is
// left under a name that says it is unfinished. A name already taken (an
// earlier interrupted recording) is never reused.
std::string IncompletePath(const std::string& file) {
  std::string candidate = file + ".incomplete";
  std::error_code ec;
  for (int n = 2; fs::symlink_status(fs::path(candidate), ec).type() != fs::file_type::not_found; ++n) {
    candidate = file + "." + std::to_string(n) + ".incomplete";
  }
  return candidate;
}

// Whether FILE can receive a photo or recording: it is a regular file or
// does not exist yet, and its folder exists. Otherwise false with the reason.
bool CheckTarget(const std::string& file, std::string* reason) {
  const fs::path path(file);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!path.has_filename() || fs::is_directory(status)) {
    *reason = "it is a folder";
    return false;
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    *reason = "it is not a regular file";
    return false;
  }
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (!fs::is_directory(folder, ec)) {
    *reason = "the folder " + folder.string() + " does not exist";
    return false;
  }
  return true;
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(fs::path(path), ec);
}

void ListDevices(CCorCamPlayerMgr* manager) {
  AppSettings& settings = GetAppSettings();
  const std::wstring chosen = settings.GetCurrentVideoDevice();
  std::printf("Cameras:\n");
  std::vector<std::wstring> cameras;
  for (NBPlayerDevice* d : manager->devices) {
    if (d->IsVideo) cameras.push_back(d->name);
  }
  const std::vector<kscamera::CameraEntry> entries = kscamera::ListCameras();
  for (const std::wstring& name : cameras) {
    bool busy = false;
    for (const kscamera::CameraEntry& e : entries) busy = busy || (e.friendlyName == name && e.busy);
    std::printf("  %s%s\n", Utf8(name).c_str(), busy ? "  (busy: another program uses it)" : "");
    settings.SetCurrentVideoDevice(name);
    std::vector<std::pair<int, int>> sizes;
    if (manager->EnumFrameSizes(sizes) == S_OK) {
      std::printf("    frame sizes:");
      for (auto [w, h] : sizes) std::printf(" %dx%d", w, h);
      std::printf("\n");
    }
  }
  settings.SetCurrentVideoDevice(chosen);
  std::printf("Microphones:\n");
  manager->AddAudioDevices();
  bool any = false;
  for (NBPlayerDevice* d : manager->devices) {
    if (!d->IsVideo) {
      std::printf("  %s\n", Utf8(d->name).c_str());
      any = true;
    }
  }
  if (!any) std::printf("  (none)\n");
  manager->RemoveAudioDevices();
}

// The options change the current copy of the settings; with --save the
// changed flags are set so that the save writes them.
void ApplyOptionsToSettings(const CaptureOptions& o, AppSettings& s) {
  FilterBasicSettings& basic = s.FilterBasic;
  FilterAdvancedSettings& advanced = s.FilterAdvanced;
  if (o.scene) {
    basic.DefaultScene = *o.scene;
    basic.DefaultSceneChanged = 1;
  }
  bool tuned = false;
  for (auto [property, value] : o.sets) {
    int* tuning = nullptr;
    switch (property) {
      case Property::kBrightness: tuning = &basic.Brightness; break;
      case Property::kContrast: tuning = &basic.Contrast; break;
      case Property::kHue: tuning = &basic.Hue; break;
      case Property::kSaturation: tuning = &basic.Saturation; break;
      case Property::kSharpness: tuning = &basic.Sharpness; break;
      case Property::kGamma: tuning = &basic.Gamma; break;
      case Property::kBacklight:
        advanced.BackLightComp = value;
        advanced.BackLightCompChanged = 1;
        break;
      case Property::kFocus:
        advanced.FocusMode = value;
        advanced.FocusModeChanged = 1;
        break;
      case Property::kPowerLine:
        advanced.PowerLineFrequence = value;
        advanced.PowerLineFrequenceChanged = 1;
        break;
    }
    if (tuning == nullptr) continue;
    if (!tuned && basic.DefaultScene != 11) {
      // The custom values start from the scene in use, as on the scene page.
      const int* row = ScenePresetTable[basic.DefaultScene >= 0 && basic.DefaultScene < kSceneCount
                                            ? basic.DefaultScene
                                            : 0];
      basic.Brightness = row[0], basic.Contrast = row[1], basic.Hue = row[2];
      basic.Saturation = row[3], basic.Sharpness = row[4], basic.Gamma = row[5];
    }
    tuned = true;
    *tuning = value;
  }
  if (tuned) {
    basic.DefaultScene = 11;
    basic.DefaultSceneChanged = 1;
    basic.TuningChanged = 1;
  }
  auto flag = [](int* value, int* changed, int v) {
    *value = v;
    *changed = 1;
  };
  if (o.mirror) flag(&advanced.IsFlipHorizontal, &advanced.IsFlipHorizontalChanged, *o.mirror ? 1 : 0);
  if (o.flipVertical) flag(&advanced.IsFlipVertical, &advanced.IsFlipVerticalChanged, *o.flipVertical ? 1 : 0);
  if (o.zoom) {
    flag(&advanced.ZoomPercentage, &advanced.ZoomPercentageChanged, o.zoom->percent);
    advanced.ZoomOriginX = o.zoom->x;
    advanced.ZoomOriginY = o.zoom->y;
    advanced.ZoomOriginXChanged = advanced.ZoomOriginYChanged = 1;
  }
  if (o.nightMode) flag(&advanced.NightMode, &advanced.NightModeChanged, *o.nightMode ? 1 : 0);
  if (o.deepTone) flag(&s.Effect.DeepTone, &s.Effect.DeepToneChanged, *o.deepTone);
  if (o.frame) {
    s.Effect.Frame = *o.frame;
    if (*o.frame >= 0) s.Effect.LastFrame = *o.frame;
  }
  if (o.cover) {
    s.Effect.ScreenCover = *o.cover;
    if (*o.cover >= 0) s.Effect.LastScreenCover = *o.cover;
  }
  if (o.photoFormat) {
    flag(&s.CaptureWndBasic.PhotoFormat, &s.CaptureWndBasic.PhotoFormatChanged, *o.photoFormat);
  } else if (o.command == Command::kPhoto && !o.output.empty()) {
    // A FILE named .bmp or .jpg chooses the format when --format does not.
    const std::string ext = fs::path(o.output).extension().string();
    if (ext == ".bmp" || ext == ".BMP") s.CaptureWndBasic.PhotoFormat = 1;
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".JPG" || ext == ".JPEG") s.CaptureWndBasic.PhotoFormat = 0;
  }
  if (o.quality) flag(&s.CaptureWndBasic.VideoQuality, &s.CaptureWndBasic.VideoQualityChanged, *o.quality);
}

// Checks each --set property against the chosen camera before anything is
// taken: a property the camera does not have, or a value outside its range,
// is an error naming it (the camera would otherwise skip or refuse it and
// the command would seem to have worked). -1 when all can be set, else the
// exit status (after a message).
int CheckRequestedProperties(CCorCamPlayerMgr* manager, const CaptureOptions& o, const std::wstring& camera) {
  for (auto [property, value] : o.sets) {
    const std::string name = PropertyName(property);
    const std::string asked = "--set " + name + "=" + std::to_string(value);
    auto lacks = [&] { return FailText("the camera '" + Utf8(camera) + "' has no " + name + " control (" + asked + ")"); };
    int procAmp = -1;
    switch (property) {
      case Property::kBrightness: procAmp = VideoProcAmp_Brightness; break;
      case Property::kContrast: procAmp = VideoProcAmp_Contrast; break;
      case Property::kHue: procAmp = VideoProcAmp_Hue; break;
      case Property::kSaturation: procAmp = VideoProcAmp_Saturation; break;
      case Property::kSharpness: procAmp = VideoProcAmp_Sharpness; break;
      case Property::kGamma: procAmp = VideoProcAmp_Gamma; break;
      case Property::kBacklight: procAmp = VideoProcAmp_BacklightCompensation; break;
      case Property::kFocus: {
        int mode = 0;
        if (FAILED(manager->GetFocusMode(&mode))) return lacks();
        break;
      }
      case Property::kPowerLine:
        if (FAILED(manager->ReadPowerLineFrequency())) return lacks();
        break;
    }
    if (procAmp < 0) continue;
    LONG minimum = 0;
    LONG maximum = 0;
    LONG defaultValue = 0;
    const HRESULT hr = manager->GetProcAmpRange(procAmp, &minimum, &maximum, &defaultValue);
    if (FAILED(hr)) return IsUnsupportedPropertyResult(hr) ? lacks() : Fail("the camera's " + name + " cannot be read", hr);
    if (value < minimum || value > maximum) {
      return UsageFail(asked + " is outside the camera's range " + std::to_string(minimum) + ".." +
                       std::to_string(maximum));
    }
  }
  return -1;
}

// Applies the stored effect choices to the effect manager, as the tool bar
// does at start. False (after a message) for a frame or cover that does not exist.
bool ApplyEffects(CCorCamPlayerMgr* manager, const AppSettings& s) {
  ApplyViewSettings();
  manager->SetDeepToneMode(s.Effect.DeepTone);
  INBEffectMgr* effects = manager->effectMgr;
  for (const auto& [choice, kind, layer, name] :
       {std::tuple{s.Effect.Frame, L"Thumbnail\\Frame", EFFECT_LAYER_FRAME, "frame"},
        std::tuple{s.Effect.ScreenCover, L"Thumbnail\\ScreenCover", EFFECT_LAYER_SCREENCOVER, "cover"}}) {
    if (choice < 0) continue;
    std::vector<EffectListEntry> list;
    effects->GetEffectList(kind, list);
    if (static_cast<size_t>(choice) >= list.size()) {
      UsageFail(std::string("there is no ") + name + " " + std::to_string(choice) + " (" +
                std::to_string(list.size()) + " available; see zorcam-fx --list)");
      return false;
    }
    effects->SelectEffect(MakeEffectId(layer, choice));
  }
  return true;
}

// Graph events arrive as posted messages for this handle.
struct EventWindow {
  std::mutex lock;
  std::condition_variable posted;
  int pending = 0;  // guarded by lock
};
EventWindow g_events;
char g_eventWindowTag;
char g_videoWindowTag;  // a window without a drawing surface

HWND EventWindowHandle() { return reinterpret_cast<HWND>(&g_eventWindowTag); }
HWND VideoWindowHandle() { return reinterpret_cast<HWND>(&g_videoWindowTag); }

// Waits up to `ms` for posted graph events; drains them as the tool bar
// does: an abort, or a lost device, stops the graph. True when it stopped.
bool DrainEvents(CCorCamPlayerMgr* manager, int ms) {
  {
    std::unique_lock<std::mutex> guard(g_events.lock);
    g_events.posted.wait_for(guard, std::chrono::milliseconds(ms), [] { return g_events.pending > 0; });
    g_events.pending = 0;
  }
  NBFilterGraph* graph = manager->graph;
  if (graph == nullptr || graph->mediaEvent == nullptr) return false;
  bool stopped = false;
  LONG code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  while (graph->mediaEvent != nullptr && graph->mediaEvent->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    graph->mediaEvent->FreeEventParams(code, p1, p2);
    if ((code == EC_ERRORABORT || (code == EC_DEVICE_LOST && p2 == 0)) && graph->GraphState != kGraphReleased) {
      manager->StopGraph();
      stopped = true;
      break;
    }
  }
  return stopped;
}

// Waits until a frame has reached the sample grabber (the preview runs).
bool WaitForFirstFrame(CCorCamPlayerMgr* manager, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    NBFilterGraph* graph = manager->graph;
    if (graph == nullptr || graph->sampleGrabber == nullptr) return false;
    ISampleGrabber* grabber = nullptr;
    if (SUCCEEDED(graph->sampleGrabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)))) {
      LONG size = 0;
      const HRESULT hr = grabber->GetCurrentBuffer(&size, nullptr);
      grabber->Release();
      if (SUCCEEDED(hr) && size > 0) return true;
    }
    if (DrainEvents(manager, 10)) return false;
  }
  return false;
}

std::string HumanSize(unsigned long long bytes) {
  char text[32];
  if (bytes >= 1024ull * 1024) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.0f KB", bytes / 1024.0);
  }
  return text;
}

int TakePhotoCommand(CCorCamPlayerMgr* manager, const CaptureOptions& o) {
  std::string reason;
  if (!o.output.empty() && !CheckTarget(o.output, &reason)) return FailText("cannot write " + o.output + ": " + reason);
  if (!WaitForFirstFrame(manager, 10000)) return Fail("the camera delivered no picture", NB_PLAYER_E_PREVIEW);
  if (o.output.empty()) {
    std::wstring path;
    const HRESULT hr = manager->TakePhoto(path);
    if (hr != S_OK) {
      // The name was free when it was chosen: whatever is there now is a
      // part of this photo.
      if (!path.empty()) RemoveFile(Utf8(path));
      return Fail("the photo could not be taken", hr == E_POINTER ? NB_PLAYER_E_CAPTURE : hr);
    }
    std::printf("%s\n", Utf8(path).c_str());
    return kExitOk;
  }
  const std::string partial = IncompletePath(o.output);
  const HRESULT hr = manager->TakePhotoAs(win32::FromUtf8(partial));
  if (hr != S_OK) {
    RemoveFile(partial);
    return Fail("the photo could not be written to " + o.output, hr == E_POINTER ? NB_PLAYER_E_CAPTURE : hr);
  }
  std::error_code ec;
  fs::rename(fs::path(partial), fs::path(o.output), ec);
  if (ec) {
    RemoveFile(partial);
    return FailText("cannot write " + o.output + ": " + ec.message());
  }
  std::printf("%s\n", o.output.c_str());
  return kExitOk;
}

int RecordCommand(CCorCamPlayerMgr* manager, const CaptureOptions& o) {
  AppSettings& settings = GetAppSettings();
  std::string reason;
  if (!o.output.empty() && !CheckTarget(o.output, &reason)) return FailText("cannot write " + o.output + ": " + reason);
  if (!WaitForFirstFrame(manager, 10000)) return Fail("the camera delivered no picture", NB_PLAYER_E_PREVIEW);
  // Sound: the first microphone, when sound is wanted and one exists.
  settings.SetCurrentAudioDevice(L"");
  const bool withSound = !o.noAudio && settings.CaptureWndBasic.IsCaptureAudio != 0;
  if (withSound) {
    manager->AddAudioDevices();
    for (NBPlayerDevice* d : manager->devices) {
      if (!d->IsVideo) {
        settings.SetCurrentAudioDevice(d->name);
        break;
      }
    }
    if (settings.GetCurrentAudioDevice().empty()) {
      std::fprintf(stderr, "zorcam-capture: no microphone found; recording without sound\n");
    }
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // With FILE the graph writes its unfinished name from the start; without,
  // the next Video_NNNNN name in the video folder.
  const std::string partial = o.output.empty() ? std::string() : IncompletePath(o.output);
  manager->recordingTarget = win32::FromUtf8(partial);
  std::wstring previous;
  settings.GetCurrentRecordingPath(previous);
  IsRecording = 1;
  HRESULT hr = manager->RestartGraph();
  std::wstring path;
  settings.GetCurrentRecordingPath(path);
  if (!partial.empty()) path = win32::FromUtf8(partial);
  if (hr != S_OK) {
    IsRecording = 0;
    manager->StopGraph();
    manager->recordingTarget.clear();
    manager->RemoveAudioDevices();
    // A file the failed start began is removed; an earlier recording's name
    // (no new name was given out) is left alone.
    if (!partial.empty() || path != previous) RemoveFile(Utf8(path));
    return Fail("the recording could not be started", hr == NB_PLAYER_E_STOP ? NB_PLAYER_E_RECORD : hr);
  }
  const bool tty = isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(o.seconds);
  bool lost = false;
  auto lastShown = start - std::chrono::seconds(1);
  while (!g_interrupted && std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (DrainEvents(manager, static_cast<int>(std::min<long long>(200, std::max<long long>(1, left.count()))))) {
      lost = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastShown >= std::chrono::milliseconds(tty ? 250 : 1000)) {
      lastShown = now;
      std::error_code ec;
      const auto bytes = fs::file_size(fs::path(Utf8(path)), ec);
      const double elapsed = std::chrono::duration<double>(now - start).count();
      std::fprintf(stderr, tty ? "\rzorcam-capture: recording %5.1f s of %d s, %s   " : "zorcam-capture: recording %.1f s of %d s, %s\n",
                   elapsed, o.seconds, ec ? "0 KB" : HumanSize(bytes).c_str());
      std::fflush(stderr);
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  IsRecording = 0;
  const HRESULT stopped = manager->StopGraph();  // closes the file
  manager->recordingTarget.clear();
  if (tty) std::fputc('\n', stderr);
  manager->RemoveAudioDevices();
  settings.SetCurrentAudioDevice(L"");
  if (lost) {
    std::fprintf(stderr, "zorcam-capture: the camera stopped after %.1f s; the file written so far is kept\n", elapsed);
  } else if (g_interrupted) {
    std::fprintf(stderr, "zorcam-capture: stopped after %.1f s; the file is kept\n", elapsed);
  }
  if (stopped != S_OK) {
    if (!partial.empty()) std::fprintf(stderr, "zorcam-capture: what was recorded is kept in %s\n", partial.c_str());
    return Fail("the recording could not be finished", NB_PLAYER_E_RECORD);
  }
  std::string written = Utf8(path);
  if (!partial.empty()) {
    std::error_code ec;
    fs::rename(fs::path(partial), fs::path(o.output), ec);
    if (ec) {
      // The recording is not thrown away: it stays under its unfinished name.
      return FailText("cannot write " + o.output + ": " + ec.message() + "; the recording is kept in " + partial);
    }
    written = o.output;
  }
  std::error_code ec;
  const auto bytes = fs::file_size(fs::path(written), ec);
  std::fprintf(stderr, "zorcam-capture: %.1f s recorded, %s\n", elapsed, ec ? "?" : HumanSize(bytes).c_str());
  std::printf("%s\n", written.c_str());
  return lost ? Fail("the recording was interrupted", NB_PLAYER_E_RECORD) : kExitOk;
}

void SaveChangedSettings(AppSettings& s) {
  s.SaveCaptureWndBasicSettings();
  s.SaveFilterBasicSettings();
  s.SaveFilterAdvancedSettings();
  s.SaveEffectSettings();
}

int Run(const CaptureOptions& o) {
  AppSettings& settings = GetAppSettings();
  LoadSettingsAtStartup(settings);

  kscamera::CameraSwitch which = kscamera::CameraSwitch::kAll;
  std::string switchError;
  if (!kscamera::CameraSwitchFromEnvironment(&which, &switchError)) {
    return UsageFail(switchError);
  }
  // Every way out ends the manager and the camera side (the hot-plug
  // watcher's thread among them) before the process exits.
  struct TakeDown {
    ~TakeDown() {
      DestroyPlayerManager();
      dshow::SetNotifyPoster(nullptr);
      TakeDownCameraSide();
    }
  } takeDown;
  CameraSideOptions side;
  side.cameras = which;
  HRESULT hr = BringUpCameraSide(side);
  if (hr != S_OK) return Fail("the camera side could not be started", hr);
  dshow::SetNotifyPoster([](OAHWND window, UINT, WPARAM, LPARAM) {
    if (window != reinterpret_cast<OAHWND>(EventWindowHandle())) return false;
    std::lock_guard<std::mutex> guard(g_events.lock);
    ++g_events.pending;
    g_events.posted.notify_all();
    return true;
  });
  PreviewEnabled = 1;
  CCorCamPlayerMgr* manager = nullptr;
  hr = GetPlayerManager(&manager);
  if (hr != S_OK) return Fail("no camera can be used", hr);

  int status = kExitOk;
  if (o.command == Command::kList) {
    ListDevices(manager);
  } else {
    std::wstring camera;
    if (o.camera) {
      camera = win32::FromUtf8(*o.camera);
      NBPlayerDevice* record = nullptr;
      if (manager->FindDevice(camera, &record) != S_OK || !record->IsVideo) {
        return UsageFail("there is no camera named '" + *o.camera + "' (see --list)");
      }
    } else {
      std::wstring microphone;
      hr = manager->GetFirstDeviceNames(camera, microphone);
      if (hr != S_OK) {
        return Fail("no camera can be used", NB_PLAYER_E_DUMPDEVICE);
      }
    }
    manager->ChooseCamera(camera);
    const int unusable = CheckRequestedProperties(manager, o, camera);
    if (unusable >= 0) return unusable;
    BuildScenePresets();
    ApplyOptionsToSettings(o, settings);
    if (!ApplyEffects(manager, settings)) {
      return kExitUsage;
    }
    if (o.size) {
      std::vector<std::pair<int, int>> sizes;
      manager->EnumFrameSizes(sizes);
      bool offered = false;
      for (auto s : sizes) offered = offered || s == *o.size;
      if (!offered) {
        return UsageFail("the camera does not offer " + std::to_string(o.size->first) + "x" +
                         std::to_string(o.size->second) + " (see --list)");
      }
      CurrentFrameSize = FrameSize{o.size->first, o.size->second};
      manager->SetGraphFrameSize();
    }
    manager->graph->videoWindow = VideoWindowHandle();
    manager->graph->notifyWindow = EventWindowHandle();
    hr = manager->StartGraph();
    if (FAILED(hr)) {
      status = Fail("the camera picture could not be started", hr);
    } else if (o.command == Command::kPhoto) {
      status = TakePhotoCommand(manager, o);
    } else {
      status = RecordCommand(manager, o);
    }
    // The settings are the user's choice, stored also when the camera, the
    // photo or the recording failed.
    if (o.save) SaveChangedSettings(settings);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CaptureOptions options;
  std::string error;
  if (!ParseCaptureOptions(argc, argv, &options, &error)) {
    UsageFail(error);
    std::fprintf(stderr, "Try 'zorcam-capture --help'.\n");
    return kExitUsage;
  }
  if (options.command == Command::kHelp) {
    std::fputs(UsageText(), stdout);
    return kExitOk;
  }
  return Run(options);
}
