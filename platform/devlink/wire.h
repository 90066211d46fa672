// The messages between a client process and the camera service over its Unix
// socket (SOCK_SEQPACKET: one message per packet). The client side of the
// Win32 device I/O layer sends requests; the service answers each with the
// request's tag and sends device notices unasked.
//
// A message is a 12-byte header (size of the whole message, type, a zero
// field, the tag) and a body of fixed-width little-endian integers and
// counted strings of UTF-32 code units. Request and output buffers travel
// inline up to kMaxInline bytes; larger ones (frames) live in the client's
// shared memory (a memfd mapped once per mapping, passed with kMap) and are
// named by mapping id, offset and length.
//
// Decode() checks every field that can be checked without the session's
// state: sizes, counts, string contents, flags, control codes, and that
// nothing is left over. The session (ClientTables) then checks what belongs
// to the client: its handles and its mappings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/types.h"

namespace devlink {

constexpr std::uint32_t kProtocolVersion = 1;
constexpr std::size_t kHeaderBytes = 12;
// Inline request and output bytes (property requests, small controls).
constexpr std::uint32_t kMaxInline = 64 * 1024;
// A whole message: the largest inline buffer plus room for the fields.
constexpr std::uint32_t kMaxMessage = kMaxInline + 4096;
constexpr std::uint32_t kMaxStringChars = 260;  // device paths, names, the camera switch
constexpr std::uint32_t kMaxDevices = 256;      // entries of one device list
constexpr std::uint32_t kMaxMappings = 64;      // shared-memory mappings per client
constexpr std::uint64_t kMaxMappingBytes = 256ull << 20;
constexpr std::uint32_t kMaxHandles = 1024;  // open device handles per client

enum class Type : std::uint16_t {
  // Client to service.
  kHello = 1,       // first message: version and the client's camera switch
  kOpen = 2,        // open a device by its user-mode path
  kClose = 3,       // close a handle (cleanup, then close)
  kControl = 4,     // a device-control request
  kCancel = 5,      // cancel every pending request of a handle
  kMap = 6,         // a shared-memory mapping (the memfd rides along)
  kUnmap = 7,       // forget a mapping
  kListDevices = 8,   // the devices of a class
  kWatchDevices = 9,  // arrival and removal notices on or off
  // Service to client.
  kWelcome = 64,   // answer to kHello
  kStatus = 65,    // the status of kOpen (with the handle), kClose, kCancel, kMap, kUnmap, kWatchDevices
  kCompleted = 66, // a control request finished
  kDeviceList = 67,
  kDeviceNotice = 68,  // a device arrived or went (tag 0)
  kError = 69,         // the request could not be taken; the text says why
};

// Where a request's buffer lies: inline in the message, or in the client's
// shared memory.
struct SharedRange {
  std::uint32_t mapping = 0;
  std::uint64_t offset = 0;
};

struct Hello {
  std::uint32_t version = kProtocolVersion;
  std::wstring cameras;  // the client's camera switch ("" when unset)
};
struct Open {
  std::uint32_t access = 0;
  bool overlapped = false;
  std::wstring path;  // "\\.\NAME"
};
struct Close {
  std::uint32_t handle = 0;
};
struct Control {
  std::uint32_t handle = 0;
  std::uint32_t code = 0;
  std::uint32_t inLength = 0;
  std::optional<SharedRange> inShared;  // else the bytes are in `inData`
  std::vector<BYTE> inData;
  std::uint32_t outLength = 0;
  std::optional<SharedRange> outShared;  // else the output comes back inline
  // For METHOD_NEITHER with an inline output: the output buffer's contents
  // as the caller left them (drivers read them, e.g. a read's stream
  // header); exactly outLength bytes.
  std::vector<BYTE> outInit;
  // For a kernel-streaming read: where the frame buffer the stream header
  // points at lies in the client's shared memory (the service points the
  // header there; FrameExtent bytes must fit).
  std::optional<SharedRange> frame;
};
struct Cancel {
  std::uint32_t handle = 0;
};
struct Map {
  std::uint32_t mapping = 0;
  std::uint64_t size = 0;
};
struct Unmap {
  std::uint32_t mapping = 0;
};
struct ListDevices {
  std::wstring deviceClass;
};
struct WatchDevices {
  bool on = false;
};
struct Welcome {
  std::uint32_t version = kProtocolVersion;
  NTSTATUS status = 0;
  std::wstring cameras;  // the service's camera switch
};
struct Status {
  NTSTATUS status = 0;
  std::uint32_t handle = 0;  // kOpen: the new handle; otherwise 0
};
struct Completed {
  NTSTATUS status = 0;
  std::uint64_t information = 0;
  std::vector<BYTE> outData;  // inline output (empty for a shared output)
};
struct DeviceEntry {
  std::wstring instanceId;
  std::wstring friendlyName;
  std::wstring deviceClass;
  std::wstring path;
  bool started = false;
};
struct DeviceList {
  std::vector<DeviceEntry> devices;
};
struct DeviceNotice {
  bool arrived = false;
  DeviceEntry device;
};
struct Error {
  NTSTATUS status = 0;
  std::wstring text;
};

using Body = std::variant<Hello, Open, Close, Control, Cancel, Map, Unmap, ListDevices, WatchDevices, Welcome, Status,
                          Completed, DeviceList, DeviceNotice, Error>;

struct Message {
  std::uint32_t tag = 0;  // chosen by the client; echoed in the answer
  Body body;
};

// The encoded form (header included).
std::vector<BYTE> Encode(const Message& message);

enum class Direction { kToService, kToClient };

struct DecodeResult {
  std::optional<Message> message;
  std::string error;  // why it was refused, when `message` is empty
};

// Decodes one whole packet. Refuses messages meant for the other direction.
DecodeResult Decode(const BYTE* data, std::size_t size, Direction direction);

// Control codes the service forwards: kernel-streaming requests to cameras
// and the frame hook's device. Any other device type is refused before it
// reaches a driver.
bool IsServedControlCode(std::uint32_t code);
constexpr std::uint32_t kKsReadStream = 0x002F4017u;  // IOCTL_KS_READ_STREAM
constexpr std::uint32_t kStreamHeaderBytes = 56;      // sizeof(KSSTREAM_HEADER)
constexpr bool IsMethodNeither(std::uint32_t code) { return (code & 3u) == 3u; }

// What one client owns in the service: its handles (numbers it cannot guess
// for another client, since every client has its own table) and its shared
// memory mappings. Not thread-safe; the session serialises access.
template <typename Object>
class HandleTable {
 public:
  // 0 when the client already holds kMaxHandles.
  std::uint32_t Insert(Object object) {
    if (objects_.size() >= kMaxHandles) return 0;
    std::uint32_t handle = next_;
    while (handle == 0 || objects_.count(handle) != 0) ++handle;
    next_ = handle + 1;
    objects_.emplace(handle, std::move(object));
    return handle;
  }
  Object* Find(std::uint32_t handle) {
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : &it->second;
  }
  std::optional<Object> Remove(std::uint32_t handle) {
    auto it = objects_.find(handle);
    if (it == objects_.end()) return std::nullopt;
    Object object = std::move(it->second);
    objects_.erase(it);
    return object;
  }
  std::map<std::uint32_t, Object>& All() { return objects_; }
  std::size_t Size() const { return objects_.size(); }

 private:
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, Object> objects_;
};

struct Mapping {
  BYTE* base = nullptr;
  std::uint64_t size = 0;
};

class MappingTable {
 public:
  // STATUS_OBJECT_NAME_COLLISION for an id in use, STATUS_INSUFFICIENT_RESOURCES
  // past kMaxMappings.
  NTSTATUS Add(std::uint32_t id, Mapping mapping);
  std::optional<Mapping> Remove(std::uint32_t id);
  // The bytes [offset, offset + length) of mapping `id`, or nullptr when the
  // mapping is unknown or the range does not lie wholly inside it.
  BYTE* Resolve(const SharedRange& range, std::uint64_t length) const;
  std::map<std::uint32_t, Mapping>& All() { return mappings_; }

 private:
  std::map<std::uint32_t, Mapping> mappings_;
};

}  // namespace devlink
