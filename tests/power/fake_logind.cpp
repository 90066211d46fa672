// A stand-in for logind on a test's private system bus: the Manager
// (PrepareForSleep, PrepareForShutdown, GetSession, GetSessionByPID, Inhibit)
// and one Session (Lock, Unlock, the Active property). The test drives it
// through the interface org.zorcam.test.Logind at /control:
//   EmitSleep(b), EmitShutdown(b), Lock(), Unlock(), SetActive(b),
//   Inhibitors() -> i     inhibitors whose file descriptor is still open
//   InhibitLog() -> as    "what|who|why|mode" of every Inhibit call
//   FailSessionLookup(b)  GetSession* answer with an error
// Usage: zorcam_fake_logind BUS_ADDRESS. Prints "ready" once it owns the name.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <vector>

namespace {

// The handler matches these paths and interface names exactly; a message on any other path and
// interface pair returns false, reporting it as not handled.
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kControl = QStringLiteral("org.zorcam.test.Logind");

// Registered at "/" with SubPath, so messages for every path on the bus reach handleMessage, which
// dispatches by plain string comparison of path, interface and member. It owns the read ends in
// inhibitors_ and closes any still open when destroyed.
class FakeLogind : public QDBusVirtualObject {
 public:
  explicit FakeLogind(QDBusConnection bus) : bus_(bus) {}
  ~FakeLogind() override {
    for (int fd : inhibitors_) close(fd);
  }

  // No introspection data is offered, so a client has to call members by name.
  QString introspect(const QString&) const override { return QString(); }

  // Each branch that returns true has sent exactly one reply or error on the connection the call
  // came in on; signals go out on bus_ instead.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override {
    const QString path = m.path();
    const QString iface = m.interface();
    const QString member = m.member();
    const QVariantList args = m.arguments();
    auto reply = [&](const QVariantList& out) { connection.send(m.createReply(out)); };
    auto fail = [&](const QString& name, const QString& text) { connection.send(m.createErrorReply(name, text)); };

    if (path == kManagerPath && iface == kManager) {
      // Both lookups ignore their argument and name the one session; FailSessionLookup turns them
      // into a NoSessionForPID error.
      if (member == QLatin1String("GetSessionByPID") || member == QLatin1String("GetSession")) {
        if (failSessionLookup_) fail(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("no session"));
        else reply({QVariant::fromValue(QDBusObjectPath(kSessionPath))});
        return true;
      }
      // An Inhibit call with a number of arguments other than four falls through as unhandled. The
      // arguments are joined in arrival order, so "sleep", "app", "busy", "delay" log as
      // "sleep|app|busy|delay"; the entry is logged before the pipe exists, so a call whose pipe
      // fails still shows in InhibitLog.
      if (member == QLatin1String("Inhibit") && args.size() == 4) {
        QStringList parts;
        for (const QVariant& a : args) parts << a.toString();
        inhibitLog_ << parts.join(QLatin1Char('|'));
        // The pipe stands for logind's inhibitor descriptor: the caller gets the write end and the
        // read end stays here, so when the holder closes its end the read end sees hang-up.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
          fail(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("pipe"));
          return true;
        }
        inhibitors_.push_back(fds[0]);
        QDBusUnixFileDescriptor out(fds[1]);  // keeps its own copy
        close(fds[1]);
        reply({QVariant::fromValue(out)});
        return true;
      }
    }
    // Get answers Active whatever property was asked for.
    if (path == kSessionPath && iface == kProperties) {
      if (member == QLatin1String("Get")) {
        reply({QVariant::fromValue(QDBusVariant(active_))});
        return true;
      }
      if (member == QLatin1String("GetAll")) {
        QVariantMap all;
        all.insert(QStringLiteral("Active"), active_);
        reply({all});
        return true;
      }
    }
    if (path == QLatin1String("/control") && iface == kControl) {
      if (member == QLatin1String("EmitSleep") || member == QLatin1String("EmitShutdown")) {
        QDBusMessage s = QDBusMessage::createSignal(
            kManagerPath, kManager,
            member == QLatin1String("EmitSleep") ? QStringLiteral("PrepareForSleep") : QStringLiteral("PrepareForShutdown"));
        // With no argument, value(0) is an empty QVariant and toBool() gives false.
        s << args.value(0).toBool();
        bus_.send(s);
      } else if (member == QLatin1String("Lock") || member == QLatin1String("Unlock")) {
        bus_.send(QDBusMessage::createSignal(kSessionPath, kSession, member));
      } else if (member == QLatin1String("SetActive")) {
        active_ = args.value(0).toBool();
        QVariantMap changed;
        changed.insert(QStringLiteral("Active"), active_);
        // PropertiesChanged carries the interface name, the changed map and an empty list of
        // invalidated names.
        QDBusMessage s = QDBusMessage::createSignal(kSessionPath, kProperties, QStringLiteral("PropertiesChanged"));
        s << kSession << changed << QStringList();
        bus_.send(s);
      } else if (member == QLatin1String("Inhibitors")) {
        reply({LiveInhibitors()});
        return true;
      } else if (member == QLatin1String("InhibitLog")) {
        reply({inhibitLog_});
        return true;
      } else if (member == QLatin1String("FailSessionLookup")) {
        failSessionLookup_ = args.value(0).toBool();
      } else {
        return false;
      }
      // The empty reply goes out after any signal, so the test's blocking call returns only once
      // the signal has been sent.
      reply({});
      return true;
    }
    return false;
  }

 private:
  // An inhibitor is released when the holder closes its end of the pipe.
  int LiveInhibitors() {
    for (auto it = inhibitors_.begin(); it != inhibitors_.end();) {
      pollfd p{*it, POLLIN, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN))) {
        close(*it);
        // erase returns the next element, so the iterator is not advanced here.
        it = inhibitors_.erase(it);
      } else {
        ++it;
      }
    }
    return static_cast<int>(inhibitors_.size());
  }

  QDBusConnection bus_;
  // Starts true until SetActive changes it.
  bool active_ = true;
  bool failSessionLookup_ = false;
  std::vector<int> inhibitors_;  // read ends; EOF when the holder let go
  // Only grows; nothing clears it.
  QStringList inhibitLog_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2 || QByteArray(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: zorcam_fake_logind BUS_ADDRESS\n");
    // "--help" exits with 0, a wrong argument count with 2.
    return argc == 2 ? 0 : 2;
  }
  // A named connection to the address given, never to the machine's system bus.
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("logind"));
  if (!bus.isConnected()) {
    std::fprintf(stderr, "zorcam_fake_logind: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  FakeLogind logind(bus);
  // The object is registered before the name is claimed, so a client that sees the name can call
  // at once.
  if (!bus.registerVirtualObject(QStringLiteral("/"), &logind, QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
    std::fprintf(stderr, "zorcam_fake_logind: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  // stdout into a pipe is fully buffered; without the flush LogindBus::Start would wait for
  // "ready" until its timeout.
  std::fflush(stdout);
  // Serves messages until killed; the object's destructor closes the read ends only if exec
  // returns.
  return app.exec();
}
