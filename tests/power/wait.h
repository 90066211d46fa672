// Waiting on observable state while the user-interface thread keeps running
// its events (bus signals, posted messages, timers).
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace powertest {

// Runs events until `done` holds or `timeout` passes; returns done().
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    // Runs events for a short slice (the loop sleeps while none come).
    QEventLoop slice;
    QTimer::singleShot(10, &slice, &QEventLoop::quit);
    slice.exec();
  }
  return true;
}

}  // namespace powertest
