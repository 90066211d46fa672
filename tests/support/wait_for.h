// Waits for a condition that another thread or process brings about,
// checking every few milliseconds, so a loaded machine only makes a test
// slower, never wrong.
#pragma once

#include <chrono>
#include <thread>

namespace zorcam::testing {

// True once `done()` holds; false if it still does not after `limit`.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zorcam::testing
