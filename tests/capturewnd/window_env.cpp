/*
 * Sets up the process once for the window tests and gives them helpers: running pending
 * user-interface messages and Qt events, waiting on a condition with a time limit, recording
 * result messages instead of showing them, reading language texts, grabbing a window's painted
 * picture and saving it as a PNG file.
 */
#include "window_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QWidget>

#include <cstdlib>
#include <mutex>

#include "controls/thumbnail_loader.h"
#include "gdiplus/gdiplus.h"
#include "res/register_ui.h"
#include "ui/media_seams.h"
#include "ui/app.h"

namespace capturewnd_test {

void EnsureWindowEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Set before the application is made, so Qt starts on the offscreen platform; overwrite 0
    // keeps a platform already chosen in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::EnsureApplication();
    ui::InstallMediaSeams();
    res::RegisterWithUi();
    // Static, so the GDI+ token outlives the lambda that starts it.
    static ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    thumbnail_loader::Start();
  });
  // Set on every call, not only the first, because other tests in the process change or unset this
  // variable.
  setenv("ZORCAM_LANGUAGE_FILE", ZORCAM_BUILT_LANGUAGE_FILE, 1);
}

void Pump() {
  ui::ProcessPendingMessages();
  // Qt events get at most 20 ms here, so Pump never blocks for long.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before any waiting, so a condition that already holds returns true at
  // once; each failed test waits up to 20 ms for new events.
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

namespace {
class RecordedBox : public IResultMessageBox {
 public:
  explicit RecordedBox(MessageRecorder* r) : r_(r) {}
  // Records the text, then runs whileShown while the message counts as shown, as a real box's
  // modal loop would let it.
  void RunModal(const std::wstring& text) override {
    r_->shown.push_back(text);
    if (r_->whileShown) r_->whileShown();
  }

 private:
  MessageRecorder* r_;
};
}  // namespace

// The recorder is installed as the message layer for its whole lifetime and removed when it is
// destroyed.
MessageRecorder::MessageRecorder() { SetResultMessageUi(this); }
MessageRecorder::~MessageRecorder() { SetResultMessageUi(nullptr); }
std::unique_ptr<IResultMessageBox> MessageRecorder::CreateMessageBox(HWND) {
  return std::make_unique<RecordedBox>(this);
}

std::wstring Text(const wchar_t* key) {
  // A new reader per call, so the text follows the language file and locale set at that moment.
  LanguageReader reader;
  return reader.Text(key);
}

QImage Grab(CWnd& window) {
  QWidget* widget = window.GetWidget();
  // A window without a widget gives a null image, which Save in the screenshot test rejects.
  if (widget == nullptr) return {};
  return widget->grab().toImage();
}

std::string SaveScreenshot(const QImage& image, const std::string& name) {
  const char* env = std::getenv("ZORCAM_SCREENSHOT_DIR");
  // An unset or empty variable falls back to the build tree's default folder.
  QString dir = env && *env ? QString::fromLocal8Bit(env) : QStringLiteral(ZORCAM_SCREENSHOT_DEFAULT_DIR);
  QDir().mkpath(dir);
  QString path = dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
  // The result of the save is not returned; callers check that the file exists.
  image.save(path, "PNG");
  return path.toStdString();
}

}  // namespace capturewnd_test
