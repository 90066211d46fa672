// libFuzzer target: arbitrary GET output lengths and arbitrary PUT buffers
// and lengths sent to the NBEffect driver while a camera streams through it.
// Built with AddressSanitizer: any write outside a buffer (the request's
// system buffer, the camera's frame buffer, the queue entries) stops the run.
//
// No clock and no thread of the camera's: the camera answers each read in the
// call that sends it, and the input says when the camera application sends a
// read (so when a frame arrives). The driver pairs frames and requests in the
// calling context, so an input runs on this one thread, the same way each
// time, at thousands of inputs a second.
// Every request is asynchronous; at the end of an input the hook is ended,
// everything still outstanding is cancelled, and every request must come back.
//
// Input: a sequence of operations, each one byte of kind followed by its
// arguments (missing bytes read as zero):
//   kind % 6 == 0  GET, 2 bytes output length
//   kind % 6 == 1  PUT, 2 bytes length, then that many bytes (header + frame),
//                  then 1 byte output length
//   kind % 6 == 2  IOCTL_HOOK_END
//   kind % 6 == 3  IOCTL_HOOK_START
//   kind % 6 == 4  another control code, 1 byte function
//   kind % 6 == 5  the camera application sends one read (a frame arrives)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "kscamera/camera.h"
#include "kscamera/camera_app.h"
#include "nbdriver/install.h"
#include "ntkernel/verifier.h"
#include "shared/nbhook.h"
#include "win32/devio.h"
#include "win32/sync.h"

namespace {

// Frames of 32 x 16 YUY2: 1,024 bytes.
const kscamera::VideoFormat kFormat{MEDIASUBTYPE_YUY2, 32, 16, 333333};
// More reads than the driver holds waiting (30), so the trim is reached.
constexpr size_t kMaxReads = 40;

class TinySource : public kscamera::FrameSource {
 public:
  std::wstring FriendlyName() const override { return L"Fuzz Camera"; }
  std::vector<kscamera::VideoFormat> Formats() const override { return {kFormat}; }
  std::vector<REFERENCE_TIME> Intervals() const override { return {333333}; }
  bool ControlRangeOf(ULONG, kscamera::ControlRange*) const override { return false; }
  void SetControls(const kscamera::PictureControls&) override {}
  ULONG Produce(const kscamera::VideoFormat&, ULONGLONG frame, BYTE* buffer, ULONG capacity) override {
    const ULONG length = 32 * 16 * 2;
    if (capacity < length) return 0;
    std::memset(buffer, static_cast<int>(frame), length);
    return length;
  }
};

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "hook_fuzz: %s (error %u)\n", what, static_cast<unsigned>(GetLastError()));
  std::abort();
}

// One asynchronous request with its buffers, kept until it has come back.
struct Request {
  std::vector<BYTE> in;
  std::vector<BYTE> out;
  KSSTREAM_HEADER header{};  // camera reads
  OVERLAPPED overlapped{};
  bool read = false;
  Request() { overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Request() { CloseHandle(overlapped.hEvent); }
};

struct Rig {
  kscamera::CameraApp camera;
  HANDLE hook = INVALID_HANDLE_VALUE;
  ULONG frameBytes = 0;
  std::list<std::unique_ptr<Request>> outstanding;
  size_t reads = 0;
};

Rig* g_rig = nullptr;

// Checks a request that came back.
void Finished(Request& r) {
  HANDLE handle = r.read ? g_rig->camera.Handle() : g_rig->hook;
  DWORD bytes = 0;
  const BOOL ok = GetOverlappedResult(handle, &r.overlapped, &bytes, FALSE);
  if (r.read) {
    --g_rig->reads;
    if (ok && r.header.DataUsed > r.header.FrameExtent) Die("a camera read came back with more bytes than its buffer");
  } else if (ok && bytes > r.out.size()) {
    Die("a reply claims more bytes than its buffer holds");
  }
}

// Takes every request that has come back, without waiting.
void Reap() {
  for (auto it = g_rig->outstanding.begin(); it != g_rig->outstanding.end();) {
    if (WaitForSingleObject((*it)->overlapped.hEvent, 0) == WAIT_OBJECT_0) {
      Finished(**it);
      it = g_rig->outstanding.erase(it);
    } else {
      ++it;
    }
  }
}

void Issue(std::unique_ptr<Request> r, HANDLE handle, DWORD code) {
  BOOL done;
  if (r->read) {
    r->out.assign(g_rig->frameBytes, 0);
    r->header.Size = sizeof r->header;
    r->header.FrameExtent = g_rig->frameBytes;
    r->header.Data = r->out.data();
    done = DeviceIoControl(handle, IOCTL_KS_READ_STREAM, nullptr, 0, &r->header, sizeof r->header, nullptr,
                           &r->overlapped);
  } else {
    done = DeviceIoControl(handle, code, r->in.empty() ? nullptr : r->in.data(), static_cast<DWORD>(r->in.size()),
                           r->out.empty() ? nullptr : r->out.data(), static_cast<DWORD>(r->out.size()), nullptr,
                           &r->overlapped);
  }
  if (!done && GetLastError() != ERROR_IO_PENDING) {  // refused at once
    if (r->read) --g_rig->reads;
    return;
  }
  g_rig->outstanding.push_back(std::move(r));
}

void Control(DWORD code, std::vector<BYTE> in, DWORD outLength) {
  auto r = std::make_unique<Request>();
  r->in = std::move(in);
  r->out.assign(outLength, 0);
  Issue(std::move(r), g_rig->hook, code);
}

void Read() {
  if (g_rig->reads >= kMaxReads) return;
  ++g_rig->reads;
  auto r = std::make_unique<Request>();
  r->read = true;
  Issue(std::move(r), g_rig->camera.Handle(), 0);
}

uint32_t Take(const uint8_t*& data, size_t& size, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<uint32_t>(size > 0 ? *data : 0) << (8 * i);
    if (size > 0) ++data, --size;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_rig = new Rig;
  // A verifier report (double completion, a request left behind, ...) is a
  // fault like any other.
  ntkernel::SetVerifierHandler([](const ntkernel::VerifierReport& report) {
    std::fprintf(stderr, "hook_fuzz: kernel verifier: %s\n", report.ToString().c_str());
    std::abort();
  });
  if (nbdriver::InstallNBEffect() != STATUS_SUCCESS) Die("install");
  kscamera::CameraOptions options;
  options.instanceId = L"fuzzcam";
  options.answerInline = true;  // each read is answered in the call that sends it
  std::wstring id;
  if (kscamera::PlugCamera(std::make_unique<TinySource>(), options, &id) != STATUS_SUCCESS) Die("plug");
  KS_DATAFORMAT_VIDEOINFOHEADER chosen;
  if (!g_rig->camera.Open(L"Fuzz Camera") || !g_rig->camera.Negotiate(kFormat, &chosen)) Die("camera open");
  g_rig->frameBytes = g_rig->camera.FrameBytes();
  if (!g_rig->camera.SetState(KSSTATE_ACQUIRE) || !g_rig->camera.SetState(KSSTATE_PAUSE) ||
      !g_rig->camera.SetState(KSSTATE_RUN)) {
    Die("camera run");
  }
  g_rig->hook = CreateFileW(NBHOOK_USER_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (g_rig->hook == INVALID_HANDLE_VALUE) Die("open the control device");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Control(IOCTL_HOOK_START, {}, 0);
  const DWORD limit = g_rig->frameBytes + 2 * HOOK_HEADER_SIZE;
  for (int ops = 0; size > 0 && ops < 64; ++ops) {
    switch (Take(data, size, 1) % 6) {
      case 0:
        Control(IOCTL_HOOK_GET_FRAME, {}, Take(data, size, 2) % limit);
        break;
      case 1: {
        const uint32_t length = Take(data, size, 2) % limit;
        std::vector<BYTE> in(length);
        for (uint32_t i = 0; i < length; ++i) in[i] = static_cast<BYTE>(Take(data, size, 1));
        Control(IOCTL_HOOK_PUT_FRAME, std::move(in), Take(data, size, 1) % 64);
        break;
      }
      case 2:
        Control(IOCTL_HOOK_END, {}, 0);
        break;
      case 3:
        Control(IOCTL_HOOK_START, {}, 0);
        break;
      case 4:
        Control(CTL_CODE(0x0800, Take(data, size, 1), METHOD_BUFFERED, FILE_ANY_ACCESS),
                std::vector<BYTE>(HOOK_HEADER_SIZE), 64);
        break;
      default:
        Read();
        break;
    }
    Reap();
  }
  // The end releases every held frame; whatever is still pending (GETs
  // without a frame, reads not yet answered) is cancelled; everything must
  // come back before the next input.
  Control(IOCTL_HOOK_END, {}, 0);
  CancelIo(g_rig->hook);
  CancelIo(g_rig->camera.Handle());
  for (auto& r : g_rig->outstanding) {
    WaitForSingleObject(r->overlapped.hEvent, INFINITE);
    Finished(*r);
  }
  g_rig->outstanding.clear();
  if (g_rig->reads != 0) Die("a camera read was lost");
  return 0;
}
