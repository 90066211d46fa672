// The application object, the QApplication and screen-change notices.
#include "ui/app.h"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>

#include <cstdlib>
#include <mutex>

#include "internal.h"
#include "ui/screen.h"

namespace {
// The CWinApp built most recently. Only that same object's destructor clears it, so destroying an
// older app leaves a newer app's pointer in place.
CWinApp* g_app = nullptr;

// Needs a live QApplication, since qApp is the context object for every connection. Each geometry
// change, added or removed screen, or change of primary screen leads to
// ui::BroadcastDisplayChange.
void WatchScreens() {
  auto watch = [](QScreen* s) {
    QObject::connect(s, &QScreen::geometryChanged, qApp, [] { ui::BroadcastDisplayChange(); });
  };
  for (QScreen* s : QGuiApplication::screens()) watch(s);
  // A screen added later gets its own geometry watch and also broadcasts at once.
  QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, [watch](QScreen* s) {
    watch(s);
    ui::BroadcastDisplayChange();
  });
  QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp, [] { ui::BroadcastDisplayChange(); });
  QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, qApp, [] { ui::BroadcastDisplayChange(); });
}
}  // namespace

CWinApp::CWinApp() { g_app = this; }
CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

namespace ui {

void EnsureApplication() {
  static std::once_flag once;
  if (QCoreApplication::instance()) {
    // The once_flag makes screen watching install once per process, whether the QApplication came
    // from here or from RunApplication.
    std::call_once(once, [] { WatchScreens(); });
    return;
  }
  // Without any display to show windows on, draw offscreen rather than fail.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // These are static because QApplication keeps references to argc and argv for as long as it
  // lives.
  static int argc = 1;
  static char name[] = "Zorcam";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  // Closing windows never ends the application; RunApplication's loop decides its lifetime
  // instead.
  QApplication::setQuitOnLastWindowClosed(false);
  std::call_once(once, [] { WatchScreens(); });
}

void ProcessPendingMessages() {
  EnsureApplication();
  // Several passes let events posted by earlier handlers run. Deferred deletes are then flushed,
  // and a last pass handles what those deletions posted.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int RunApplication(CWinApp& app, int argc, char** argv) {
  if (!QCoreApplication::instance()) {
    // This is static because QApplication keeps a reference to argc.
    static int qargc;
    qargc = argc;
    new QApplication(qargc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  EnsureApplication();
  app.argc = argc;
  app.argv = argv;
  // The first argument that does not start with '-' or '/' becomes m_fileParam. For example, "prog
  // -x /y doc.txt more" yields "doc.txt".
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' || argv[i][0] == '/') continue;
    app.m_fileParam = QString::fromLocal8Bit(argv[i]).toStdWString();
    break;
  }
  int code = 0;
  if (app.InitInstance()) {
    // Runs until the main window is gone.
    CWnd* main = app.m_pMainWnd;
    if (main && main->GetSafeHwnd()) {
      QEventLoop loop;
      // The window's widget goes (deleteLater) when the window is destroyed.
      QObject::connect(main->GetWidget()->window(), &QObject::destroyed, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }
  // ExitInstance runs even when InitInstance fails, and its value is the exit code.
  code = app.ExitInstance();
  return code;
}

}  // namespace ui
