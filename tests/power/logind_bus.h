// A private system bus for the power tests: a dbus-daemon of the test's own
// (its own configuration and socket in a temporary folder), a stand-in logind
// on it (zorcam_fake_logind), and DBUS_SYSTEM_BUS_ADDRESS of this process
// pointed at it, so the code under test never reaches the machine's bus.
// Both processes die with the test process.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <string>

namespace powertest {

class LogindBus {
 public:
  LogindBus() = default;
  ~LogindBus();
  LogindBus(const LogindBus&) = delete;
  LogindBus& operator=(const LogindBus&) = delete;

  // Starts the bus and, when `withLogind`, the stand-in logind (waiting until
  // it owns its name). False with error() set on failure.
  bool Start(bool withLogind = true);
  void Stop();
  const std::string& error() const { return error_; }
  const QString& address() const { return address_; }

  // The stand-in's control interface (synchronous calls). False when the
  // call failed.
  bool EmitSleep(bool start) { return Call("EmitSleep", QVariantList{QVariant(start)}); }
  bool EmitShutdown(bool start) { return Call("EmitShutdown", QVariantList{QVariant(start)}); }
  bool Lock() { return Call("Lock", QVariantList{}); }
  bool Unlock() { return Call("Unlock", QVariantList{}); }
  bool SetActive(bool active) { return Call("SetActive", QVariantList{QVariant(active)}); }
  bool FailSessionLookup(bool fail) { return Call("FailSessionLookup", QVariantList{QVariant(fail)}); }
  // Inhibitors whose file descriptor the holder still keeps open (-1 on error).
  int Inhibitors();
  // "what|who|why|mode" of every Inhibit call so far.
  QStringList InhibitLog();

 private:
  bool Call(const char* method, const QVariantList& args);
  std::string error_;
  std::string folder_;
  QString address_;
  QString connectionName_;
  std::unique_ptr<QProcess> daemon_;
  std::unique_ptr<QProcess> logind_;
};

}  // namespace powertest
