// WAVE playback: rejected inputs, no sound server, and a private server with
// a null sink.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_home.h"
#include "ui/resources.h"
#include "ui/sound.h"
#include "ui_test_support.h"

// posix_spawnp below receives an environment built from this process's own.
extern char** environ;

namespace {

// A RIFF WAVE of 16-bit mono PCM at 8000 Hz holding `ms` milliseconds of a tone.
std::vector<std::byte> MakeWave(int ms, std::uint16_t formatTag = 1, bool withData = true) {
  // put appends raw bytes in host order, which matches the WAVE layout on a little-endian host.
  std::vector<std::byte> w;
  auto put = [&](const void* p, size_t n) {
    auto* b = static_cast<const std::byte*>(p);
    w.insert(w.end(), b, b + n);
  };
  auto u32 = [&](std::uint32_t v) { put(&v, 4); };
  auto u16 = [&](std::uint16_t v) { put(&v, 2); };
  // At 8000 samples a second, 150 ms gives 1200 samples, or 2400 data bytes.
  std::uint32_t samples = static_cast<std::uint32_t>(8000 * ms / 1000);
  put("RIFF", 4);
  // The RIFF size counts everything after this field: 36 bytes for "WAVE", the fmt chunk and the
  // data header, plus the data, e.g. 36 + 2400 = 2436 for 150 ms.
  u32(36 + samples * 2);
  put("WAVEfmt ", 8);
  u32(16);
  // The fmt chunk: the given format tag, 1 channel, 8000 Hz, 16000 bytes a second (8000 × 2),
  // block align 2, 16 bits; callers pass another tag to get a wave that must be refused.
  u16(formatTag);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  if (withData) {
    put("data", 4);
    u32(samples * 2);
    // A square wave of 8 samples at +3000 then 8 at -3000, so 16 samples per period, or 500
    // periods a second.
    for (std::uint32_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>((i % 16 < 8) ? 3000 : -3000));
  }
  return w;
}

class SoundTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    // Keeps unset and empty apart, so TearDown can put PULSE_SERVER back exactly as it was.
    const char* old = std::getenv("PULSE_SERVER");
    saved_ = old ? old : "";
    hadServer_ = old != nullptr;
  }
  void TearDown() override {
    // Stops any sound still playing before the server address is restored.
    PlaySoundW(nullptr, nullptr, 0);
    if (hadServer_) setenv("PULSE_SERVER", saved_.c_str(), 1);
    else unsetenv("PULSE_SERVER");
    uitest::UiTest::TearDown();
  }
  std::string saved_;
  bool hadServer_ = false;
};

TEST_F(SoundTest, RejectsWhatIsNotAPlayableWave) {
  // An unreachable socket keeps any real sound server out of these checks.
  setenv("PULSE_SERVER", "unix:/nonexistent/zorcam-test-socket", 1);
  static const std::vector<std::byte> floatWave = MakeWave(10, 3);
  static const std::vector<std::byte> noData = MakeWave(10, 1, false);
  // 64 identical bytes with no RIFF header.
  static const std::vector<std::byte> junk(64, std::byte{0x41});
  ui::RegisterResource(RT_WAVE, 9301, floatWave);
  ui::RegisterResource(RT_WAVE, 9302, noData);
  ui::RegisterResource(RT_WAVE, 9303, junk);
  // 9399 is never registered, which covers a missing resource; SND_NODEFAULT keeps a failure from
  // falling back to a default sound.
  for (UINT id : {9301u, 9302u, 9303u, 9399u})
    EXPECT_FALSE(PlaySoundW(MAKEINTRESOURCEW(id), nullptr, SND_RESOURCE | SND_SYNC | SND_NODEFAULT)) << id;
  EXPECT_FALSE(PlaySoundW(L"/nonexistent/zorcam.wav", nullptr, SND_FILENAME));
}

TEST_F(SoundTest, WithoutASoundServerReturnsAtOnceWithoutPlaying) {
  setenv("PULSE_SERVER", "unix:/nonexistent/zorcam-test-socket", 1);
  static const std::vector<std::byte> wave = MakeWave(2000);
  ui::RegisterResource(RT_WAVE, 236, wave);
  // The completed count must not move: neither mode plays without a server.
  unsigned before = ui::CompletedSoundCount();
  EXPECT_FALSE(PlaySoundW(MAKEINTRESOURCEW(236), nullptr, SND_RESOURCE | SND_SYNC));
  EXPECT_FALSE(PlaySoundW(MAKEINTRESOURCEW(236), nullptr, SND_RESOURCE | SND_ASYNC));
  EXPECT_EQ(ui::CompletedSoundCount(), before);
}

// A private sound server with a null sink, in the test's own folders.
class PrivateServer {
 public:
  bool Start() {
    auto dir = zorcam::testing::MakeTempDir("pulse");
    socket_ = (dir / "native").string();
    // Anonymous authentication on a socket in the temporary folder lets this process connect
    // without credentials.
    std::string sock = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
    std::string runtime = "XDG_RUNTIME_DIR=" + dir.string();
    // -n skips the default configuration, so only the null sink and this socket are loaded; idle
    // exit is off so the server stays up between sounds.
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                     "--use-pid-file=no", "--system=no", "-L", "module-null-sink", "-L", sock};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // Drops XDG_RUNTIME_DIR and every PULSE_ variable, then adds the private runtime folder, so
    // the child cannot find or join the user's own server.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0 && std::strncmp(*e, "PULSE_", 6) != 0) env.push_back(*e);
    env.push_back(runtime);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The server's stdout and stderr go to /dev/null, keeping its logging out of the test output.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, "pulseaudio", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    // Ready once the server has created its socket, waiting at most 20 seconds.
    return uitest::WaitUntil([&] { return std::filesystem::exists(socket_); }, std::chrono::seconds(20));
  }
  std::string Address() const { return "unix:" + socket_; }
  // pid_ stays 0 when the spawn failed; otherwise SIGTERM and waitpid end and reap the server so
  // no daemon outlives the test.
  ~PrivateServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

 private:
  pid_t pid_ = 0;
  std::string socket_;
};

TEST_F(SoundTest, PlaysSynchronouslyAndAsynchronouslyAndStops) {
  PrivateServer server;
  // Skips rather than fails where pulseaudio is missing or cannot start.
  if (!server.Start()) GTEST_SKIP() << "no private sound server could be started";
  setenv("PULSE_SERVER", server.Address().c_str(), 1);
  static const std::vector<std::byte> shortWave = MakeWave(150);
  // At 20 seconds this sound is still playing when the stop call below arrives.
  static const std::vector<std::byte> longWave = MakeWave(20000);
  ui::RegisterResource(RT_WAVE, 152, shortWave);
  ui::RegisterResource(RT_WAVE, 9304, longWave);
  unsigned before = ui::CompletedSoundCount();
  ASSERT_TRUE(PlaySoundW(MAKEINTRESOURCEW(152), nullptr, SND_RESOURCE | SND_SYNC));
  EXPECT_EQ(ui::CompletedSoundCount(), before + 1);  // a synchronous sound has ended when the call returns
  ASSERT_TRUE(PlaySoundW(MAKEINTRESOURCEW(152), nullptr, SND_RESOURCE | SND_ASYNC | SND_NODEFAULT));
  EXPECT_TRUE(uitest::WaitUntil([&] { return ui::CompletedSoundCount() == before + 2; }, std::chrono::seconds(20)));
  // A long sound is stopped by the next call and never counts as played.
  ASSERT_TRUE(PlaySoundW(MAKEINTRESOURCEW(9304), nullptr, SND_RESOURCE | SND_ASYNC));
  EXPECT_TRUE(PlaySoundW(nullptr, nullptr, 0));
  EXPECT_EQ(ui::CompletedSoundCount(), before + 2);
}

}  // namespace
