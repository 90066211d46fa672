#include "logind_bus.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <atomic>
#include <filesystem>
#include <fstream>

#if defined(__SANITIZE_THREAD__)
// Qt's D-Bus thread hands objects to the user-interface thread through Qt's
// own (uninstrumented) locks; the sanitizer of this compiler sometimes
// aborts while it prepares a report about such a hand-over, before the
// suppression file is consulted. Frees and copies made by Qt itself are
// therefore not watched in these test programs; libdbus's own lock order
// (its connection and its bus locks, taken in both orders) is its own.
// The camera side forks helpers of its own (the sound server's client
// spawns its daemon) while the test runs threads; those children exec.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6DBus.so.6\ndeadlock:libdbus-1.so\n";
}
#endif

namespace powertest {
namespace {

constexpr int kStartMs = 10000;

// Starts `program` so that it dies with this process: setpriv gives it the
// parent-death signal before it execs the program. (A child-process modifier
// would make Qt fork instead of spawn, which the thread sanitizer refuses in a
// process that runs threads.)
void StartDyingWithParent(QProcess& p, const QString& program, const QStringList& args) {
  p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--pdeathsig"), QStringLiteral("KILL"),
                                                 QStringLiteral("--"), program} + args);
}

}  // namespace

LogindBus::~LogindBus() { Stop(); }

bool LogindBus::Start(bool withLogind) {
  char pattern[] = "/tmp/zorcam-bus-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = "no temporary folder";
    return false;
  }
  folder_ = pattern;
  const std::string config = folder_ + "/bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <listen>unix:path=" << folder_ << "/system_bus_socket</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow user=\"*\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  daemon_ = std::make_unique<QProcess>();
  StartDyingWithParent(*daemon_, QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + QString::fromStdString(config), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address")});
  if (!daemon_->waitForStarted(kStartMs)) {
    error_ = "dbus-daemon does not start (is the dbus-daemon package installed?)";
    return false;
  }
  while (!daemon_->canReadLine()) {
    if (!daemon_->waitForReadyRead(kStartMs)) {
      error_ = "dbus-daemon printed no address: " + daemon_->readAllStandardError().toStdString();
      return false;
    }
  }
  address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8().constData(), 1);
  static std::atomic<int> serial{0};
  connectionName_ = QStringLiteral("power-test-control-%1").arg(serial.fetch_add(1));
  QDBusConnection control = QDBusConnection::connectToBus(address_, connectionName_);
  if (!control.isConnected()) {
    error_ = "cannot reach the private bus: " + control.lastError().message().toStdString();
    return false;
  }
  if (!withLogind) return true;
  logind_ = std::make_unique<QProcess>();
  logind_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  StartDyingWithParent(*logind_, QStringLiteral(FAKE_LOGIND_PATH), {address_});
  while (!logind_->canReadLine()) {
    if (!logind_->waitForReadyRead(kStartMs)) {
      error_ = "the stand-in logind did not get ready";
      return false;
    }
  }
  if (logind_->readLine().trimmed() != "ready") {
    error_ = "the stand-in logind failed";
    return false;
  }
  return true;
}

void LogindBus::Stop() {
  if (!connectionName_.isEmpty()) {
    QDBusConnection::disconnectFromBus(connectionName_);
    connectionName_.clear();
  }
  for (auto* p : {&logind_, &daemon_}) {
    if (*p) {
      (*p)->kill();
      (*p)->waitForFinished(kStartMs);
      p->reset();
    }
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool LogindBus::Call(const char* method, const QVariantList& args) {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/control"),
                                                     QStringLiteral("org.zorcam.test.Logind"), QString::fromLatin1(method));
  call.setArguments(args);
  QDBusMessage answer = QDBusConnection(connectionName_).call(call, QDBus::Block, kStartMs);
  return answer.type() == QDBusMessage::ReplyMessage;
}

int LogindBus::Inhibitors() {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/control"),
                                                     QStringLiteral("org.zorcam.test.Logind"), QStringLiteral("Inhibitors"));
  QDBusReply<int> reply = QDBusConnection(connectionName_).call(call, QDBus::Block, kStartMs);
  return reply.isValid() ? reply.value() : -1;
}

QStringList LogindBus::InhibitLog() {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/control"),
                                                     QStringLiteral("org.zorcam.test.Logind"), QStringLiteral("InhibitLog"));
  QDBusReply<QStringList> reply = QDBusConnection(connectionName_).call(call, QDBus::Block, kStartMs);
  return reply.isValid() ? reply.value() : QStringList();
}

}  // namespace powertest
