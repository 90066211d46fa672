#pragma once
// Requests other programs send to the running tool bar: show it, and stop a
// running recording. On the session bus:
//
//   bus name     com.corvane.Zorcam
//   object path  /com/corvane/Zorcam
//   interface    com.corvane.Zorcam.ToolBar
//   methods      Show()           show the tool bar, out of its screen edge
//                StopRecording()  stop the capture window's recording, if any
//
// e.g. dbus-send --session --print-reply --dest=com.corvane.Zorcam
//      /com/corvane/Zorcam com.corvane.Zorcam.ToolBar.StopRecording
//
// Without a session bus the same requests ("show", "stop-recording") go over
// the single-instance socket (single_instance.h).

#include <functional>
#include <memory>
#include <string>

namespace shell {

inline constexpr const char* kBusName = "com.corvane.Zorcam";
inline constexpr const char* kObjectPath = "/com/corvane/Zorcam";
inline constexpr const char* kBusInterface = "com.corvane.Zorcam.ToolBar";
inline constexpr const char* kShowMethod = "Show";
inline constexpr const char* kStopRecordingMethod = "StopRecording";
// The socket requests of the same meaning.
inline constexpr const char* kShowRequest = "show";
inline constexpr const char* kStopRecordingRequest = "stop-recording";

struct ExternalHandlers {
  // Called on the bus connection's thread: post to the tool bar, do not block.
  std::function<void()> show;
  std::function<void()> stopRecording;
};

class ExternalRequests {
 public:
  ExternalRequests();
  ~ExternalRequests();
  ExternalRequests(const ExternalRequests&) = delete;
  ExternalRequests& operator=(const ExternalRequests&) = delete;

  // Connects to the bus at `busAddress` (empty: the session bus), owns the
  // bus name and serves the object. Needs a QCoreApplication. False when
  // there is no bus or the name is owned by another process (Error()).
  bool Start(ExternalHandlers handlers, const std::string& busAddress = {});
  void Stop();
  const std::string& Error() const { return error_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

// Sends `method` (kShowMethod or kStopRecordingMethod) to the running tool
// bar: over the bus at `busAddress` (empty: the session bus), else over the
// instance socket in `socketFolder` (empty: InstanceFolder()). True when the
// tool bar took it; otherwise *error says why.
bool SendExternalRequest(const std::string& method, const std::string& busAddress = {},
                         const std::string& socketFolder = {}, std::string* error = nullptr);

}  // namespace shell
