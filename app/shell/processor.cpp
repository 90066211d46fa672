/*
 * Works out the processor clock in MHz and whether the machine counts as capable.
 * ReadProcessorClock tries three sources in turn, each returning 0 when it has nothing: the
 * cpufreq maxima under the cpu root, the "cpu MHz" lines of the cpuinfo file, and, only when
 * measuring is allowed, a busy-wait timing of the x86 time-stamp counter. MeasureProcessorMHz
 * combines that clock with the online processor count and stores the verdict in the shared
 * CapableProcessor flag.
 */
#include "shell/processor.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/process_values.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace shell {
namespace fs = std::filesystem;

unsigned long CpufreqMaxMHz(const std::string& cpuRoot) {
  unsigned long best = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(cpuRoot, ec)) {
    std::string name = entry.path().filename().string();
    // Only "cpu" followed by digits and nothing else passes, so cpu0 and cpu12 are read while
    // cpufreq, cpuidle and a bare "cpu" are skipped.
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    std::ifstream in(entry.path() / "cpufreq" / "cpuinfo_max_freq");
    unsigned long khz = 0;
    // The file holds kHz; dividing rounds down, so 3600000 gives 3600. An unreadable file leaves
    // best unchanged.
    if (in >> khz) best = std::max(best, khz / 1000);
  }
  return best;
}

unsigned long CpuinfoMHz(const std::string& cpuinfoPath) {
  std::ifstream in(cpuinfoPath);
  std::string line;
  double best = 0;
  while (std::getline(in, line)) {
    // The value after the colon is parsed as a double, so "cpu MHz : 2394.5" gives 2394.5,
    // truncated to 2394 on return.
    if (line.compare(0, 7, "cpu MHz") != 0) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream value(line.substr(colon + 1));
    double mhz = 0;
    if (value >> mhz && mhz > best) best = mhz;
  }
  return static_cast<unsigned long>(best);
}

unsigned long MeasureCounterMHz(int milliseconds) {
#if defined(__x86_64__) || defined(__i386__)
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  unsigned long long ticks0 = __rdtsc();
  auto end = start + std::chrono::milliseconds(milliseconds);
  Clock::time_point now;
  // Spin rather than sleep: the counter is compared with the clock over the
  // same busy interval.
  do {
    now = Clock::now();
  } while (now < end);
  unsigned long long ticks1 = __rdtsc();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
  if (us <= 0) return 0;
  // Ticks per microsecond equal MHz: 2,400,000,000 ticks over 1,000,000 us gives 2400.
  return static_cast<unsigned long>((ticks1 - ticks0) / static_cast<unsigned long long>(us));
#else
  (void)milliseconds;
  return 0;
#endif
}

ProcessorClock ReadProcessorClock(const ProcessorFiles& files, bool measure) {
  if (unsigned long mhz = CpufreqMaxMHz(files.cpuRoot)) return {mhz, ClockSource::kCpufreq};
  if (unsigned long mhz = CpuinfoMHz(files.cpuinfo)) return {mhz, ClockSource::kCpuinfo};
  if (measure) {
    if (unsigned long mhz = MeasureCounterMHz()) return {mhz, ClockSource::kMeasured};
  }
  return {};
}

// Two processors at 1990 MHz are not capable; two at 1991 MHz, or three at any clock, are.
bool IsCapableProcessor(unsigned processors, unsigned long mhz) { return processors > 2 || mhz > 1990; }

unsigned long MeasureProcessorMHz() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell, which counts as one processor.
  unsigned processors = online > 0 ? static_cast<unsigned>(online) : 1;
  ProcessorClock clock = ReadProcessorClock();
  ::CapableProcessor = IsCapableProcessor(processors, clock.mhz);
  return clock.mhz;
}

}  // namespace shell
