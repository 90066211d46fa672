// Start-up rules: the processor figures and the log-on command line.
#include <gtest/gtest.h>

#include "shell/command_line.h"
#include "shell/processor.h"
#include "support/test_home.h"

namespace {
using zorcam::testing::MakeTempDir;
using zorcam::testing::WriteFile;

// With two processors the boundary lies between 1990 and 1991 MHz; three processors count as
// capable even at 0 MHz, and one processor passes at 1991 but not at 800.
TEST(CapableProcessor, ClockAndCountRule) {
  struct Case {
    unsigned processors;
    unsigned long mhz;
    bool capable;
  } cases[] = {
      {2, 1990, false}, {2, 1991, true}, {3, 0, true}, {1, 1991, true}, {2, 0, false}, {1, 800, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::IsCapableProcessor(c.processors, c.mhz), c.capable) << c.processors << " x " << c.mhz;
  }
}

// A fake /sys/devices/system/cpu and /proc/cpuinfo.
class ProcessorFilesTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder; cpuRoot points at it and cpuinfo is a file inside it.
  void SetUp() override {
    root_ = MakeTempDir("cpu");
    files_.cpuRoot = root_.string();
    files_.cpuinfo = (root_ / "cpuinfo").string();
  }
  // The value is in kHz, as the real file gives it: 2400000 is read as 2400 MHz.
  void MaxFreq(const std::string& cpu, const std::string& khz) {
    WriteFile(root_ / cpu / "cpufreq" / "cpuinfo_max_freq", khz);
  }
  std::filesystem::path root_;
  shell::ProcessorFiles files_;
};

// Only folders named cpu with digits count, so "cpufreq" and "cpu2x" are ignored despite their
// higher values, and cpu3 without a value is skipped; the result is the higher of 2400 and 3400. A
// missing root gives 0.
TEST_F(ProcessorFilesTest, CpufreqTakesTheHighestMaximumOfRealProcessors) {
  MaxFreq("cpu0", "2400000\n");
  MaxFreq("cpu1", "3400000\n");
  MaxFreq("cpufreq", "9900000\n");  // not a processor folder
  MaxFreq("cpu2x", "9900000\n");    // nor this
  std::filesystem::create_directories(root_ / "cpu3" / "cpufreq");  // no value
  EXPECT_EQ(shell::CpufreqMaxMHz(files_.cpuRoot), 3400u);
  EXPECT_EQ(shell::CpufreqMaxMHz((root_ / "missing").string()), 0u);
}

TEST_F(ProcessorFilesTest, CpuinfoTakesTheHighestClockLine) {
  WriteFile(files_.cpuinfo,
            "processor\t: 0\ncpu MHz\t\t: 800.000\n\nprocessor\t: 1\ncpu MHz\t\t: 2400.912\nmodel name\t: x\n");
  // The highest of the two clock lines is taken and its fraction dropped: 2400.912 gives 2400, not
  // 800.
  EXPECT_EQ(shell::CpuinfoMHz(files_.cpuinfo), 2400u);
  WriteFile(files_.cpuinfo, "processor\t: 0\nBogoMIPS\t: 50.00\n");  // e.g. many ARM machines
  // A file with no clock line, or no file at all, gives 0.
  EXPECT_EQ(shell::CpuinfoMHz(files_.cpuinfo), 0u);
  EXPECT_EQ(shell::CpuinfoMHz((root_ / "none").string()), 0u);
}

TEST_F(ProcessorFilesTest, IdlingMachineCountsAtItsMaximumClock) {
  // The current clock (cpuinfo) is low while idle; the maximum decides.
  WriteFile(files_.cpuinfo, "cpu MHz\t\t: 800.000\n");
  MaxFreq("cpu0", "2100000");
  // false keeps it from measuring the counter, so the result rests on the fake files only.
  shell::ProcessorClock clock = shell::ReadProcessorClock(files_, false);
  EXPECT_EQ(clock.mhz, 2100u);
  EXPECT_EQ(clock.source, shell::ClockSource::kCpufreq);
  // 2100 MHz with two processors clears the 1990 boundary, though the current 800 would not.
  EXPECT_TRUE(shell::IsCapableProcessor(2, clock.mhz));
}

TEST_F(ProcessorFilesTest, FallsBackToCpuinfoThenToNothingWithoutMeasuring) {
  // No cpufreq values exist here, so the clock line of cpuinfo is used.
  WriteFile(files_.cpuinfo, "cpu MHz\t\t: 1991.000\n");
  shell::ProcessorClock clock = shell::ReadProcessorClock(files_, false);
  EXPECT_EQ(clock.mhz, 1991u);
  EXPECT_EQ(clock.source, shell::ClockSource::kCpuinfo);
  std::filesystem::remove(files_.cpuinfo);
  // With neither source left the result is 0 with no source, and no measurement is taken in its
  // place.
  clock = shell::ReadProcessorClock(files_, false);
  EXPECT_EQ(clock.mhz, 0u);
  EXPECT_EQ(clock.source, shell::ClockSource::kNone);
}

TEST(ProcessorMeasurement, CounterGivesAPlausibleClock) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned long mhz = shell::MeasureCounterMHz(50);
  // Loose bounds that any real clock should meet.
  EXPECT_GT(mhz, 100u);
  EXPECT_LT(mhz, 10000u);
#else
  GTEST_SKIP() << "no time-stamp counter on this processor";
#endif
}

// Suppression needs the exact lower-case word as the first argument that is not an option, and
// AutoRun 0: "autorunx" and "AUTORUN" start, options before it are skipped, and after "other" it
// no longer counts.
TEST(CommandLine, LogOnStartRule) {
  struct Case {
    std::vector<std::string> args;
    int autoRun;
    bool suppressed;
  } cases[] = {
      {{"autorun"}, 0, true},
      {{"autorun"}, 1, false},
      {{"AUTORUN"}, 0, false},  // case-sensitive: starts
      {{}, 0, false},
      {{"-x", "autorun"}, 0, true},  // options are not the file name
      {{"other", "autorun"}, 0, false},
      {{"autorunx"}, 0, false},
  };
  for (const Case& c : cases) {
    shell::CommandLine line = shell::ParseCommandLine(c.args);
    EXPECT_EQ(shell::LogOnStartSuppressed(c.autoRun, line), c.suppressed)
        << (c.args.empty() ? "" : c.args.back()) << " AutoRun " << c.autoRun;
  }
  // The help flag is set only by "--help"; RunStartup then calls no step.
  EXPECT_TRUE(shell::ParseCommandLine({"--help"}).help);
  EXPECT_FALSE(shell::ParseCommandLine({"autorun"}).help);
}

}  // namespace
