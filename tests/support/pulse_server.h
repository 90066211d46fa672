// A private sound server for tests: a PulseAudio daemon of the test's own, in
// a temporary runtime folder, with a null sink (whose monitor is no
// microphone) and optionally a sine source that behaves like a microphone.
// Start points PULSE_SERVER of this process at it, so every client the code
// under test opens talks to this daemon and never to the session's server.
// The daemon dies with the test process (parent-death signal) and exits on
// its own when left without clients.
//
// The sine source delivers its sound in blocks of two seconds (whatever
// latency its readers ask for), unlike a microphone: a test that needs sound
// from it must run for more than two seconds, or wait for it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace zorcam::testing {

class PulseServer {
 public:
  struct Options {
    bool sineSource = true;                  // a microphone named "zorcam_mic"
    std::string sourceDescription = "Zorcam Test Microphone";
    int sineFrequency = 440;
  };

  PulseServer() = default;
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the daemon and waits until it answers. False (with `error()` set)
  // when it does not come up.
  bool Start(const Options& options);
  bool Start() { return Start(Options{}); }
  void Stop();

  // Runs `pactl <args>` against this server; returns its exit code and puts
  // its standard output into `out` when given.
  int Pactl(const std::string& args, std::string* out = nullptr) const;

  const std::string& address() const { return m_address; }  // "unix:/..."
  const std::string& error() const { return m_error; }
  static constexpr const char* kSourceName = "zorcam_mic";
  static constexpr const char* kSinkName = "zorcam_sink";

 private:
  std::filesystem::path m_dir;
  std::string m_address;
  std::string m_error;
  pid_t m_pid = -1;
  std::string m_oldPulseServer;
  bool m_hadPulseServer = false;
};

}  // namespace zorcam::testing
