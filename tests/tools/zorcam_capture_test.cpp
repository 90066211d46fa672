// zorcam-capture as a user runs it: each run is a new process on the
// virtual camera, with the test's home as the user's home.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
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

// Declared so each posix_spawn call below hands the child this process's environment, including
// the ZORCAM_CAMERAS value that SetUp or a test has set.
extern char** environ;

namespace zorcam::testing {
namespace {

namespace fs = std::filesystem;

// Every test starts zorcam-capture as a separate process and then checks its exit status, its
// output, the files it wrote under the test home and the saved registry.
class ZorcamCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string detail;
    // The COM server must be registered before any run, and an ASSERT failure in SetUp skips the
    // test body.
    ASSERT_EQ(com::RegisterServer(STAMPIX_PATH, true, &detail), S_OK) << detail;
    // The value is overwritten on each SetUp, so a test that switches to "real" or "both" does not
    // affect the next test.
    setenv("ZORCAM_CAMERAS", "virtual", 1);
    // These are only paths and the folders are not created here, so Names() returns nothing for
    // them until a run saves a file without a name given or a test creates the folder.
    pictures_ = TestHome() / "Pictures";
    videos_ = TestHome() / "Videos";
  }
  // Removes the variable so later tests in the same process start without it.
  void TearDown() override { unsetenv("ZORCAM_CAMERAS"); }

  // Runs zorcam-capture with `args`; standard output and error are kept.
  ShellRun Run(const std::string& args) { return RunShell(std::string(ZORCAM_CAPTURE_PATH) + " " + args); }

  // The names in `folder` (none when it does not exist).
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads make a missing or unreadable folder give an empty list instead of
    // throwing, and the loop stops at the first error.
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to compare against literals such as
    // {"talk.wmv", "talk.wmv.incomplete"}.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Starts zorcam-capture with `args`, standard output and error going to
  // files in `dir`; waits until a recording's progress line shows it runs.
  pid_t StartRecording(const fs::path& dir, std::vector<std::string> args) {
    const std::string out = (dir / "out").string();
    const std::string err = (dir / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to files so the test can read stderr while the child is
    // still running.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // args is taken by value, so inserting the program as argv[0] leaves the caller's vector
    // unchanged, and the a.data() pointers stay valid through the posix_spawn call.
    args.insert(args.begin(), ZORCAM_CAPTURE_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, so only zero means the child
    // started.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      // Returning -1 makes the caller's ASSERT_GT(pid, 0) stop the test before kill() is called.
      return -1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 ms for up to 20 s until the progress line shows an elapsed time of 1.x
    // seconds.
    while (ReadFile(err).find("recording 1.") == std::string::npos && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // This is an EXPECT, not an ASSERT, so the pid is still returned on timeout and the caller can
    // kill and reap the child.
    EXPECT_NE(ReadFile(err).find("recording 1."), std::string::npos) << ReadFile(err);
    return pid;
  }

  fs::path pictures_;
  fs::path videos_;
};

TEST_F(ZorcamCaptureTest, HelpAndBadCommandLines) {
  ShellRun r = Run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("zorcam-capture record --seconds 5"), std::string::npos);
  r = Run("record");
  EXPECT_EQ(r.status, 2);
  // The check covers the message, the result code's English text, its name and its hex value
  // together.
  EXPECT_NE(r.err.find("record needs --seconds N: The operation received an invalid value. (NIMBO_E_INVALIDARG, "
                       "0x87000003)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Try 'zorcam-capture --help'"), std::string::npos);
  // The single quotes keep the camera name as one argument through the shell.
  r = Run("--camera 'No Such Camera' photo");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no camera named 'No Such Camera'"), std::string::npos) << r.err;
  // The virtual camera lists 640x480, 320x240 and 1280x720, so 800x600 is refused as a usage error
  // with status 2.
  r = Run("--size 800x600 photo");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("does not offer 800x600"), std::string::npos) << r.err;
  r = Run("--frame 99 photo");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("there is no frame 99"), std::string::npos) << r.err;
}

TEST_F(ZorcamCaptureTest, FailuresSayTheResultCodesEnglishMessage) {
  // A camera failure exits with status 1, unlike the usage errors above, which exit with 2.
  setenv("ZORCAM_CAMERAS", "real", 1);  // no real camera on a test machine
  ShellRun r = Run("photo");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No camera was found. Please connect a camera and try again. (NB_PLAYER_E_DUMPDEVICE, "
                       "0x87400082)"),
            std::string::npos)
      << r.err;
  // "both" is refused as a usage error, and the message names the variable.
  setenv("ZORCAM_CAMERAS", "both", 1);
  r = Run("photo");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("ZORCAM_CAMERAS"), std::string::npos) << r.err;
}

TEST_F(ZorcamCaptureTest, ListShowsTheCameraAndItsSizes) {
  const ShellRun r = Run("--list");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Zorcam Virtual Camera"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("640x480 320x240 1280x720"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Microphones:"), std::string::npos) << r.out;
}

TEST_F(ZorcamCaptureTest, PhotoNamesCountFromOneInEveryRunAndSkipExistingFiles) {
  fs::create_directories(pictures_);
  // Sets up a gap: the first run takes 00001, and the second finds 00001 and 00002 taken and
  // writes 00003 without touching 00002.
  WriteFile(pictures_ / "Photo_00002.jpg", "taken earlier");
  ShellRun r = Run("photo");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (pictures_ / "Photo_00001.jpg").string() + "\n");
  r = Run("photo");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (pictures_ / "Photo_00003.jpg").string() + "\n") << "Photo_00002.jpg is skipped";
  EXPECT_EQ(ReadFile(pictures_ / "Photo_00002.jpg"), "taken earlier");
  const QImage photo(QString::fromStdString((pictures_ / "Photo_00003.jpg").string()));
  ASSERT_FALSE(photo.isNull());
  // Without --size the photo has the default size of 640x480.
  EXPECT_EQ(photo.size(), QSize(640, 480));
}

TEST_F(ZorcamCaptureTest, PhotoToAFileOfTheUsersChoiceAndSavedSettings) {
  const fs::path file = MakeTempDir("mine") / "shot.bmp";
  ShellRun r = Run("--size 320x240 --mirror photo " + file.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file.string() + "\n");
  const std::string bytes = ReadFile(file);
  ASSERT_GT(bytes.size(), 2u);
  // "BM" is the BMP signature, so the format came from the .bmp extension.
  EXPECT_EQ(bytes.substr(0, 2), "BM") << "the .bmp name chose the BMP format";
  EXPECT_EQ(QImage(QString::fromStdString(file.string())).size(), QSize(320, 240));
  const fs::path registry = TestHome() / ".config/zorcam/registry.reg";
  // The run was mirrored, but the stored flag stays 0 because --save was not given.
  EXPECT_NE(ReadFile(registry).find("\"IsFlipHorizontal\"=dword:00000000"), std::string::npos)
      << "without --save the mirror is for this run only";
  r = Run("--mirror --save photo");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadFile(registry).find("\"IsFlipHorizontal\"=dword:00000001"), std::string::npos);
}

// A photo that cannot be written where the user asked fails and leaves no
// file anywhere; --save stores the settings all the same.
TEST_F(ZorcamCaptureTest, APhotoThatCannotBeWrittenLeavesNoFileAndSaveStillStores) {
  const fs::path mine = MakeTempDir("mine");
  // A folder named like a photo, so the second case writes to a path that is a directory.
  fs::create_directory(mine / "album.jpg");
  const struct {
    std::string file;
    const char* reason;
  } cases[] = {
      {"/dev/null", "not a regular file"},
      {(mine / "album.jpg").string(), "it is a folder"},
      {(mine / "no-such-folder" / "a.jpg").string(), "does not exist"},
  };
  const fs::path registry = TestHome() / ".config/zorcam/registry.reg";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Both are removed on each pass so the checks see only this run's effects and an earlier
    // registry cannot satisfy them.
    fs::remove_all(pictures_);
    fs::remove(registry);
    const ShellRun r = Run("--mirror --save photo " + c.file);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write " + c.file + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // A failed write to the user's path does not fall back to the photo folder.
    EXPECT_EQ(Names(pictures_), std::vector<std::string>{}) << "no stray photo in the photo folder";
    EXPECT_EQ(Names(mine), std::vector<std::string>{"album.jpg"});
    EXPECT_NE(ReadFile(registry).find("\"IsFlipHorizontal\"=dword:00000001"), std::string::npos)
        << "--save stores the settings although the photo failed";
  }
}

// A recording to FILE is written beside FILE under an unfinished name from
// the start: killed, the unfinished file is where the user looks and no
// stray file is in the video folder; finished, it is renamed to FILE.
TEST_F(ZorcamCaptureTest, ARecordingToAFileIsWrittenBesideItAndRenamedWhenItEnds) {
  EXPECT_NE(Run("--help").out.find("FILE.incomplete"), std::string::npos) << "--help says where it is";

  const fs::path mine = MakeTempDir("mine");
  const fs::path file = mine / "talk.wmv";
  // Sixty seconds keeps the child running until it is killed, and StartRecording returns only
  // after the first progress line.
  const pid_t pid = StartRecording(MakeTempDir("killed"), {"record", "--seconds", "60", "--no-audio", file.string()});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Names(mine), std::vector<std::string>{"talk.wmv.incomplete"}) << "written there from the start";
  // SIGKILL cannot be handled, so the program gets no chance to rename the file, and waitpid reaps
  // the child before the folder is checked.
  kill(pid, SIGKILL);
  int raw = 0;
  ASSERT_EQ(waitpid(pid, &raw, 0), pid);
  EXPECT_EQ(Names(mine), std::vector<std::string>{"talk.wmv.incomplete"});
  // A non-empty file shows that data reached disk during the run, not only when it ended.
  EXPECT_GT(fs::file_size(mine / "talk.wmv.incomplete"), 0u);
  EXPECT_EQ(Names(videos_), std::vector<std::string>{}) << "no stray file in the video folder";

  // The next recording to the same name keeps the unfinished one.
  const ShellRun r = Run("--size 320x240 record --seconds 1 --no-audio " + file.string());
  // The finished run renames its own unfinished file to talk.wmv, and the killed run's
  // talk.wmv.incomplete stays beside it.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file.string() + "\n");
  EXPECT_EQ(Names(mine), (std::vector<std::string>{"talk.wmv", "talk.wmv.incomplete"}));
  EXPECT_EQ(Names(videos_), std::vector<std::string>{});
  const ProbedMedia media = ProbeMedia(file.string());
  ASSERT_TRUE(media.ok) << media.output;
  ASSERT_NE(media.Find("video"), nullptr);
  EXPECT_EQ(media.Find("video")->width, 320);
}

// A recording to a place that cannot take it does not start and leaves
// nothing behind.
TEST_F(ZorcamCaptureTest, ARecordingToAFolderOrDeviceFailsBeforeItStarts) {
  // /dev/null and an existing folder are both refused before recording, so stderr has no progress
  // line.
  for (const std::string& file : {std::string("/dev/null"), MakeTempDir("mine").string()}) {
    SCOPED_TRACE(file);
    const ShellRun r = Run("record --seconds 1 --no-audio " + file);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write " + file + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("zorcam-capture: recording "), std::string::npos) << "it never started";
    EXPECT_EQ(Names(videos_), std::vector<std::string>{});
  }
}

TEST_F(ZorcamCaptureTest, RecordShowsProgressAndWritesAPlayableVideo) {
  // Two seconds at about 30 frames a second gives about 60 frames, checked against the range 40 to
  // 66 below.
  const ShellRun r = Run("--size 320x240 record --seconds 2 --no-audio --quality fair");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (videos_ / "Video_00001.wmv").string() + "\n");
  EXPECT_NE(r.err.find("recording 1."), std::string::npos) << "elapsed time while recording: " << r.err;
  EXPECT_NE(r.err.find(" KB"), std::string::npos) << "and the file size";
  const ProbedMedia media = ProbeMedia((videos_ / "Video_00001.wmv").string());
  ASSERT_TRUE(media.ok) << media.output;
  const ProbedStream* video = media.Find("video");
  ASSERT_NE(video, nullptr);
  // This is the codec name the media probe reports for the written stream.
  EXPECT_EQ(video->codec, "wmv2");
  EXPECT_EQ(video->width, 320);
  EXPECT_EQ(video->height, 240);
  EXPECT_GE(video->frames, 40) << "about 30 a second (fewer when a busy machine makes the camera skip)";
  EXPECT_LE(video->frames, 66);
  // With --no-audio the file has no audio stream.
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
  // posix_spawn needs a null-terminated argv of char*, hence the const_casts on the fixed strings.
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
  // SIGINT is sent only after the progress line shows more than a second of recording.
  kill(pid, SIGINT);
  int raw = 0;
  ASSERT_EQ(waitpid(pid, &raw, 0), pid);
  // WIFEXITED is true only if the program caught SIGINT and exited normally instead of being ended
  // by the signal.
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
  // A bound of 0.9 instead of 1.0 leaves room for timestamp rounding in a recording that ran past
  // one second.
  EXPECT_GE(media.duration, 0.9) << media.output;
}

}  // namespace
}  // namespace zorcam::testing
