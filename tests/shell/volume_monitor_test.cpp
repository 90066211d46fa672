// The microphone volume monitor against a private sound server: the fraction
// from the endpoint's steps, changes made with pactl reaching it through the
// notification, and the failures that leave no monitor behind.
#include "shell/volume_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/core_audio.h"
#include "com/object.h"
#include "common/process_values.h"
#include "support/pulse_server.h"

namespace {

using namespace std::chrono_literals;
using zorcam::testing::PulseServer;

// Polls `MicVolumeFraction` (written on the sound server's thread) until it
// equals `want` or 10 s pass.
bool FractionBecomes(double want) {
  // Ten seconds give the sound server's thread time to deliver the change notification.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (MicVolumeFraction.load() == want) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// COM is initialized and the audio classes are registered before each test; TearDown ends the
// monitor before CoUninitialize, and the process values are reset on both sides, so tests do not
// see each other's state.
class VolumeMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, 0), S_OK);
    audio::RegisterAudioClasses();
    ResetProcessValues();
  }
  void TearDown() override {
    EndVolumeMonitor();
    CoUninitialize();
    ResetProcessValues();
  }
  // Builds the pactl command that sets the test source's volume, for example "set-source-volume
  // <source> 50%".
  std::string SetVolume(const char* percent) {
    return std::string("set-source-volume ") + PulseServer::kSourceName + " " + percent;
  }
  PulseServer m_server;
};

// The fraction is step / (count - 1): step 50 of 101 steps gives 50 / 100 = 0.5.
TEST_F(VolumeMonitorTest, StepFiftyOfOneHundredAndOneGivesHalf) {
  ASSERT_TRUE(m_server.Start()) << m_server.error();
  ASSERT_EQ(m_server.Pactl(SetVolume("50%")), 0);
  ASSERT_EQ(StartVolumeMonitor(), S_OK);
  ASSERT_NE(VolumeMonitor(), nullptr);
  EXPECT_TRUE(MicVolumeTracked.load()) << "the recording graph now applies the level";
  EXPECT_TRUE(VolumeMonitor()->registered());
  EXPECT_TRUE(VolumeMonitor()->notifying());
  UINT step = 0, count = 0;
  ASSERT_EQ(VolumeMonitor()->ReadVolume(&step, &count), S_OK);
  EXPECT_EQ(step, 50u);
  EXPECT_EQ(count, 101u);
  EXPECT_EQ(MicVolumeFraction.load(), 0.5);
}

TEST_F(VolumeMonitorTest, PactlChangesReachTheFractionThroughTheNotification) {
  ASSERT_TRUE(m_server.Start()) << m_server.error();
  ASSERT_EQ(StartVolumeMonitor(), S_OK);
  // Without a pactl change the fraction is 1.0, because a new source starts at full volume.
  EXPECT_EQ(MicVolumeFraction.load(), 1.0) << "a new source starts at full volume";
  struct Case {
    const char* pactl;
    double fraction;
  };
  // Above the normal volume the step stays at the top.
  for (const Case& c : {Case{"25%", 0.25}, Case{"0%", 0.0}, Case{"73%", 0.73}, Case{"150%", 1.0},
                        Case{"50%", 0.5}}) {
    SCOPED_TRACE(c.pactl);
    ASSERT_EQ(m_server.Pactl(SetVolume(c.pactl)), 0);
    EXPECT_TRUE(FractionBecomes(c.fraction)) << "fraction is " << MicVolumeFraction.load();
  }
}

TEST_F(VolumeMonitorTest, WithoutAMicrophoneOrServerRegistrationFailsAndTheMonitorIsReleased) {
  struct Case {
    const char* name;
    bool server;
    HRESULT expected;
  };
  for (const Case& c : {Case{"only a sink monitor", true, E_NOTFOUND},
                        Case{"no sound server", false, AUDCLNT_E_SERVICE_NOT_RUNNING}}) {
    SCOPED_TRACE(c.name);
    PulseServer server;
    if (c.server) {
      ASSERT_TRUE(server.Start(PulseServer::Options{false})) << server.error();
    } else {
      // Points the client at a socket that does not exist, so no sound server can be reached.
      setenv("PULSE_SERVER", "unix:/nonexistent/zorcam/native", 1);
    }
    EXPECT_EQ(StartVolumeMonitor(), c.expected);
    EXPECT_EQ(VolumeMonitor(), nullptr);
    // A failed start leaves no monitor, no tracking flag and a fraction of 0.0.
    EXPECT_FALSE(MicVolumeTracked.load());
    EXPECT_EQ(MicVolumeFraction.load(), 0.0);
    // Unset so the next case and later tests reach their own server.
    if (!c.server) unsetenv("PULSE_SERVER");
  }
}

TEST_F(VolumeMonitorTest, TheMicrophoneGoingAwayLeavesTheMonitorSafeToEnd) {
  ASSERT_TRUE(m_server.Start()) << m_server.error();
  ASSERT_EQ(m_server.Pactl(SetVolume("40%")), 0);
  ASSERT_EQ(StartVolumeMonitor(), S_OK);
  // Unloading the source module removes the microphone endpoint the monitor is watching.
  ASSERT_EQ(m_server.Pactl("unload-module module-sine-source"), 0);
  // Once the endpoint is gone its volume can no longer be read.
  UINT step = 0, count = 0;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  HRESULT hr = S_OK;
  // Reads until the read fails or the deadline passes, because the endpoint goes away
  // asynchronously.
  while (std::chrono::steady_clock::now() < deadline &&
         (hr = VolumeMonitor()->ReadVolume(&step, &count)) == S_OK) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(hr, AUDCLNT_E_DEVICE_INVALIDATED);
  // The fraction keeps the last level it saw, 40%, after the endpoint is gone.
  EXPECT_EQ(MicVolumeFraction.load(), 0.4);
  EndVolumeMonitor();
  EXPECT_EQ(VolumeMonitor(), nullptr);
  EXPECT_FALSE(MicVolumeTracked.load());
}

TEST_F(VolumeMonitorTest, AnswersItsTwoInterfacesAndNothingElse) {
  // The new object starts with one reference, and each successful QueryInterface adds one, so
  // every success is followed by a Release.
  auto* m = new CVolumeMonitor();
  void* p = nullptr;
  ASSERT_EQ(m->QueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(p, static_cast<IMMNotificationClient*>(m));
  m->Release();
  ASSERT_EQ(m->QueryInterface(IID_IMMNotificationClient, &p), S_OK);
  EXPECT_EQ(p, static_cast<IMMNotificationClient*>(m));
  m->Release();
  ASSERT_EQ(m->QueryInterface(IID_IAudioEndpointVolumeCallback, &p), S_OK);
  EXPECT_EQ(p, static_cast<IAudioEndpointVolumeCallback*>(m));
  // The two interface pointers differ because each interface is a separate base of the same
  // object.
  EXPECT_NE(p, static_cast<void*>(static_cast<IMMNotificationClient*>(m)));
  // Releasing through the second interface counts on the same object.
  EXPECT_EQ(static_cast<IAudioEndpointVolumeCallback*>(p)->Release(), 1u);
  // p is preset to a non-null value so the check below shows that a failed query clears it.
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(m->QueryInterface(IID_IAudioEndpointVolume, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(m->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // The last Release drops the count to 0.
  EXPECT_EQ(m->Release(), 0u);
}

// An endpoint with a single volume step: the fraction would divide by zero.
class OneStepVolume final : public com::Implements<IAudioEndpointVolume> {
 public:
  HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return S_OK; }
  HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return S_OK; }
  HRESULT GetChannelCount(UINT* n) override { *n = 1; return S_OK; }
  HRESULT SetMasterVolumeLevelScalar(float, const GUID*) override { return E_NOTIMPL; }
  HRESULT GetMasterVolumeLevelScalar(float* f) override { *f = 0; return S_OK; }
  HRESULT GetMute(BOOL* m) override { *m = FALSE; return S_OK; }
  // Step 0 of count 1 makes count - 1 zero in the step / (count - 1) formula.
  HRESULT GetVolumeStepInfo(UINT* step, UINT* count) override { *step = 0; *count = 1; return S_OK; }
};
class OneStepDevice final : public com::Implements<IMMDevice> {
 public:
  // Ignores the requested interface and always hands back a new one-step volume.
  HRESULT Activate(REFIID, DWORD, void*, void** out) override {
    *out = static_cast<IAudioEndpointVolume*>(new OneStepVolume());
    return S_OK;
  }
  HRESULT GetId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT GetState(DWORD* s) override { *s = DEVICE_STATE_ACTIVE; return S_OK; }
};
class OneStepEnumerator final : public com::Implements<IMMDeviceEnumerator> {
 public:
  HRESULT GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** out) override {
    *out = new OneStepDevice();
    return S_OK;
  }
  HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
  HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
};

TEST_F(VolumeMonitorTest, AnEndpointWithOneStepLeavesTheFractionAlone) {
  // Replaces the device enumerator class, so StartVolumeMonitor reaches the one-step endpoint.
  com::RegisterBuiltinClass(CLSID_MMDeviceEnumerator, [](IUnknown*, REFIID riid, void** ppv) {
    auto* e = new OneStepEnumerator();
    HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();
    return hr;
  });
  // Preset to 0.3 so an untouched fraction can be told apart from a computed one.
  MicVolumeFraction = 0.3;
  ASSERT_EQ(StartVolumeMonitor(), S_OK);
  // S_FALSE means the fraction was not computed, and the value stays at 0.3.
  EXPECT_EQ(VolumeMonitor()->UpdateFraction(), S_FALSE);
  EXPECT_EQ(MicVolumeFraction.load(), 0.3);
  EndVolumeMonitor();
  // Puts the real audio classes back so later tests get the sound server's enumerator.
  audio::RegisterAudioClasses();
}

}  // namespace
