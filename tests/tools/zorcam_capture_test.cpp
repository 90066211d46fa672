// zorcam-capture as a user runs it: each run is a new process on the
// virtual camera, with the test's home as the user's home.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "com/server_registration.h"
#include "support/media_probe.h"
#include "support/test_home.h"

extern char** environ;

namespace zorcam::testing {
namespace {

namespace fs = std::filesystem;

struct CaptureRun {
  int status = -1;
  std::string out;
  std::string err;
};

class ZorcamCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string detail;
    ASSERT_EQ(com::RegisterServer(STAMPIX_PATH, true, &detail), S_OK) << detail;
    setenv("ZORCAM_CAMERAS", "virtual", 1);
    pictures_ = TestHome() / "Pictures";
    videos_ = TestHome() / "Videos";
  }
  void TearDown() override { unsetenv("ZORCAM_CAMERAS"); }

  // Runs zorcam-capture with `args`; standard output and error are kept.
  CaptureRun Run(const std::string& args) {
    const fs::path dir = MakeTempDir("run");
    const std::string command = std::string(ZORCAM_CAPTURE_PATH) + " " + args + " >" + (dir / "out").string() +
                                " 2>" + (dir / "err").string();
    const int raw = std::system(command.c_str());
    CaptureRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(dir / "out");
    r.err = ReadFile(dir / "err");
    return r;
  }

  fs::path pictures_;
  fs::path videos_;
};

TEST_F(ZorcamCaptureTest, HelpAndBadCommandLines) {
  CaptureRun r = Run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("zorcam-capture record --seconds 5"), std::string::npos);
  r = Run("record");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("record needs --seconds N: The operation received an invalid value. (NIMBO_E_INVALIDARG, "
                       "0x87000003)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Try 'zorcam-capture --help'"), std::string::npos);
  r = Run("--camera 'No Such Camera' photo");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no camera named 'No Such Camera'"), std::string::npos) << r.err;
  r = Run("--size 800x600 photo");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("does not offer 800x600"), std::string::npos) << r.err;
  r = Run("--frame 99 photo");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("there is no frame 99"), std::string::npos) << r.err;
}

TEST_F(ZorcamCaptureTest, FailuresSayTheResultCodesEnglishMessage) {
  setenv("ZORCAM_CAMERAS", "real", 1);  // no real camera on a test machine
  CaptureRun r = Run("photo");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No camera was found. Please connect a camera and try again. (NB_PLAYER_E_DUMPDEVICE, "
                       "0x87400082)"),
            std::string::npos)
      << r.err;
  setenv("ZORCAM_CAMERAS", "both", 1);
  r = Run("photo");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("ZORCAM_CAMERAS"), std::string::npos) << r.err;
}

TEST_F(ZorcamCaptureTest, ListShowsTheCameraAndItsSizes) {
  const CaptureRun r = Run("--list");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Zorcam Virtual Camera"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("640x480 320x240 1280x720"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Microphones:"), std::string::npos) << r.out;
}

TEST_F(ZorcamCaptureTest, PhotoNamesCountFromOneInEveryRunAndSkipExistingFiles) {
  fs::create_directories(pictures_);
  WriteFile(pictures_ / "Photo_00002.jpg", "taken earlier");
  CaptureRun r = Run("photo");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (pictures_ / "Photo_00001.jpg").string() + "\n");
  r = Run("photo");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (pictures_ / "Photo_00003.jpg").string() + "\n") << "Photo_00002.jpg is skipped";
  EXPECT_EQ(ReadFile(pictures_ / "Photo_00002.jpg"), "taken earlier");
  const QImage photo(QString::fromStdString((pictures_ / "Photo_00003.jpg").string()));
  ASSERT_FALSE(photo.isNull());
  EXPECT_EQ(photo.size(), QSize(640, 480));
}

TEST_F(ZorcamCaptureTest, PhotoToAFileOfTheUsersChoiceAndSavedSettings) {
  const fs::path file = MakeTempDir("mine") / "shot.bmp";
  CaptureRun r = Run("--size 320x240 --mirror photo " + file.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file.string() + "\n");
  const std::string bytes = ReadFile(file);
  ASSERT_GT(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "BM") << "the .bmp name chose the BMP format";
  EXPECT_EQ(QImage(QString::fromStdString(file.string())).size(), QSize(320, 240));
  const fs::path registry = TestHome() / ".config/zorcam/registry.reg";
  EXPECT_NE(ReadFile(registry).find("\"IsFlipHorizontal\"=dword:00000000"), std::string::npos)
      << "without --save the mirror is for this run only";
  r = Run("--mirror --save photo");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadFile(registry).find("\"IsFlipHorizontal\"=dword:00000001"), std::string::npos);
}

TEST_F(ZorcamCaptureTest, RecordShowsProgressAndWritesAPlayableVideo) {
  const CaptureRun r = Run("--size 320x240 record --seconds 2 --no-audio --quality fair");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (videos_ / "Video_00001.wmv").string() + "\n");
  EXPECT_NE(r.err.find("recording 1."), std::string::npos) << "elapsed time while recording: " << r.err;
  EXPECT_NE(r.err.find(" KB"), std::string::npos) << "and the file size";
  const ProbedMedia media = ProbeMedia((videos_ / "Video_00001.wmv").string());
  ASSERT_TRUE(media.ok) << media.output;
  const ProbedStream* video = media.Find("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->codec, "wmv2");
  EXPECT_EQ(video->width, 320);
  EXPECT_EQ(video->height, 240);
  EXPECT_GE(video->frames, 40) << "about 30 a second (fewer when a busy machine makes the camera skip)";
  EXPECT_LE(video->frames, 66);
  EXPECT_EQ(media.Find("audio"), nullptr);
}

TEST_F(ZorcamCaptureTest, CtrlCEndsTheRecordingAndKeepsAPlayableFile) {
  const fs::path dir = MakeTempDir("interrupted");
  const std::string out = (dir / "out").string();
  const std::string err = (dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string path = ZORCAM_CAPTURE_PATH;
  std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>("record"),
                             const_cast<char*>("--seconds"), const_cast<char*>("60"),
                             const_cast<char*>("--no-audio"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Waits until the recording runs (its progress line says so).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadFile(err).find("recording 1.") == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(ReadFile(err).find("recording 1."), std::string::npos) << ReadFile(err);
  kill(pid, SIGINT);
  int raw = 0;
  ASSERT_EQ(waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by the signal instead of closing the file";
  EXPECT_EQ(WEXITSTATUS(raw), 0) << ReadFile(err);
  EXPECT_NE(ReadFile(err).find("stopped after"), std::string::npos);
  const ProbedMedia media = ProbeMedia((videos_ / "Video_00001.wmv").string());
  ASSERT_TRUE(media.ok) << media.output;
  const ProbedStream* video = media.Find("video");
  ASSERT_NE(video, nullptr);
  // The file covers the recording up to the signal: it ran past one second
  // before it. How many frames the camera made meanwhile depends on the
  // machine's speed (a sanitizer build makes fewer); that there are frames
  // and that they span that time does not.
  EXPECT_GT(video->frames, 1);
  EXPECT_GE(media.duration, 0.9) << media.output;
}

}  // namespace
}  // namespace zorcam::testing
