/*
 * Serves show and stop-recording requests on a D-Bus connection, and sends them from another
 * process. Start opens a connection (the shared session bus, or a private one under a name of its
 * own), registers a virtual object that turns the two argument-free method calls into the stored
 * handlers, then claims the bus name without queueing. Each failure records a message in error_
 * and is undone through Stop. SendExternalRequest tries the bus first and falls back to the
 * instance socket when nobody owns the name.
 */
#include "shell/external_requests.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include "shell/single_instance.h"

namespace shell {
namespace {

// Returned for every introspected path, since introspect ignores its argument; it lists the same
// two methods handleMessage accepts.
const char kIntrospection[] =
    "  <interface name=\"com.corvane.Zorcam.ToolBar\">\n"
    "    <method name=\"Show\"/>\n"
    "    <method name=\"StopRecording\"/>\n"
    "  </interface>\n";

// The object at kObjectPath: answers the two methods, rejects the rest.
class ToolBarObject : public QDBusVirtualObject {
 public:
  explicit ToolBarObject(ExternalHandlers handlers) : handlers_(std::move(handlers)) {}

  QString introspect(const QString&) const override { return QString::fromLatin1(kIntrospection); }

  // The reply goes out only after the handler returns, so a handler that blocks delays the caller,
  // who waits at most 5000 ms in SendExternalRequest.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != QLatin1String(kBusInterface) ||
        !message.arguments().isEmpty()) {
      return false;
    }
    const std::function<void()>* handler = nullptr;
    if (message.member() == QLatin1String(kShowMethod)) {
      handler = &handlers_.show;
    } else if (message.member() == QLatin1String(kStopRecordingMethod)) {
      handler = &handlers_.stopRecording;
    } else {
      return false;
    }
    // An empty std::function is skipped, so a method whose handler was left unset still gets a
    // normal reply.
    if (*handler) (*handler)();
    connection.send(message.createReply());
    return true;
  }

 private:
  ExternalHandlers handlers_;
};

// An empty address yields the shared session bus; any other address opens a private connection
// under `name`, which the caller must later close with disconnectFromBus under that same name.
QDBusConnection Connect(const std::string& busAddress, const QString& name) {
  if (busAddress.empty()) return QDBusConnection::sessionBus();
  return QDBusConnection::connectToBus(QString::fromStdString(busAddress), name);
}

}  // namespace

struct ExternalRequests::Impl {
  QString connectionName;
  std::unique_ptr<QDBusConnection> connection;
  std::unique_ptr<ToolBarObject> object;
};

ExternalRequests::ExternalRequests() = default;

ExternalRequests::~ExternalRequests() { Stop(); }

bool ExternalRequests::Start(ExternalHandlers handlers, const std::string& busAddress) {
  Stop();
  auto impl = std::make_unique<Impl>();
  // The name carries this object's address, so two instances in one process never share one
  // private connection.
  impl->connectionName = QStringLiteral("zorcam-external-%1").arg(reinterpret_cast<quintptr>(this));
  impl->connection = std::make_unique<QDBusConnection>(Connect(busAddress, impl->connectionName));
  if (!impl->connection->isConnected()) {
    error_ = "no session bus: " + impl->connection->lastError().message().toStdString();
    // Only a private connection is closed here; the shared session bus stays open.
    if (!busAddress.empty()) QDBusConnection::disconnectFromBus(impl->connectionName);
    return false;
  }
  impl->object = std::make_unique<ToolBarObject>(std::move(handlers));
  if (!impl->connection->registerVirtualObject(QString::fromLatin1(kObjectPath), impl->object.get())) {
    error_ = "cannot serve " + std::string(kObjectPath);
    // impl_ is set first so that Stop releases the connection and the object by its usual path.
    impl_ = std::move(impl);
    Stop();
    return false;
  }
  // Do not queue behind another owner: a second tool bar on the bus is an error.
  auto reply = impl->connection->interface()->registerService(
      QString::fromLatin1(kBusName), QDBusConnectionInterface::DontQueueService,
      QDBusConnectionInterface::DontAllowReplacement);
  // Stored before the name check so that a failed claim is also undone by Stop, which withdraws
  // the object already served.
  impl_ = std::move(impl);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    error_ = std::string("the bus name ") + kBusName + " is owned by another process";
    Stop();
    return false;
  }
  error_.clear();
  return true;
}

void ExternalRequests::Stop() {
  if (!impl_) return;
  if (impl_->connection && impl_->connection->isConnected()) {
    impl_->connection->unregisterObject(QString::fromLatin1(kObjectPath));
    if (impl_->connection->interface()) impl_->connection->interface()->unregisterService(QString::fromLatin1(kBusName));
  }
  // The shared session bus connection carries a different name from connectionName, so only a
  // private connection opened by Start is closed.
  bool own = impl_->connection && impl_->connection->name() == impl_->connectionName;
  impl_->connection.reset();
  if (own) QDBusConnection::disconnectFromBus(impl_->connectionName);
  impl_.reset();
}

// An unknown method fails before any connection is made. A bus reply of type ReplyMessage means
// success; ServiceUnknown falls through to the socket, and any other error fails at once. The
// socket attempt waits 2000 ms and succeeds only on "ok". For example, with no bus and no socket
// listener, *error reads "no session bus, and " followed by the socket's reason.
bool SendExternalRequest(const std::string& method, const std::string& busAddress, const std::string& socketFolder,
                         std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string socketRequest;
  if (method == kShowMethod) {
    socketRequest = kShowRequest;
  } else if (method == kStopRecordingMethod) {
    socketRequest = kStopRecordingRequest;
  } else {
    return fail("unknown request " + method);
  }
  QString name = QStringLiteral("zorcam-send");
  std::string busWhy = "no session bus";
  {
    // The block scope ends the bus connection object before the socket attempt starts.
    QDBusConnection bus = Connect(busAddress, name);
    if (bus.isConnected()) {
      QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kBusName), QString::fromLatin1(kObjectPath),
                                                         QString::fromLatin1(kBusInterface), QString::fromStdString(method));
      QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
      if (!busAddress.empty()) QDBusConnection::disconnectFromBus(name);
      if (reply.type() == QDBusMessage::ReplyMessage) return true;
      // A tool bar that started without the bus still listens on its socket.
      if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
        return fail("the tool bar did not take the request: " + reply.errorMessage().toStdString());
      }
      busWhy = "no tool bar on the session bus";
    }
    if (!busAddress.empty()) QDBusConnection::disconnectFromBus(name);
  }
  std::string why;
  std::string answer = SendInstanceRequest(socketRequest, 2000, socketFolder, &why);
  if (answer == "ok") return true;
  return fail(answer.empty() ? busWhy + ", and " + why : "the tool bar answered " + answer);
}

}  // namespace shell
