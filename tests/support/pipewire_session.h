// A private PipeWire session for tests: pipewire and wireplumber of the
// test's own (with a dbus-daemon for wireplumber), in a temporary runtime
// folder, so tests never reach the desktop's daemon. Start points this
// process at it (PIPEWIRE_RUNTIME_DIR, PIPEWIRE_REMOTE unset); Run gives a
// command the same environment. Stop (or the destructor) ends the daemons
// and removes the folder (kept with ZORCAM_KEEP_PIPEWIRE=1); the daemons
// also die with the test process.
//
// Reusable by any test that needs a PipeWire graph: publishers of cameras,
// camera sources, consumers started as commands (gst-launch-1.0, pw-v4l2).
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorcam::testing {

// One object of the graph as pw-dump shows it: id, type and the properties
// of its info (strings; numbers and booleans as pw-dump prints them).
struct PipeWireObject {
  uint32_t id = 0;
  std::string type;  // "PipeWire:Interface:Node" ...
  std::map<std::string, std::string> props;
  std::string Prop(const std::string& key) const {
    auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
  }
};

// A command started in the session (see Spawn).
struct SpawnedProcess {
  pid_t pid = -1;
  std::filesystem::path output;  // standard output and error together
};

class PipeWireSession {
 public:
  PipeWireSession() = default;
  ~PipeWireSession();
  PipeWireSession(const PipeWireSession&) = delete;
  PipeWireSession& operator=(const PipeWireSession&) = delete;

  // Starts the daemons and waits until wireplumber manages the graph.
  // False (with error() set) when they do not come up within 30 s.
  bool Start();
  void Stop();

  // Runs `command` with sh -c in the session's environment; returns its exit
  // status (-1 if it did not exit, e.g. killed after timeout). Standard
  // output goes to *out when given; standard error to the session's log.
  int Run(const std::string& command, std::string* out = nullptr,
          std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  // Starts `command` with sh -c in the session's environment without
  // waiting; its output goes to a file in the session folder.
  SpawnedProcess Spawn(const std::string& command) const;
  // Waits for a spawned command; its exit status, or -1 after the timeout
  // (the command is then killed) or when it was killed by a signal.
  static int Wait(const SpawnedProcess& process, std::chrono::milliseconds timeout);
  static std::string OutputOf(const SpawnedProcess& process);

  // The objects of the graph (pw-dump), optionally of one type
  // ("PipeWire:Interface:Node").
  std::vector<PipeWireObject> Objects(const std::string& type = "") const;
  // Nodes whose property `key` is `value` (any value when empty).
  std::vector<PipeWireObject> NodesWith(const std::string& key, const std::string& value = "") const;
  // Waits until the number of nodes with that property is `count`.
  bool WaitForNodes(const std::string& key, size_t count, std::chrono::milliseconds timeout) const;

  // The session's environment as "NAME=value" assignments for a shell line.
  std::string EnvironmentPrefix() const;
  const std::filesystem::path& folder() const { return dir_; }
  const std::string& error() const { return error_; }

 private:
  pid_t StartDaemon(const std::string& program, const std::string& log);

  std::filesystem::path dir_;
  std::filesystem::path runtime_;
  std::string busAddress_;
  pid_t bus_ = -1;
  pid_t pipewire_ = -1;
  pid_t wireplumber_ = -1;
  std::string error_;
  std::map<std::string, std::pair<bool, std::string>> saved_;  // environment to restore
};

// A test suite whose tests share one session, started before the first
// test and stopped after the last; each test fails with the session's error
// when it could not start. A suite's own SetUp calls this one first.
class PipeWireSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static PipeWireSession* session_;
  static std::string error_;
};

}  // namespace zorcam::testing
