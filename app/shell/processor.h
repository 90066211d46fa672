#pragma once
// The processor figures start-up needs: the processor count and the clock in
// MHz. The clock comes from the kernel's processor information: the highest
// maximum frequency of cpufreq (a machine idling at a low clock still counts
// at its full speed), else the highest "cpu MHz" of /proc/cpuinfo, else a
// one-second measurement of the time-stamp counter.

#include <string>

namespace shell {

enum class ClockSource { kCpufreq, kCpuinfo, kMeasured, kNone };

struct ProcessorClock {
  unsigned long mhz = 0;
  ClockSource source = ClockSource::kNone;
};

// Where the kernel's files are; tests point these at fixtures.
struct ProcessorFiles {
  std::string cpuRoot = "/sys/devices/system/cpu";  // holds cpu<N>/cpufreq/cpuinfo_max_freq
  std::string cpuinfo = "/proc/cpuinfo";
};

// Highest cpuinfo_max_freq of any processor, in MHz; 0 when none is readable.
unsigned long CpufreqMaxMHz(const std::string& cpuRoot);
// Highest "cpu MHz" line, rounded down; 0 when there is none.
unsigned long CpuinfoMHz(const std::string& cpuinfoPath);
// Time-stamp counter ticks over `milliseconds`, scaled to MHz; 0 where the
// processor has no such counter.
unsigned long MeasureCounterMHz(int milliseconds = 1000);

// The first source that answers, in the order above.
ProcessorClock ReadProcessorClock(const ProcessorFiles& files = {}, bool measure = true);

// More than 2 processors, or more than 1990 MHz.
bool IsCapableProcessor(unsigned processors, unsigned long mhz);

// Reads the clock and the processor count and sets common::CapableProcessor.
// Returns the clock in MHz.
unsigned long MeasureProcessorMHz();

}  // namespace shell
