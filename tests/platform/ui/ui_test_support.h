// Shared pieces of the user-interface tests: an offscreen application, a
// wait on observable state, and a window that records its messages.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "ui/app.h"
#include "ui/dialog.h"
#include "ui/menu.h"
#include "ui/window.h"

namespace uitest {

// Processes events until `done` holds or `timeout` passes; returns done().
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct Recorded {
  UINT msg;
  WPARAM w;
  LPARAM l;
};

// A top-level or child window of the plain class that records every message.
class RecordingWnd : public CWnd {
 public:
  std::vector<Recorded> log;
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
    log.push_back({msg, w, l});
    return CWnd::WindowProc(msg, w, l);
  }
  int Count(UINT msg) const;
  const Recorded* Last(UINT msg) const;
};

// Every UI test: an application on the offscreen platform, seams reset.
class UiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void TearDown() override;
};

}  // namespace uitest
