// The whole program, used the way a person uses it: on a private Xvfb display
// scripts/drive-zorcam starts it on the virtual camera, opens the capture
// window from the tool bar, takes a photo, records three seconds, drags the
// tool bar elsewhere and closes the program with Alt+F4, pointing where the
// buttons are on screen and waiting for what a person would see. Afterwards the photo, the recording,
// the screenshots and the settings file must be what the clicks asked for.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "support/media_probe.h"
#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;
using zorcam::testing::ProbedMedia;
using zorcam::testing::ProbeMedia;
using zorcam::testing::ReadFile;
using zorcam::testing::TestHome;

struct Drive {
  int status = -1;
  std::string output;
  std::map<std::string, std::string> values;  // the driver's key=value lines
};

Drive RunDriver(const fs::path& out, const std::string& program = "'" ZORCAM_E2E_PROGRAM "'", int timeout = 90) {
  const std::string command = std::string("'") + ZORCAM_E2E_DRIVER + "' --xvfb --timeout " + std::to_string(timeout) +
                              " --out '" + out.string() + "' " + program + " 2>&1";
  Drive d;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return d;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) d.output.append(buffer, n);
  const int raw = ::pclose(pipe);
  d.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream lines(d.output);
  static const std::regex kValue("^([a-z_]+)=(.*)$");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kValue)) d.values[m[1]] = m[2];
  }
  return d;
}

// A value of a registry hive file ("[key]" sections, "name"=data lines).
std::optional<std::string> HiveValue(const std::string& hive, const std::string& key, const std::string& name) {
  std::istringstream lines(hive);
  bool inKey = false;
  const std::string prefix = "\"" + name + "\"=";
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inKey = line == "[" + key + "]";
    } else if (inKey && line.rfind(prefix, 0) == 0) {
      return line.substr(prefix.size());
    }
  }
  return std::nullopt;
}

// "hex:aa,bb,cc,dd" as a little-endian signed 32-bit value.
std::optional<int32_t> HexFour(const std::string& data) {
  static const std::regex kHex("^hex:([0-9a-f]{2}),([0-9a-f]{2}),([0-9a-f]{2}),([0-9a-f]{2})$", std::regex::icase);
  std::smatch m;
  if (!std::regex_match(data, m, kHex)) return std::nullopt;
  uint32_t v = 0;
  for (int i = 4; i >= 1; --i) v = (v << 8) | static_cast<uint32_t>(std::stoul(m[i].str(), nullptr, 16));
  return static_cast<int32_t>(v);
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZORCAM_CAMERAS", "virtual", 1);
    // The program's own machine hive (beside it in the build) registers the
    // time-stamp filter its recordings need.
    ::unsetenv("ZORCAM_MACHINE_CONFIG_DIR");
  }
};

TEST_F(EndToEnd, PhotoAndRecordingByClicksThenTheSettingsHoldTheWindowPosition) {
  const fs::path home = TestHome();
  const Drive d = RunDriver(home / "drive");
  ASSERT_EQ(d.status, 0) << d.output;

  // The photo: the next free name in the photo folder, a 640 x 480 JPEG.
  const fs::path photo = d.values.count("photo") ? fs::path(d.values.at("photo")) : fs::path();
  EXPECT_EQ(photo.parent_path(), home / "Pictures");
  EXPECT_EQ(photo.filename(), "Photo_00001.jpg");
  const ProbedMedia p = ProbeMedia(photo.string());
  ASSERT_TRUE(p.ok) << p.output;
  ASSERT_NE(p.Find("video"), nullptr) << p.output;
  EXPECT_EQ(p.Find("video")->codec, "mjpeg");
  EXPECT_EQ(p.Find("video")->width, 640);
  EXPECT_EQ(p.Find("video")->height, 480);

  // The recording: a complete, playable file of about the three seconds
  // between the clicks, with a steady picture (not a few stray frames).
  const fs::path video = d.values.count("video") ? fs::path(d.values.at("video")) : fs::path();
  EXPECT_EQ(video.parent_path(), home / "Videos");
  EXPECT_EQ(video.filename(), "Video_00001.wmv");
  const ProbedMedia v = ProbeMedia(video.string());
  ASSERT_TRUE(v.ok) << v.output;
  EXPECT_EQ(v.format, "asf");
  const auto* stream = v.Find("video");
  ASSERT_NE(stream, nullptr) << v.output;
  EXPECT_EQ(stream->width, 640);
  EXPECT_EQ(stream->height, 480);
  EXPECT_GE(v.duration, 2.5) << v.output;
  EXPECT_LE(v.duration, 10.0) << v.output;
  // Frames through the whole recording; how many the camera made in that
  // time is the machine's speed (a sanitizer build makes far fewer), which
  // the recording tests and bench/ cover.
  EXPECT_GE(stream->frames, static_cast<long>(v.duration)) << v.output;

  // The screenshots: PNG pictures of the windows at their sizes.
  const ProbedMedia capture = ProbeMedia(d.values.count("capture_png") ? d.values.at("capture_png") : "");
  ASSERT_TRUE(capture.ok && capture.Find("video")) << capture.output;
  EXPECT_EQ(capture.Find("video")->codec, "png");
  EXPECT_EQ(capture.Find("video")->width, 640);
  EXPECT_EQ(capture.Find("video")->height, 480 + 59);

  const std::string hive = ReadFile(home / ".config/zorcam/registry.reg");
  ASSERT_FALSE(hive.empty()) << "no settings file under " << (home / ".config");
  const ProbedMedia toolbar = ProbeMedia(d.values.count("toolbar_png") ? d.values.at("toolbar_png") : "");
  ASSERT_TRUE(toolbar.ok && toolbar.Find("video")) << toolbar.output;
  EXPECT_EQ(toolbar.Find("video")->width, 255);
  // Saved at exit: where the tool bar stood when Alt+F4 closed it, after
  // the driver dragged it away from where it started (0, 100).
  EXPECT_EQ(d.values.at("toolbar_x"), "600");
  EXPECT_EQ(d.values.at("toolbar_y"), "300");
  const auto x = HexFour(HiveValue(hive, "Software\\Corvane\\Zorcam\\ToolBar", "PositionX").value_or(""));
  const auto y = HexFour(HiveValue(hive, "Software\\Corvane\\Zorcam\\ToolBar", "PositionY").value_or(""));
  ASSERT_TRUE(x && y) << hive;
  EXPECT_EQ(*x, std::stoi(d.values.at("toolbar_x"))) << hive;
  EXPECT_EQ(*y, std::stoi(d.values.at("toolbar_y"))) << hive;
}

// The tool bar hides half a second after the pointer left it, so it can slide
// out of sight between the driver's look at it and the pointer's move, as it
// does under a person's hand. Here it does so on purpose, once: it is dragged
// down the left edge and hides there while the driver reaches for where it
// saw it. The driver looks again and reaches the tool bar where it is now.
TEST_F(EndToEnd, TheDriverFindsTheToolBarThatSlidAwayWhileItReachedForIt) {
  const fs::path home = TestHome();
  const fs::path moved = home / "toolbar-moved";
  ::setenv("ZORCAM_DRIVE_BEFORE_POINTING", ZORCAM_E2E_TOOLBAR_MOVES_AWAY, 1);
  ::setenv("ZORCAM_TOOLBAR_MOVED", moved.c_str(), 1);
  const Drive d = RunDriver(home / "drive");
  ::unsetenv("ZORCAM_DRIVE_BEFORE_POINTING");
  EXPECT_TRUE(fs::exists(moved)) << "the tool bar was never moved away\n" << d.output;
  EXPECT_EQ(d.status, 0) << d.output;
  EXPECT_NE(d.values.count("photo"), 0u) << d.output;
}

// A program that never shows a window stands for one that hangs at start: the
// driver gives up after its timeout, and its failure output keeps where each
// thread of the program stood then, so a hang seen once can be understood.
TEST_F(EndToEnd, AProgramThatShowsNothingFailsWithAStackDumpOfItsThreads) {
  const fs::path out = TestHome() / "drive";
  const Drive d = RunDriver(out, "/bin/sleep 600", 3);
  EXPECT_EQ(d.status, 1) << d.output;
  EXPECT_NE(d.output.find("FAILED: no window of the program within 3s"), std::string::npos) << d.output;
  EXPECT_NE(d.output.find("the threads of the program"), std::string::npos) << d.output;
  EXPECT_TRUE(std::regex_search(d.output, std::regex("\\nThread 1 .*\\n#0 .*sleep"))) << d.output;
  EXPECT_NE(ReadFile(out / "stack.txt").find("#0 "), std::string::npos);
}

}  // namespace
