// logind's power and session signals as window messages, the sleep delay
// inhibitor, and SIGTERM/SIGHUP as the end of the session.
#include "ui/session_events.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QObject>
#include <QSocketNotifier>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/app_windows.h"
#include "ui/dialog.h"
#include "ui/propsheet.h"
#include "ui/window.h"
#include "win32/debug.h"

namespace ui {
namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Every diagnostic from this file goes through OutputDebugStringW with a "[Session] " prefix, so
// its lines can be told apart from other output.
void Debug(const std::wstring& line) { OutputDebugStringW((L"[Session] " + line).c_str()); }
std::wstring Wide(const QString& s) { return s.toStdWString(); }

// Windows registered with WTSRegisterSessionNotification, in order.
std::vector<HWND>& SessionWindows() {
  // A function-local static exists on first use, so WTSRegisterSessionNotification can add windows
  // before any listener has been started.
  static std::vector<HWND> windows;
  return windows;
}

// Takes a snapshot of every window EnumWindows reports. Callers walk this copy, so windows created
// or destroyed by a handler do not disturb the loop, and the IsWindow checks skip handles
// destroyed in the meantime.
std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> tops;
  EnumWindows([](HWND h, LPARAM p) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&tops));
  return tops;
}

// Power events go to every top-level window, registered or not. SendMessageW is synchronous, so
// every handler has returned before the caller goes on, for example before the inhibitor is
// released.
void BroadcastPower(WPARAM event) {
  for (HWND h : TopLevelWindows()) {
    if (IsWindow(h)) SendMessageW(h, WM_POWERBROADCAST, event, 0);
  }
}

void NotifySessionWindows(WPARAM event) {
  // Lock, unlock and console changes go only to the windows in the registration list, in the order
  // they registered.
  const std::vector<HWND> windows = SessionWindows();  // a handler may unregister
  for (HWND h : windows) {
    if (IsWindow(h)) SendMessageW(h, WM_WTSSESSION_CHANGE, event, 0);
  }
}

// g_cameraOpen decides whether the sleep inhibitor is wanted. g_ending lets EndSession act only
// once, until StartSessionEvents or StopSessionEvents clears it.
bool g_cameraOpen = false;
bool g_ending = false;
// Holds the action set through SetSessionEndAction. When it is empty, EndSession falls back to
// DefaultEnd.
std::function<void()>& EndAction() {
  static std::function<void()> action;
  return action;
}

// The default end: the tool bar's modal loop ends (its window is then
// destroyed by DoModal), or the main window is destroyed; with no window the
// application's loop quits.
void DefaultEnd() {
  CWnd* main = GetAppWindow(AppWindow::ToolBar);
  // If the tool bar window is missing or has no handle yet, the application's main window is the
  // one that ends instead.
  if (main == nullptr || main->GetSafeHwnd() == nullptr) main = AfxGetMainWnd();
  // Modal dialogs and sheets open over the tool bar run their loops inside
  // its loop: they are cancelled too, or the tool bar's loop would wait for
  // the user to close them.
  for (HWND h : TopLevelWindows()) {
    CWnd* window = CWnd::FromHandle(h);
    // Only handles that map to a CWnd are considered, and the main window is left for the step
    // below.
    if (window == nullptr || window == main) continue;
    if (auto* dialog = dynamic_cast<CDialog*>(window); dialog != nullptr && dialog->IsModal()) {
      dialog->EndDialog(IDCANCEL);
    } else if (auto* sheet = dynamic_cast<CPropertySheet*>(window); sheet != nullptr && sheet->IsModal()) {
      sheet->EndDialog(IDCANCEL);
    }
  }
  if (main != nullptr && main->GetSafeHwnd() != nullptr) {
    auto* dialog = dynamic_cast<CDialog*>(main);
    if (dialog != nullptr && dialog->IsModal()) {
      dialog->EndDialog(IDCANCEL);
    } else {
      main->DestroyWindow();
    }
    return;
  }
  QCoreApplication::quit();
}

// ---- SIGTERM and SIGHUP through a pipe into the Qt loop ---------------------

int g_signalPipe[2] = {-1, -1};
// These hold the handlers that were in place before InstallEndSignals, so RemoveEndSignals can put
// them back.
struct sigaction g_oldTerm {};
struct sigaction g_oldHup {};

// This runs in signal context, so it only writes the signal number as one byte to the pipe. errno
// is saved and restored because write may change it under the interrupted code. The pipe is
// non-blocking, so if the pipe is full the byte is dropped and the handler does not block.
extern "C" void OnEndSignal(int signal) {
  const int saved = errno;
  const char number = static_cast<char>(signal);
  if (g_signalPipe[1] >= 0) {
    ssize_t written = write(g_signalPipe[1], &number, 1);
    (void)written;
  }
  errno = saved;
}

// ---- The logind listener ----------------------------------------------------

class SessionListener : public QObject {
  Q_OBJECT

 public:
  SessionListener() {
    // A process-wide counter gives each listener its own connection name, ending in -0, -1 and so
    // on. A listener started after StopSessionEvents therefore does not pick up the named
    // connection of an earlier one.
    static std::atomic<int> serial{0};
    connectionName_ = QStringLiteral("zorcam-system-%1").arg(serial.fetch_add(1));
  }
  ~SessionListener() override {
    // The inhibitor descriptor is closed before the bus is dropped. Resetting bus_ releases this
    // object's copy of the connection, and disconnectFromBus then removes the named connection.
    ReleaseInhibitor();
    if (bus_) {
      bus_.reset();
      QDBusConnection::disconnectFromBus(connectionName_);
    }
  }

  void Start() {
    // libdbus reads DBUS_SYSTEM_BUS_ADDRESS once per process; reading it here
    // lets every start follow the variable's current value.
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    // Without the variable, the standard system bus is used. With it, the connection goes to the
    // address it gives.
    QDBusConnection bus = address.isEmpty()
                              ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName_)
                              : QDBusConnection::connectToBus(address, connectionName_);
    if (!bus.isConnected()) {
      Debug(L"no system bus (" + Wide(bus.lastError().message()) + L"): no power or session events");
      // The failed named connection is removed so it is not left registered. ready_ is set so that
      // SessionEventsReady does not wait for events that will never arrive.
      QDBusConnection::disconnectFromBus(connectionName_);
      ready_ = true;
      return;
    }
    bus_ = std::make_unique<QDBusConnection>(bus);
    // The manager signals are connected before the session lookup starts. UpdateInhibitor runs
    // last so that a camera opened before Start is honoured at once.
    bus.connect(kLogin1, kManagerPath, kManagerInterface, QStringLiteral("PrepareForSleep"), this,
                SLOT(OnPrepareForSleep(bool)));
    bus.connect(kLogin1, kManagerPath, kManagerInterface, QStringLiteral("PrepareForShutdown"), this,
                SLOT(OnPrepareForShutdown(bool)));
    FindSession();
    UpdateInhibitor();
  }

  // Ready becomes true in three cases: no bus was found, no session was found, or the first read
  // of Active has answered, whether with a value or an error.
  bool Ready() const { return ready_; }
  bool InhibitorHeld() const { return inhibitorFd_ >= 0; }

  // Takes or releases the inhibitor as the camera and the suspend require.
  // During a suspend nothing changes: the release follows the suspend work.
  void UpdateInhibitor() {
    // With no bus there is nothing to ask. While suspending_ is set, the inhibitor is left as it
    // is until the resume.
    if (!bus_ || suspending_) return;
    if (!g_cameraOpen) {
      ReleaseInhibitor();
      return;
    }
    // At most one inhibitor is held, and at most one Inhibit request is in flight.
    if (inhibitorFd_ >= 0 || inhibitPending_) return;
    // Inhibit answers with a file descriptor, so it needs descriptor passing on the bus. The
    // warning is logged once per listener.
    if (!(bus_->connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
      if (!fdWarned_) Debug(L"the system bus passes no file descriptors: no sleep inhibitor");
      fdWarned_ = true;
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin1, kManagerPath, kManagerInterface, QStringLiteral("Inhibit"));
    // The arguments are what, who, why and mode. "sleep" with "delay" asks logind to hold off a
    // suspend until the descriptor is closed.
    call << QStringLiteral("sleep") << QStringLiteral("Zorcam")
         << QStringLiteral("Finishing a recording before the machine sleeps") << QStringLiteral("delay");
    inhibitPending_ = true;
    // The watcher is a child of the listener, so deleting the listener also deletes any watchers
    // still pending.
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      inhibitPending_ = false;
      QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
      if (reply.isError()) {
        Debug(L"no sleep inhibitor: " + Wide(reply.error().message()));
        return;
      }
      // QDBusUnixFileDescriptor closes its own descriptor when the reply goes away, so a duplicate
      // is kept to hold the lock. The duplicate is close-on-exec, so spawned programs such as the
      // file opener do not inherit it and do not keep logind waiting.
      const int fd = reply.value().isValid() ? fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
      if (fd < 0) {
        Debug(L"no sleep inhibitor: no file descriptor in the answer");
        return;
      }
      inhibitorFd_ = fd;
      Debug(L"sleep inhibitor taken");
      // The camera may have closed, or a suspend begun, while the call ran.
      if (!g_cameraOpen || suspending_) ReleaseInhibitor();
    });
  }

  void ReleaseInhibitor() {
    if (inhibitorFd_ < 0) return;
    // Closing the descriptor releases the delay lock. Setting it to -1 makes further calls do
    // nothing.
    close(inhibitorFd_);
    inhibitorFd_ = -1;
    Debug(L"sleep inhibitor released");
  }

 public slots:
  void OnPrepareForSleep(bool start) {
    if (start) {
      Debug(L"PrepareForSleep true");
      suspending_ = true;
      // Windows receive PBT_APMSUSPEND synchronously, so their suspend work is finished before the
      // release below lets logind go on.
      BroadcastPower(PBT_APMSUSPEND);
      // The suspend work is done (a recording is stopped and its file
      // complete): logind may go on.
      ReleaseInhibitor();
    } else {
      Debug(L"PrepareForSleep false");
      suspending_ = false;
      // After resume the flag is cleared first, so UpdateInhibitor can take the inhibitor again if
      // the camera is still open.
      BroadcastPower(PBT_APMRESUMESUSPEND);
      UpdateInhibitor();
    }
  }
  void OnPrepareForShutdown(bool start) {
    // Only the signal sent before shutdown is acted on. EndSession may still refuse if a window
    // answers FALSE to WM_QUERYENDSESSION.
    if (!start) return;
    Debug(L"PrepareForShutdown true");
    EndSession();
  }
  void OnLock() { NotifySessionWindows(WTS_SESSION_LOCK); }
  void OnUnlock() { NotifySessionWindows(WTS_SESSION_UNLOCK); }
  void OnPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated) {
    if (interface != kSessionInterface) return;
    // A new Active value in the changed map is used directly. If Active is only invalidated,
    // ReadActive(false) fetches it and passes it through SetActive.
    if (changed.contains(QStringLiteral("Active"))) {
      SetActive(changed.value(QStringLiteral("Active")).toBool());
    } else if (invalidated.contains(QStringLiteral("Active"))) {
      ReadActive(false);
    }
  }

 private:
  // Our own session: by process id, else by XDG_SESSION_ID.
  void FindSession() {
    // The session is looked up by process id first. If that fails, it is looked up by
    // XDG_SESSION_ID. If both fail, or the variable is empty, NoSession records the reason.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogin1, kManagerPath, kManagerInterface, QStringLiteral("GetSessionByPID"));
    call << static_cast<quint32>(getpid());
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<QDBusObjectPath> reply = *w;
      if (!reply.isError()) {
        WatchSession(reply.value().path());
        return;
      }
      const QString id = qEnvironmentVariable("XDG_SESSION_ID");
      if (id.isEmpty()) {
        NoSession(reply.error().message());
        return;
      }
      QDBusMessage byId =
          QDBusMessage::createMethodCall(kLogin1, kManagerPath, kManagerInterface, QStringLiteral("GetSession"));
      byId << id;
      auto* second = new QDBusPendingCallWatcher(bus_->asyncCall(byId), this);
      connect(second, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w2) {
        w2->deleteLater();
        QDBusPendingReply<QDBusObjectPath> r = *w2;
        if (r.isError()) NoSession(r.error().message());
        else WatchSession(r.value().path());
      });
    });
  }

  void NoSession(const QString& why) {
    Debug(L"no logind session (" + Wide(why) + L"): no lock or console events");
    // ready_ is set so that callers waiting on SessionEventsReady do not hang.
    ready_ = true;
  }

  void WatchSession(const QString& path) {
    sessionPath_ = path;
    // Lock and Unlock come from the session object. PropertiesChanged on that same object path
    // carries changes to Active.
    bus_->connect(kLogin1, path, kSessionInterface, QStringLiteral("Lock"), this, SLOT(OnLock()));
    bus_->connect(kLogin1, path, kSessionInterface, QStringLiteral("Unlock"), this, SLOT(OnUnlock()));
    bus_->connect(kLogin1, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)));
    Debug(L"watching " + Wide(path));
    ReadActive(true);
  }

  // Reads Active; the first reading only sets the start value.
  void ReadActive(bool first) {
    // The Get call goes to the watched session's path, so it needs WatchSession to have set
    // sessionPath_ first.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogin1, sessionPath_, kPropertiesInterface, QStringLiteral("Get"));
    call << kSessionInterface << QStringLiteral("Active");
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, first](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<QDBusVariant> reply = *w;
      if (!reply.isError()) {
        const bool active = reply.value().variant().toBool();
        if (first) active_ = active;
        else SetActive(active);
      } else {
        Debug(L"session Active unknown: " + Wide(reply.error().message()));
      }
      // The first read sets ready_ even when it fails. In that case active_ keeps its default of
      // true.
      if (first) ready_ = true;
    });
  }

  void SetActive(bool active) {
    // For example, if active_ is true, a reading of false sends WTS_CONSOLE_DISCONNECT once, and a
    // second false is ignored.
    if (active == active_) return;
    active_ = active;
    NotifySessionWindows(active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT);
  }

  QString connectionName_;
  std::unique_ptr<QDBusConnection> bus_;
  QString sessionPath_;
  bool ready_ = false;
  bool active_ = true;
  bool suspending_ = false;
  bool inhibitPending_ = false;
  bool fdWarned_ = false;
  int inhibitorFd_ = -1;  // the delay inhibitor; closing it releases it
};

// Only one listener and one notifier exist at a time. StartSessionEvents and StopSessionEvents
// both check g_listener.
SessionListener* g_listener = nullptr;
QSocketNotifier* g_signalNotifier = nullptr;

void InstallEndSignals() {
  // With O_NONBLOCK, the drain loop ends with EAGAIN once the pipe is empty, and the handler's
  // write never blocks. If pipe2 fails, the descriptors are reset to -1 and no handlers are
  // installed, so SIGTERM and SIGHUP keep their earlier behaviour.
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    Debug(L"no pipe for SIGTERM/SIGHUP");
    g_signalPipe[0] = g_signalPipe[1] = -1;
    return;
  }
  g_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(g_signalNotifier, &QSocketNotifier::activated, g_signalNotifier, [] {
    char number = 0;
    bool any = false;
    while (read(g_signalPipe[0], &number, 1) == 1) any = true;
    if (!any) return;
    Debug(number == SIGHUP ? L"SIGHUP: ending" : L"SIGTERM: ending");
    EndSession();
  });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  // With SA_RESTART, system calls interrupted by these signals resume instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  // The handlers are installed only after the notifier exists, so every byte they write is picked
  // up.
  sigaction(SIGTERM, &action, &g_oldTerm);
  sigaction(SIGHUP, &action, &g_oldHup);
}

void RemoveEndSignals() {
  if (g_signalPipe[0] < 0) return;
  // The old handlers are restored before the notifier and the pipe go away, and the descriptors
  // are then set to -1 so the handler's check would skip the write.
  sigaction(SIGTERM, &g_oldTerm, nullptr);
  sigaction(SIGHUP, &g_oldHup, nullptr);
  delete g_signalNotifier;
  g_signalNotifier = nullptr;
  close(g_signalPipe[0]);
  close(g_signalPipe[1]);
  g_signalPipe[0] = g_signalPipe[1] = -1;
}

}  // namespace

void StartSessionEvents() {
  if (g_listener != nullptr) return;
  // EnsureApplication makes sure the Qt application exists that the socket notifier and the D-Bus
  // connection depend on.
  EnsureApplication();
  g_ending = false;
  InstallEndSignals();
  g_listener = new SessionListener;
  g_listener->Start();
}

void StopSessionEvents() {
  if (g_listener == nullptr) return;
  // Deleting the listener releases the inhibitor and drops the bus. The registration list and both
  // flags are then cleared, so the next start begins fresh.
  RemoveEndSignals();
  delete g_listener;
  g_listener = nullptr;
  SessionWindows().clear();
  g_cameraOpen = false;
  g_ending = false;
}

bool SessionEventsReady() { return g_listener != nullptr && g_listener->Ready(); }

void SetCameraOpen(bool open) {
  // The flag is stored even when no listener exists. Start then calls UpdateInhibitor, which
  // honours it.
  g_cameraOpen = open;
  if (g_listener != nullptr) g_listener->UpdateInhibitor();
}

bool SleepInhibitorHeld() { return g_listener != nullptr && g_listener->InhibitorHeld(); }

bool EndSession() {
  if (g_ending) return false;
  // Every top-level window is asked with WM_QUERYENDSESSION. If any window answers FALSE, the call
  // stops and g_ending stays false, so a later attempt asks again.
  for (HWND h : TopLevelWindows()) {
    if (IsWindow(h) && SendMessageW(h, WM_QUERYENDSESSION, 0, 0) == FALSE) {
      Debug(L"a window refused to end the session");
      return false;
    }
  }
  g_ending = true;
  if (EndAction()) EndAction()();
  else DefaultEnd();
  return true;
}

void SetSessionEndAction(std::function<void()> action) { EndAction() = std::move(action); }

}  // namespace ui

BOOL WTSRegisterSessionNotification(HWND hwnd, DWORD) {
  if (!IsWindow(hwnd)) return FALSE;
  std::vector<HWND>& windows = ui::SessionWindows();
  // A window that is already registered is not added twice. The flags argument is ignored, and
  // registering any window starts the listener if it is not running.
  if (std::find(windows.begin(), windows.end(), hwnd) == windows.end()) windows.push_back(hwnd);
  ui::StartSessionEvents();
  return TRUE;
}

BOOL WTSUnRegisterSessionNotification(HWND hwnd) {
  std::vector<HWND>& windows = ui::SessionWindows();
  auto it = std::find(windows.begin(), windows.end(), hwnd);
  // Removing a window does not stop the listener. The result is FALSE for a window that was never
  // registered.
  if (it == windows.end()) return FALSE;
  windows.erase(it);
  return TRUE;
}

#include "session_events.moc"
