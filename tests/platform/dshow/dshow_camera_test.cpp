// The media graph on kernel-model cameras with the NBEffect driver loaded:
// device enumeration and binding, stream configuration, the camera's
// property interfaces, the preview graph (camera -> decoder -> grabber ->
// renderer) with the effects in every frame for YUY2 and MJPG, a camera
// unplugged mid-graph, and corrupt MJPEG frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "camera_rig.h"
#include "com/com.h"
#include "dshow/interfaces.h"
#include "dshow/system.h"
#include "effects/effect_layers.h"
#include "effects/effect_mgr.h"
#include "effects/mjpeg_codec.h"
#include "hook/corcam_streamctrl.h"
#include "kscamera/ks.h"
#include "support/test_home.h"

namespace {

using com::Ptr;

// The picture size for every source, check and grabber test here. A grabbed frame is 64 * 48 * 4 =
// 12288 bytes of RGB32, and kW must divide by 4 for the quarter sums in QuarterMeans.
constexpr LONG kW = 64;
constexpr LONG kH = 48;

// Frames whose left half is bright and right half dark, as YUY2 or as JPEG;
// with `corrupt`, two frames of every three are broken JPEGs (one truncated,
// one garbage).
class HalvesSource : public kscamera::FrameSource {
 public:
  // The subtype picks the path in Produce: YUY2 copies the raw picture, and anything else is
  // JPEG-encoded. The name is what BindCamera matches against the FriendlyName property.
  HalvesSource(GUID subtype, std::wstring name, bool corrupt = false)
      : subtype_(subtype), name_(std::move(name)), corrupt_(corrupt) {}
  std::wstring FriendlyName() const override { return name_; }
  // Offers one format only, at kW x kH. The frame interval 333333 is in 100-ns units, about 33.3
  // ms, so roughly 30 frames per second.
  std::vector<kscamera::VideoFormat> Formats() const override { return {{subtype_, kW, kH, 333333}}; }
  std::vector<REFERENCE_TIME> Intervals() const override { return {333333}; }
  // Reports no range for any control, so this camera exposes no picture-control ranges.
  bool ControlRangeOf(ULONG, kscamera::ControlRange*) const override { return false; }
  void SetControls(const kscamera::PictureControls&) override {}
  // Builds a YUY2 picture in a buffer from PreparePicture, then copies or encodes it into
  // `buffer`. Returns the byte count, or 0 if the picture cannot be prepared; that early return
  // needs no FreePicture.
  ULONG Produce(const kscamera::VideoFormat&, ULONGLONG frame, BYTE* buffer, ULONG capacity) override {
    zorcam::mjpeg::DecodedPicture picture;
    if (!zorcam::mjpeg::PreparePicture(&picture, kW, kH)) return 0;
    for (LONG y = 0; y < kH; ++y) {
      for (LONG x = 0; x < kW; ++x) {
        // YUY2 uses two bytes per pixel. Byte 0 is luma and byte 1 alternates between U and V.
        // Setting every chroma byte to 128 keeps the picture grey, so only luma differs: with kW =
        // 64, columns 0..31 get 235 and columns 32..63 get 16.
        BYTE* p = picture.data + (y * kW + x) * 2;
        p[0] = x < kW / 2 ? 235 : 16;
        p[1] = 128;
      }
    }
    // 64 * 48 * 2 = 6144 bytes, the raw YUY2 size; the JPEG path replaces it with the encoded
    // length.
    ULONG length = kW * kH * 2;
    if (subtype_ == MEDIASUBTYPE_YUY2) {
      std::memcpy(buffer, picture.data, length);
    } else {
      // Marks the whole picture as filled for the encoder: 6144 bytes over 48 rows.
      picture.bytesWritten = kW * kH * 2;
      picture.rows = kH;
      length = zorcam::mjpeg::Encode(picture, buffer, capacity);
      // frame % 3 picks the damage: 0 stays whole, 1 is cut to half its length, and 2 is
      // overwritten. For example, frame 7 gives 7 % 3 = 1, so it is truncated.
      if (corrupt_ && frame % 3 == 1) length /= 2;  // truncated
      if (corrupt_ && frame % 3 == 2) {
        // Starts at index 2 so the first two bytes stay as encoded. The cast wraps i * 37 modulo
        // 256.
        for (ULONG i = 2; i < length; ++i) buffer[i] = static_cast<BYTE>(i * 37);  // garbage after SOI
      }
    }
    // Freed on both the YUY2 and the JPEG paths once the output buffer is filled.
    zorcam::mjpeg::FreePicture(&picture);
    return length;
  }

 private:
  GUID subtype_;
  std::wstring name_;
  bool corrupt_;
};

// Mean of the first colour byte over the left and right quarter of a
// bottom-up RGB32 picture.
void QuarterMeans(const std::vector<BYTE>& rgb32, int* left, int* right) {
  // Each sum covers 48 rows * 16 columns = 768 pixels, at most 768 * 255 = 195840, well within
  // long.
  long sums[2] = {0, 0};
  for (LONG y = 0; y < kH; ++y) {
    for (LONG x = 0; x < kW / 4; ++x) {
      // Reads the first byte of each 4-byte pixel. The left quarter is columns 0..15, and the
      // right quarter walks from column 63 down to 48. Row order does not matter because every row
      // is weighted alike, so bottom-up storage changes nothing.
      sums[0] += rgb32[static_cast<size_t>((y * kW + x) * 4)];
      sums[1] += rgb32[static_cast<size_t>((y * kW + kW - 1 - x) * 4)];
    }
  }
  *left = static_cast<int>(sums[0] / (kH * kW / 4));
  *right = static_cast<int>(sums[1] / (kH * kW / 4));
}

// Sample-grabber callback that counts every buffer and, separately, the buffers that still show
// bright-left/dark-right halves. The tests read the counters under `lock`.
class CountingCallback : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed reference counts: nothing is ever deleted, so each test detaches the callback with
  // SetCallback(nullptr, 1) before the object leaves scope.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }  // lives on the test's stack
  HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
  // Copies the buffer before computing the means. Only a 12288-byte RGB32 frame is measured; any
  // other size leaves left = right = 0, so it counts as a call but never as good.
  HRESULT BufferCB(double, BYTE* buffer, LONG length) override {
    std::vector<BYTE> copy(buffer, buffer + length);
    int left = 0;
    int right = 0;
    if (length == kW * kH * 4) QuarterMeans(copy, &left, &right);
    std::lock_guard<std::mutex> guard(lock);
    ++calls;
    // Above 200 on the left and below 50 on the right means the halves arrived unmirrored and
    // undamaged.
    if (left > 200 && right < 50) ++good;
    return S_OK;
  }
  std::mutex lock;
  int calls = 0;
  int good = 0;
};

// Fixture giving each test its own COM apartment and graph pieces. TearDown releases the graph
// first, then the effect manager, then COM.
class CameraGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Apartment-threaded COM, paired with the CoUninitialize at the end of TearDown.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    dshow::RegisterSystemFilters();
  }
  void TearDown() override {
    // COM objects are released while COM is still initialized, and a running graph is stopped
    // before anything goes away.
    ReleaseGraph();
    // manager_ is set only by StartEffects, so the factory and program-folder overrides are undone
    // only in tests that started effects.
    if (manager_ != nullptr) {
      delete manager_;
      SetStreamCtrlFactory(nullptr);
      SetProgramFolderOverride(L"");
    }
    CoUninitialize();
  }

  // Returns the instance id PlugCamera reports. On failure the EXPECT records it and the test
  // carries on with whatever `instance` holds.
  std::wstring Plug(std::unique_ptr<kscamera::FrameSource> source, const std::wstring& id) {
    kscamera::CameraOptions options;
    options.instanceId = id;
    options.speed = 4.0;
    std::wstring instance;
    EXPECT_EQ(kscamera::PlugCamera(std::move(source), options, &instance), STATUS_SUCCESS);
    return instance;
  }

  // The order matters: program folder override into a fresh temp dir, then the hook, then the
  // manager. The caller still has to call manager_->Start.
  void StartEffects() {
    SetProgramFolderOverride(zorcam::testing::MakeTempDir("program").wstring());
    InstallCorCamStreamCtrl();
    ASSERT_EQ(CreateEffectMgr(&manager_), S_OK);
  }

  // The camera of that friendly name, bound from its moniker.
  Ptr<IBaseFilter> BindCamera(const std::wstring& name) {
    Ptr<ICreateDevEnum> devices;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               devices.OutVoid()),
              S_OK);
    Ptr<IEnumMoniker> monikers;
    // With no camera in the category the enumerator comes back as S_FALSE and null (the first test
    // checks this), so any result other than S_OK yields an empty pointer.
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Out(), 0) != S_OK) return {};
    Ptr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Out(), nullptr) == S_OK) {
      Ptr<IPropertyBag> bag;
      // Monikers without a property bag are skipped rather than failing the search.
      if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.OutVoid()))) continue;
      VARIANT value;
      VariantInit(&value);
      // VT_BSTR asks Read for the name as a string.
      value.vt = VT_BSTR;
      // The first moniker whose name matches wins, so with two cameras of the same name the first
      // one enumerated is bound.
      if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && name == value.bstrVal) {
        VariantClear(&value);
        Ptr<IBaseFilter> filter;
        EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
        return filter;
      }
      VariantClear(&value);
    }
    // No match gives an empty pointer; callers check it with ASSERT_TRUE.
    return {};
  }

  // camera -> Smart Tee -> decoder -> grabber -> renderer; with `capture`,
  // the decoder takes the camera's capture pin directly (no tee, every frame
  // reaches it).
  void BuildPreview(const std::wstring& name, const CLSID& decoderClass, bool capture = false) {
    camera_ = BindCamera(name);
    ASSERT_TRUE(camera_);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.OutVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               builder_.OutVoid()),
              S_OK);
    ASSERT_EQ(builder_->SetFiltergraph(graph_.Get()), S_OK);
    ASSERT_EQ(CoCreateInstance(decoderClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder_.OutVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               grabberFilter_.OutVoid()),
              S_OK);
    ASSERT_EQ(graph_->AddFilter(camera_.Get(), name.c_str()), S_OK);
    ASSERT_EQ(graph_->AddFilter(decoder_.Get(), L"C Decompressor"), S_OK);
    ASSERT_EQ(graph_->AddFilter(grabberFilter_.Get(), L"C Sample Grabber"), S_OK);
    ASSERT_EQ(grabberFilter_->QueryInterface(IID_ISampleGrabber, grabber_.OutVoid()), S_OK);
    // Not one-shot, so the grabber keeps taking frames. Buffered samples keep the latest frame for
    // GetCurrentBuffer in WaitForFrame and after Stop.
    grabber_->SetOneShot(FALSE);
    grabber_->SetBufferSamples(TRUE);
    // The camera offers no preview pin, so the preview route goes through an inserted Smart Tee
    // and reports VFW_S_NOPREVIEWPIN. The capture route connects directly and returns S_OK.
    EXPECT_EQ(builder_->RenderStream(capture ? &PIN_CATEGORY_CAPTURE : &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video,
                                     camera_.Get(), nullptr, decoder_.Get()),
              capture ? S_OK : VFW_S_NOPREVIEWPIN);
    EXPECT_EQ(builder_->RenderStream(nullptr, nullptr, decoder_.Get(), nullptr, grabberFilter_.Get()), S_OK);
    // A null sink lets the builder render the grabber's output with a default renderer.
    EXPECT_EQ(builder_->RenderStream(nullptr, nullptr, grabberFilter_.Get(), nullptr, nullptr), S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, control_.OutVoid()), S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaEventEx, events_.OutVoid()), S_OK);
  }

  // Waits until the grabber's latest frame satisfies `pred` (5 s at most).
  template <class Pred>
  bool WaitForFrame(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      LONG size = 0;
      // The first call, with a null buffer, only reports the size. Only a full 12288-byte RGB32
      // frame is copied and tested; others are ignored until the deadline.
      if (grabber_->GetCurrentBuffer(&size, nullptr) == S_OK && size == kW * kH * 4) {
        std::vector<BYTE> frame(static_cast<size_t>(size));
        if (grabber_->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(frame.data())) == S_OK && pred(frame)) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void ReleaseGraph() {
    // Stops streaming before releasing. Interfaces go before the graph, and the camera goes last,
    // so tests may leave a graph running.
    if (control_) control_->Stop();
    control_.Reset();
    events_.Reset();
    grabber_.Reset();
    grabberFilter_.Reset();
    decoder_.Reset();
    builder_.Reset();
    graph_.Reset();
    camera_.Reset();
  }

  nbtest::KernelRig rig_;  // first in, last out: the cameras go after the graph
  // Created by CreateEffectMgr in StartEffects and deleted in TearDown after the graph is gone.
  INBEffectMgr* manager_ = nullptr;
  Ptr<IBaseFilter> camera_;
  Ptr<IGraphBuilder> graph_;
  Ptr<ICaptureGraphBuilder2> builder_;
  Ptr<IBaseFilter> decoder_;
  Ptr<IBaseFilter> grabberFilter_;
  Ptr<ISampleGrabber> grabber_;
  Ptr<IMediaControl> control_;
  Ptr<IMediaEventEx> events_;
};

TEST_F(CameraGraphTest, EnumeratesCamerasAndConfiguresTheStream) {
  Ptr<ICreateDevEnum> devices;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                             devices.OutVoid()),
            S_OK);
  Ptr<IEnumMoniker> monikers;
  // No camera is plugged yet, so the category is empty: S_FALSE and no enumerator.
  EXPECT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Out(), 0), S_FALSE);  // none
  EXPECT_FALSE(monikers);

  Plug(kscamera::CreateVirtualCamera(), L"cam0");
  Ptr<IBaseFilter> camera = BindCamera(L"Zorcam Virtual Camera");
  ASSERT_TRUE(camera);
  Ptr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                             builder.OutVoid()),
            S_OK);
  Ptr<IAMStreamConfig> config;
  ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), IID_IAMStreamConfig,
                                   config.OutVoid()),
            S_OK);
  int count = 0;
  int size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  // Confirms that the stack VIDEO_STREAM_CONFIG_CAPS passed to GetStreamCaps below is exactly the
  // size the pin writes.
  EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  bool yuy2At640 = false;
  bool mjpg = false;
  int mjpgIndex = -1;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    // Each call hands back a media type that the caller frees with DeleteMediaType.
    ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
    const BITMAPINFOHEADER* bmi = dshow::BitmapHeader(*type);
    ASSERT_NE(bmi, nullptr);
    EXPECT_EQ(caps.InputSize.cx, bmi->biWidth);
    yuy2At640 = yuy2At640 || (type->subtype == MEDIASUBTYPE_YUY2 && bmi->biWidth == 640 && bmi->biHeight == 480);
    // Keeps the first MJPG index so the SetFormat checks below use a format the pin actually
    // offers.
    if (type->subtype == MEDIASUBTYPE_MJPG && mjpgIndex < 0) mjpgIndex = i;
    mjpg = mjpg || type->subtype == MEDIASUBTYPE_MJPG;
    DeleteMediaType(type);
  }
  EXPECT_TRUE(yuy2At640);
  EXPECT_TRUE(mjpg);
  AM_MEDIA_TYPE* none = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  // Index `count` is one past the end, so the pin answers S_FALSE instead of an error.
  EXPECT_EQ(config->GetStreamCaps(count, &none, reinterpret_cast<BYTE*>(&caps)), S_FALSE);

  // SetFormat makes that format the pin's only offer.
  AM_MEDIA_TYPE* chosen = nullptr;
  ASSERT_EQ(config->GetStreamCaps(mjpgIndex, &chosen, reinterpret_cast<BYTE*>(&caps)), S_OK);
  // 1250000 * 100 ns = 125 ms, i.e. 8 frames per second, an interval the GetFormat check must read
  // back exactly.
  reinterpret_cast<VIDEOINFOHEADER*>(chosen->pbFormat)->AvgTimePerFrame = 1250000;
  EXPECT_EQ(config->SetFormat(chosen), S_OK);
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(config->GetFormat(&current), S_OK);
  EXPECT_EQ(current->subtype, MEDIASUBTYPE_MJPG);
  EXPECT_EQ(dshow::FrameInterval(*current), 1250000);
  DeleteMediaType(current);
  // A width the pin never offered makes SetFormat refuse the type.
  reinterpret_cast<VIDEOINFOHEADER*>(chosen->pbFormat)->bmiHeader.biWidth = 333;  // no such size
  EXPECT_EQ(config->SetFormat(chosen), VFW_E_INVALIDMEDIATYPE);
  DeleteMediaType(chosen);
}

TEST_F(CameraGraphTest, PropertyInterfacesReachTheDevice) {
  Plug(kscamera::CreateVirtualCamera(), L"cam0");
  Ptr<IBaseFilter> camera = BindCamera(L"Zorcam Virtual Camera");
  ASSERT_TRUE(camera);
  Ptr<IAMVideoProcAmp> procAmp;
  ASSERT_EQ(camera->QueryInterface(IID_IAMVideoProcAmp, procAmp.OutVoid()), S_OK);
  LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
  ASSERT_EQ(procAmp->GetRange(VideoProcAmp_Brightness, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_LT(min, max);
  // Sets the top of the range in manual mode, then reads it back.
  ASSERT_EQ(procAmp->Set(VideoProcAmp_Brightness, max, VideoProcAmp_Flags_Manual), S_OK);
  LONG value = 0;
  LONG flags = 0;
  ASSERT_EQ(procAmp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, max);
  // A second filter bound from the same camera sees the same device.
  Ptr<IBaseFilter> again = BindCamera(L"Zorcam Virtual Camera");
  Ptr<IAMVideoProcAmp> procAmp2;
  ASSERT_EQ(again->QueryInterface(IID_IAMVideoProcAmp, procAmp2.OutVoid()), S_OK);
  ASSERT_EQ(procAmp2->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, max);

  Ptr<IKsTopologyInfo> topology;
  ASSERT_EQ(camera->QueryInterface(IID_IKsTopologyInfo, topology.OutVoid()), S_OK);
  DWORD nodes = 0;
  ASSERT_EQ(topology->get_NumNodes(&nodes), S_OK);
  // Two nodes: node 0 is the camera terminal serving ICameraControl, and node 1 serves
  // IVideoProcAmp.
  ASSERT_EQ(nodes, 2u);
  GUID type;
  ASSERT_EQ(topology->get_NodeType(0, &type), S_OK);
  EXPECT_EQ(type, KSNODETYPE_VIDEO_CAMERA_TERMINAL);
  Ptr<ICameraControl> cameraControl;
  ASSERT_EQ(topology->CreateNodeInstance(0, IID_ICameraControl, cameraControl.OutVoid()), S_OK);
  // Asking a node for the other node's interface fails with E_NOINTERFACE, and an out-of-range
  // node index such as 7 fails with E_INVALIDARG.
  EXPECT_EQ(topology->CreateNodeInstance(0, IID_IVideoProcAmp, cameraControl.OutVoid()), E_NOINTERFACE);
  EXPECT_EQ(topology->CreateNodeInstance(7, IID_ICameraControl, cameraControl.OutVoid()), E_INVALIDARG);
  // Requested again so the focus calls below use a pointer from a successful call.
  ASSERT_EQ(topology->CreateNodeInstance(0, IID_ICameraControl, cameraControl.OutVoid()), S_OK);
  ASSERT_EQ(cameraControl->put_Focus(1, CameraControl_Flags_Manual), S_OK);
  ASSERT_EQ(cameraControl->get_Focus(&value, &flags), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(flags, CameraControl_Flags_Manual);
  // Switching to auto mode must show in the flags read back.
  ASSERT_EQ(cameraControl->put_Focus(1, CameraControl_Flags_Auto), S_OK);
  ASSERT_EQ(cameraControl->get_Focus(&value, &flags), S_OK);
  EXPECT_EQ(flags, CameraControl_Flags_Auto);

  Ptr<IVideoProcAmp> nodeProcAmp;
  ASSERT_EQ(topology->CreateNodeInstance(1, IID_IVideoProcAmp, nodeProcAmp.OutVoid()), S_OK);
  ASSERT_EQ(nodeProcAmp->put_PowerlineFrequency(2, 2), S_OK);
  ASSERT_EQ(nodeProcAmp->get_PowerlineFrequency(&value, &flags), S_OK);
  EXPECT_EQ(value, 2);
  ASSERT_EQ(nodeProcAmp->getRange_PowerlineFrequency(&min, &max, &step, &def, &caps), S_OK);
  // The reported range must include both 1 and the 2 just set.
  EXPECT_LE(min, 1);
  EXPECT_GE(max, 2);

  // The night-mode request, with the 40-byte buffers the program sends.
  Ptr<IKsControl> ks;
  ASSERT_EQ(camera->QueryInterface(IID_IKsControl, ks.OutVoid()), S_OK);
  // KSPROPERTY_CAMERACONTROL_S plus one ULONG; the static_assert pins the total at 40 bytes.
  struct Padded {
    KSPROPERTY_CAMERACONTROL_S s;
    ULONG pad;
  };
  static_assert(sizeof(Padded) == 40);
  // Fields in order: the property (set, id, SET flag), then Value 1, Flags 0, Capabilities 0, and
  // pad 0.
  Padded property{{{PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY,
                    KSPROPERTY_TYPE_SET},
                   1, 0, 0},
                  0};
  Padded data = property;
  ULONG returned = 0;
  ASSERT_EQ(ks->KsProperty(&property.s.Property, sizeof property, &data, sizeof data, &returned), S_OK);
  // The same request turned into a GET. `reply` starts zeroed, so Value 1 can only come from the
  // device.
  property.s.Property.Flags = KSPROPERTY_TYPE_GET;
  Padded reply{};
  ASSERT_EQ(ks->KsProperty(&property.s.Property, sizeof property, &reply, sizeof reply, &returned), S_OK);
  EXPECT_EQ(reply.s.Value, 1);
  // A request for the null property set must fail (a negative HRESULT).
  KSPROPERTY unknown{GUID_NULL, 0, KSPROPERTY_TYPE_GET};
  EXPECT_LT(ks->KsProperty(&unknown, sizeof unknown, &reply, sizeof reply, &returned), 0);
}

// The grabber's latest frame has passed the driver and the effects (mirror
// on: the bright half moves to the right), for YUY2 and MJPG cameras. The
// driver lends the frames of the first camera, so each case has its own.
struct PreviewCase {
  GUID subtype;
  CLSID decoder;
  const wchar_t* name;
};

// Runs the fixture once per PreviewCase.
class PreviewEffectsTest : public CameraGraphTest, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(PreviewEffectsTest, PreviewGraphShowsFramesWithTheEffects) {
  const PreviewCase& c = GetParam();
  // The case name is also the camera's friendly name, which BuildPreview looks up.
  Plug(std::make_unique<HalvesSource>(c.subtype, c.name), L"cam0");
  StartEffects();
  // The hook runs before the graph is built, so the first frames must pass through unchanged.
  ASSERT_EQ(manager_->Start(), S_OK);  // the hook runs, no effect on yet
  BuildPreview(c.name, c.decoder);
  ASSERT_EQ(control_->Run(), S_OK);
  auto untouched = [](const std::vector<BYTE>& f) {
    int l = 0, r = 0;
    QuarterMeans(f, &l, &r);
    return l > 200 && r < 50;
  };
  auto mirrored = [](const std::vector<BYTE>& f) {
    int l = 0, r = 0;
    QuarterMeans(f, &l, &r);
    return l < 50 && r > 200;
  };
  EXPECT_TRUE(WaitForFrame(untouched));
  // Turns the mirror on mid-stream. WaitForFrame then polls for up to 5 s, since frames already in
  // flight may still be unmirrored.
  ASSERT_EQ(manager_->SetEffect(1, 1, 0, 0), S_OK);
  EXPECT_TRUE(WaitForFrame(mirrored));
  EXPECT_EQ(control_->Stop(), S_OK);
}

// Each subtype gets a decoder that accepts it: the AVI decompressor for YUY2 and the MJPEG
// decompressor for MJPG.
INSTANTIATE_TEST_SUITE_P(Formats, PreviewEffectsTest,
                         ::testing::Values(PreviewCase{MEDIASUBTYPE_YUY2, CLSID_AVIDec, L"Halves YUY2"},
                                           PreviewCase{MEDIASUBTYPE_MJPG, CLSID_MjpegDec, L"Halves MJPG"}));

TEST_F(CameraGraphTest, UnpluggedCameraPostsDeviceLostAndTheGraphStops) {
  const std::wstring id = Plug(std::make_unique<HalvesSource>(MEDIASUBTYPE_YUY2, L"Halves YUY2"), L"cam0");
  BuildPreview(L"Halves YUY2", CLSID_AVIDec);
  ASSERT_EQ(control_->Run(), S_OK);
  // Any full-size frame proves the graph is streaming before the camera is pulled.
  ASSERT_TRUE(WaitForFrame([](const std::vector<BYTE>&) { return true; }));
  ASSERT_EQ(kscamera::UnplugCamera(id, true), STATUS_SUCCESS);
  LONG code = 0;
  LONG_PTR p1 = 0;
  // Starts at -1 so the check against 0 proves GetEvent wrote it.
  LONG_PTR p2 = -1;
  HRESULT hr = S_OK;
  // Skips other events. Each wait lasts up to 5000 ms, and a timeout ends the loop with a failing
  // hr.
  do {
    hr = events_->GetEvent(&code, &p1, &p2, 5000);
  } while (hr == S_OK && code != EC_DEVICE_LOST);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(code, EC_DEVICE_LOST);
  EXPECT_EQ(p2, 0);
  EXPECT_EQ(control_->Stop(), S_OK);
  // The last frame stays available for a photo.
  LONG size = 0;
  // With a null buffer this only asks for the size, which succeeds while a frame is buffered.
  EXPECT_EQ(grabber_->GetCurrentBuffer(&size, nullptr), S_OK);
}

// ControlStream with start = stop = MAX_TIME cancels both schedules: frames
// flow. A stop scheduled for now ends the capture stream with
// EC_STREAM_CONTROL_STOPPED carrying the stop cookie.
TEST_F(CameraGraphTest, ControlStreamSchedulesTheCaptureStream) {
  Plug(std::make_unique<HalvesSource>(MEDIASUBTYPE_YUY2, L"Halves YUY2"), L"cam0");
  // Capture route: no tee, so every frame the camera sends reaches the grabber.
  BuildPreview(L"Halves YUY2", CLSID_AVIDec, true);
  CountingCallback callback;
  // The second argument 1 selects BufferCB, so CountingCallback sees a copy of each frame.
  ASSERT_EQ(grabber_->SetCallback(&callback, 1), S_OK);
  REFERENCE_TIME never = MAX_TIME;
  // Cookies 1 and 2 belong to the start and stop schedules.
  ASSERT_EQ(builder_->ControlStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera_.Get(), &never, &never, 1, 2),
            S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  auto calls = [&callback] {
    std::lock_guard<std::mutex> guard(callback.lock);
    return callback.calls;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (calls() < 3 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(calls(), 3);

  // A null stop time schedules the stop for now, with cookie 7; that cookie must come back in the
  // event.
  ASSERT_EQ(builder_->ControlStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera_.Get(), &never, nullptr, 1, 7),
            S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  HRESULT hr = S_OK;
  do {
    hr = events_->GetEvent(&code, &p1, &p2, 5000);
  } while (hr == S_OK && code != EC_STREAM_CONTROL_STOPPED);
  ASSERT_EQ(hr, S_OK);
  // The event's second parameter carries the stop cookie, 7.
  EXPECT_EQ(p2, 7);
  // Nothing more arrives once the stop has been signalled.
  const int stopped = calls();
  kscamera::CameraStats stats{};
  ASSERT_TRUE(kscamera::QueryCameraStats(L"cam0", &stats));
  // Waits for at least five more delivered frames, allowing up to 5 s past the earlier deadline.
  // An unchanged call count then shows the capture stream stopped, not that the camera went quiet.
  const ULONGLONG delivered = stats.framesDelivered;
  while (stats.framesDelivered < delivered + 5 && std::chrono::steady_clock::now() < end + std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(kscamera::QueryCameraStats(L"cam0", &stats));
  }
  EXPECT_GE(stats.framesDelivered, delivered + 5);
  EXPECT_EQ(calls(), stopped);
  EXPECT_EQ(control_->Stop(), S_OK);
  grabber_->SetCallback(nullptr, 1);
}

TEST_F(CameraGraphTest, CorruptMjpegFramesAreDroppedAndTheGoodOnesShown) {
  Plug(std::make_unique<HalvesSource>(MEDIASUBTYPE_MJPG, L"Broken MJPG", true), L"cam0");
  BuildPreview(L"Broken MJPG", CLSID_MjpegDec, true);
  CountingCallback callback;
  ASSERT_EQ(grabber_->SetCallback(&callback, 1), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  kscamera::CameraStats stats{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(kscamera::QueryCameraStats(L"cam0", &stats));
  } while (stats.framesDelivered < 15 && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(control_->Stop(), S_OK);
  ASSERT_TRUE(kscamera::QueryCameraStats(L"cam0", &stats));
  ASSERT_GE(stats.framesDelivered, 15u);
  std::lock_guard<std::mutex> guard(callback.lock);
  EXPECT_GT(callback.calls, 0);
  // good == calls means every buffer the grabber received still showed the intact halves.
  EXPECT_EQ(callback.good, callback.calls);  // only whole pictures got through
  // Two of every three frames the camera makes are broken (the camera skips
  // a frame when no read waits, so the delivered mix is not exactly that).
  EXPECT_LT(static_cast<ULONGLONG>(callback.calls), stats.framesDelivered);
  grabber_->SetCallback(nullptr, 1);
}

}  // namespace
