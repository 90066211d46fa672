/*
 * Shared helpers for the UI tests: a polling wait that keeps the Qt event loop turning, lookups
 * over a RecordingWnd's message log, the offscreen suite setup, and the per-test reset every
 * UiTest inherits.
 */
#include "ui_test_support.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdlib>
#include <thread>

#include "ui/resources.h"

namespace uitest {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Past the deadline done is asked once more, so state reached during the last slice still
    // counts.
    if (std::chrono::steady_clock::now() > deadline) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents does not deliver deferred deletes, so they are flushed here on each pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

int RecordingWnd::Count(UINT msg) const {
  int n = 0;
  for (const auto& r : log) n += r.msg == msg;
  return n;
}

const Recorded* RecordingWnd::Last(UINT msg) const {
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (it->msg == msg) return &*it;
  return nullptr;
}

void UiTest::SetUpTestSuite() {
  // Never the real display: every test draws offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::EnsureApplication();
}

void UiTest::TearDown() {
  // Clears the modal and menu callbacks so one test's answers cannot reach the next, then drains
  // queued messages.
  ui::SetModalAnswer(nullptr);
  ui::SetMenuAnswer(nullptr);
  ui::ProcessPendingMessages();
}

}  // namespace uitest
