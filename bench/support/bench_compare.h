// Pairs each measured benchmark with its anchor from the same run and prints
// the ratio (measured time / anchor time) and the target after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace zorcam::bench {

// After the run: "name  <time>  anchor  <time>  ratio  target". Names are the
// benchmark names as registered (arguments included, e.g. "BM_Mirror/640").
// target <= 0 prints no target.
void Compare(const std::string& name, const std::string& anchor, double target = 0.0);

// The common anchor: copies a frame of `bytes` bytes once per iteration.
void CopyFrame(benchmark::State& state, std::size_t bytes);

// Resident memory high-water mark of the process, in KiB (VmHWM).
long PeakRssKiB();

inline void Nothing() {}

// Runs kernel and anchor by turns, one call each per iteration (prepare,
// untimed, before each kernel call), so that on a machine shared with other
// work both meet the same load. Counters: the fastest call of each
// (microseconds), and the ratios kernel / anchor of the fastest and of the
// median calls.
template <typename Kernel, typename Anchor, typename Prepare = void (*)()>
void Alternate(benchmark::State& st, Kernel kernel, Anchor anchor, Prepare prepare = Nothing) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> k, a;
  for (auto _ : st) {
    prepare();
    const auto t0 = Clock::now();
    kernel();
    const auto t1 = Clock::now();
    anchor();
    const auto t2 = Clock::now();
    benchmark::ClobberMemory();
    k.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    a.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  if (k.empty()) return;
  std::sort(k.begin(), k.end());
  std::sort(a.begin(), a.end());
  const size_t mid = k.size() / 2;
  st.counters["us_min"] = k.front();
  st.counters["anchor_us_min"] = a.front();
  st.counters["ratio_min"] = k.front() / a.front();
  st.counters["ratio_median"] = k[mid] / a[mid];
}

}  // namespace zorcam::bench
