/*
 * Starts a dbus-daemon in a child process on a socket under a fresh test folder and reads one line
 * of the address it prints, to know that it listens. The destructor ends it with SIGTERM and reaps
 * it.
 */
#include "support/private_bus.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/test_home.h"

namespace zorcam::testing {

PrivateBus::PrivateBus() {
  // MakeTempDir empties the folder first, so a socket left by an earlier bus in the same test home
  // is gone.
  address_ = "unix:path=" + MakeTempDir("bus").string() + "/socket";
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string listen = "--address=" + address_;
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", listen.c_str(),
           static_cast<char*>(nullptr));
    // Reached only when execlp fails; the child's write end then closes, fgets below sees end of
    // file and ready_ stays false.
    _exit(127);
  }
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  // The daemon prints its address once it listens.
  FILE* in = fdopen(out[0], "r");
  char line[512] = {};
  // The printed line itself is dropped, because address_ was fixed before the fork.
  ready_ = in && std::fgets(line, sizeof(line), in) != nullptr;
  if (in) std::fclose(in);
  else close(out[0]);
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace zorcam::testing
