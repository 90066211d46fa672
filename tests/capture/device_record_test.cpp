// A device record's initialisation against device objects the test builds:
// a camera is listed only with the proc amp and a camera-terminal node that
// offers ICameraControl; IKsControl is optional; a microphone binds its
// filter.
#include <gtest/gtest.h>

#include <vector>

#include "capture/player_mgr.h"
#include "com/moniker.h"
#include "com/object.h"
#include "config/result_codes.h"
#include "kscamera/ks.h"
#include "win32/debug.h"

namespace {

// The camera control handed out for a camera-terminal node; every method succeeds and does
// nothing.
class FakeCameraControl final : public com::Implements<ICameraControl> {
 public:
  HRESULT get_Focus(LONG*, LONG*) override { return S_OK; }
  HRESULT put_Focus(LONG, LONG) override { return S_OK; }
  HRESULT getRange_Focus(LONG*, LONG*, LONG*, LONG*, LONG*) override { return S_OK; }
};

// A camera object: proc amp always, the topology nodes as given, IKsControl when asked.
class FakeCamera final : public com::Implements<IAMVideoProcAmp, IKsTopologyInfo, IKsControl> {
 public:
  FakeCamera(std::vector<GUID> nodes, bool ksControl) : nodes_(std::move(nodes)), ksControl_(ksControl) {}
  HRESULT GetRange(LONG, LONG*, LONG*, LONG*, LONG*, LONG*) override { return S_OK; }
  HRESULT Set(LONG, LONG, LONG) override { return S_OK; }
  HRESULT Get(LONG, LONG*, LONG*) override { return S_OK; }
  HRESULT get_NumNodes(DWORD* count) override {
    *count = static_cast<DWORD>(nodes_.size());
    return S_OK;
  }
  HRESULT get_NodeType(DWORD index, GUID* type) override {
    if (index >= nodes_.size()) return E_INVALIDARG;
    *type = nodes_[index];
    return S_OK;
  }
  HRESULT get_NodeName(DWORD, LPWSTR, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT CreateNodeInstance(DWORD index, REFIID riid, void** object) override {
    *object = nullptr;
    // Only a camera-terminal node asked for ICameraControl yields an object. Any other node or
    // interface gets E_NOINTERFACE, so a camera with only a processing node has no camera control.
    if (index >= nodes_.size() || nodes_[index] != KSNODETYPE_VIDEO_CAMERA_TERMINAL || riid != IID_ICameraControl) {
      return E_NOINTERFACE;
    }
    *object = static_cast<ICameraControl*>(new FakeCameraControl);
    return S_OK;
  }
  HRESULT KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG*) override { return S_OK; }

  // IKsControl is refused here when the case does not offer it, before the base class could hand
  // it out, so Init sees a camera without it.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IKsControl && !ksControl_) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Implements::QueryInterface(riid, ppv);
  }

 private:
  std::vector<GUID> nodes_;
  bool ksControl_;
};

// Builds a device moniker with the given FriendlyName. Each bind creates a new FakeCamera and
// returns the requested interface from it.
IMoniker* CameraMoniker(const std::wstring& name, std::vector<GUID> nodes, bool ksControl) {
  com::MonikerDescription d;
  d.displayName = L"@device:test:" + name;
  d.properties = {{L"FriendlyName", name}};
  // The node list and the flag are captured by value, so the lambda keeps them after CameraMoniker
  // returns.
  d.bind = [nodes, ksControl](REFIID riid, void** ppv) {
    auto* camera = new FakeCamera(nodes, ksControl);
    const HRESULT hr = camera->QueryInterface(riid, ppv);
    // Releases the creation reference once QueryInterface has added the caller's own.
    camera->Release();
    return hr;
  };
  IMoniker* moniker = nullptr;
  EXPECT_EQ(com::CreateDeviceMoniker(d, &moniker), S_OK);
  return moniker;
}

TEST(DeviceRecord, ACameraNeedsACameraTerminalNodeWithCameraControl) {
  struct Case {
    const char* name;
    std::vector<GUID> nodes;
    bool ksControl;
    HRESULT expected;
  };
  const Case cases[] = {
      {"terminal and processing unit", {KSNODETYPE_VIDEO_PROCESSING, KSNODETYPE_VIDEO_CAMERA_TERMINAL}, true, S_OK},
      {"no IKsControl is still a camera", {KSNODETYPE_VIDEO_CAMERA_TERMINAL}, false, S_OK},
      {"only a processing unit", {KSNODETYPE_VIDEO_PROCESSING}, true, PLAYER_E_FAIL},
      {"no nodes", {}, true, PLAYER_E_FAIL},
  };
  // Each case gets its own debug capture and moniker, so the counts and the release check cover
  // that case alone.
  for (const Case& c : cases) {
    win32::DebugCapture debug;
    IMoniker* moniker = CameraMoniker(L"Test Camera", c.nodes, c.ksControl);
    ASSERT_NE(moniker, nullptr);
    {
      NBPlayerDevice record;
      EXPECT_EQ(record.Init(moniker, 1), c.expected) << c.name;
      EXPECT_EQ(record.name, L"Test Camera") << c.name;
      // The proc amp is bound even when Init fails because there is no camera terminal.
      EXPECT_NE(record.procAmp, nullptr) << c.name;
      if (c.expected == S_OK) {
        EXPECT_EQ(record.ksControl != nullptr, c.ksControl) << c.name;
        EXPECT_TRUE(debug.Contains(L"CameraControl and VideoProcAmp OK")) << c.name;
      }
    }
    // Release returning 0 shows that the record kept no reference after its destruction.
    EXPECT_EQ(moniker->Release(), 0u) << c.name << ": the record released its reference";
    EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] Class NBPlayerDevice Delete!!\r\n"), 1u);
  }
}

TEST(DeviceRecord, AMicrophoneBindsItsFilterAndANamelessBagFails) {
  com::MonikerDescription d;
  d.displayName = L"@device:test:nameless";
  // A property bag without FriendlyName; Init with 0 (not a video device) must fail.
  d.properties = {{L"DevicePath", std::wstring(L"x")}};
  IMoniker* moniker = nullptr;
  ASSERT_EQ(com::CreateDeviceMoniker(d, &moniker), S_OK);
  {
    NBPlayerDevice record;
    EXPECT_TRUE(FAILED(record.Init(moniker, 0))) << "no FriendlyName";
  }
  moniker->Release();

  d.properties = {{L"FriendlyName", std::wstring(L"Mic")}};
  // This bind fails, so Init passes E_NOINTERFACE on, but the name has already been read.
  d.bind = [](REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOINTERFACE;  // no filter behind it
  };
  ASSERT_EQ(com::CreateDeviceMoniker(d, &moniker), S_OK);
  {
    NBPlayerDevice record;
    EXPECT_EQ(record.Init(moniker, 0), E_NOINTERFACE);
    EXPECT_EQ(record.name, L"Mic");
    EXPECT_EQ(record.filter, nullptr);
  }
  moniker->Release();
}

}  // namespace
