// A dbus-daemon of the test's own, listening on a socket in a temporary
// folder, so tests never reach the session's bus. It runs until the object
// is destroyed.
#pragma once

#include <sys/types.h>

#include <string>

namespace zorcam::testing {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // True once the daemon listens.
  bool ready() const { return ready_; }
  // The address clients connect to ("unix:path=...").
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace zorcam::testing
