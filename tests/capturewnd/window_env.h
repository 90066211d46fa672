// What the capture window and settings sheet tests share: the offscreen
// application with the program's templates, resources, GDI+, thumbnail
// loader and language file; a stand-in tool bar that records what it is
// asked; a recorder of the messages ShowResultMessage shows; waiting on
// observable state while the user-interface thread keeps running.
#pragma once

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capturewnd/toolbar_link.h"
#include "config/language_reader.h"
#include "config/result_message.h"

#include <ostream>

#include "ui/geometry.h"

// Rectangles print as (left, top, right, bottom) in failure messages.
inline void PrintTo(const CRect& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace capturewnd_test {

// Sets everything up once per process; points the language reader at the
// built language file.
void EnsureWindowEnvironment();

// Runs the user-interface thread until `done` holds; false after `timeoutMs`.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 15000);
// Runs pending messages and events.
void Pump();

// The texts ShowResultMessage showed, in order.
class MessageRecorder : public ResultMessageUi {
 public:
  MessageRecorder();
  ~MessageRecorder() override;
  HWND ToolBarWindow() override { return nullptr; }
  bool HasWindow(AppWindow) override { return false; }
  void EnableAppWindow(AppWindow, bool) override {}
  std::unique_ptr<IResultMessageBox> CreateMessageBox(HWND owner) override;
  std::vector<std::wstring> shown;
  // Runs while a message is "on screen" (the modal loop of a real box).
  std::function<void()> whileShown;
};

// The tool bar's part, recorded.
class RecordingToolBar : public ICaptureToolBar {
 public:
  CWnd* Window() override { return window; }
  void SetRecordingIndicator(bool on) override { recordingIndicator = on; }
  void EnableCameraSettingsButton(bool on) override { cameraButtonEnabled = on; }
  CWnd* CameraSettingsSheet() override { return nullptr; }
  CWnd* EffectSheet() override { return nullptr; }
  CWnd* CaptureWnd() override { return captureWindow; }
  void HideCameraSettingsSheet() override { ++sheetHidden; }
  CWnd* window = nullptr;
  CWnd* captureWindow = nullptr;
  bool recordingIndicator = false;
  bool cameraButtonEnabled = true;
  int sheetHidden = 0;
};

// The text of a language key as the program shows it.
std::wstring Text(const wchar_t* key);

// The window's picture as it paints now.
QImage Grab(CWnd& window);
// Saves the picture as <name>.png in the screenshot folder; returns the path.
std::string SaveScreenshot(const QImage& image, const std::string& name);

}  // namespace capturewnd_test
