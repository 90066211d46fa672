// Encoding and checked decoding of the service's messages. The reader never
// reads past the packet: every read checks the bytes left, and a message is
// refused at the first field that is out of range.
#include "devlink/wire.h"

#include <cstring>
#include <type_traits>

namespace devlink {
namespace {

// Device types this file accepts in a control code; IsServedControlCode compares the code's upper
// 16 bits against these two.
constexpr std::uint32_t kFileDeviceKs = 0x002F;  // kernel-streaming requests to cameras
constexpr std::uint32_t kFileDeviceHook = 0x0800;  // the frame hook's control device
// The kind byte after each length in a control request: kInline means the bytes travel in the
// message, kShared means a mapping id and offset travel instead.
constexpr std::uint8_t kInline = 0;
constexpr std::uint8_t kShared = 1;
// The only flag bit an Open may carry; ReadBody refuses any other bit.
constexpr std::uint32_t kOpenOverlapped = 0x1;

// Builds one message in little-endian order: a 12-byte header (size, type, a reserved zero, tag),
// then the fields in call order. Finish writes the size into the header last.
class Writer {
 public:
  explicit Writer(Type type, std::uint32_t tag) {
    // The placeholder keeps the first four bytes in place, so Finish can overwrite them without
    // moving the body.
    U32(0);  // size, filled in by Finish
    U16(static_cast<std::uint16_t>(type));
    U16(0);
    U32(tag);
  }
  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v) { Raw(v); }
  void U32(std::uint32_t v) { Raw(v); }
  void U64(std::uint64_t v) { Raw(v); }
  void I32(std::int32_t v) { Raw(static_cast<std::uint32_t>(v)); }
  void Bytes(const BYTE* data, std::size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
  // The count is 16 bits and each character goes out as a 4-byte code point, so "ab" takes 2 + 8 =
  // 10 bytes. Reader::String reads this same layout.
  void String(const std::wstring& text) {
    U16(static_cast<std::uint16_t>(text.size()));
    for (wchar_t c : text) U32(static_cast<std::uint32_t>(c));
  }
  void Range(const SharedRange& range) {
    U32(range.mapping);
    U64(range.offset);
  }
  // Field order must match Reader::Device exactly, because neither side writes field names.
  void Device(const DeviceEntry& d) {
    String(d.instanceId);
    String(d.friendlyName);
    String(d.deviceClass);
    String(d.path);
    U8(d.started ? 1 : 0);
  }
  // Stores the total length, header included, in bytes 0 to 3, low byte first: a 300-byte message
  // starts 2C 01 00 00. The buffer is moved out, so the Writer is spent afterwards.
  std::vector<BYTE> Finish() {
    const auto size = static_cast<std::uint32_t>(bytes_.size());
    for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<BYTE>(size >> (8 * i));
    return std::move(bytes_);
  }

 private:
  // Emits the least significant byte first, so U16(0x1234) appends 34 then 12.
  template <typename T>
  void Raw(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  std::vector<BYTE> bytes_;
};

// Reads fields front to back; the first failure sticks and names the field.
class Reader {
 public:
  // Keeps only a pointer to the packet, so the caller's buffer must outlive the Reader.
  Reader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Only the first failure is kept, so error() names the earliest bad field. Later reads see !ok()
  // and return zero or empty without advancing.
  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }
  std::size_t Left() const { return size_ - pos_; }

  std::uint8_t U8(const char* field) { return Raw<std::uint8_t>(field); }
  std::uint16_t U16(const char* field) { return Raw<std::uint16_t>(field); }
  std::uint32_t U32(const char* field) { return Raw<std::uint32_t>(field); }
  std::uint64_t U64(const char* field) { return Raw<std::uint64_t>(field); }
  std::int32_t I32(const char* field) { return static_cast<std::int32_t>(Raw<std::uint32_t>(field)); }
  // Any byte other than 0 or 1 is refused, so each flag has one encoding.
  bool Flag(const char* field) {
    std::uint8_t v = U8(field);
    if (v > 1) Fail(std::string(field) + ": not 0 or 1");
    return v == 1;
  }
  // The count is compared with the bytes left before any pointer arithmetic, so the copy always
  // ends inside the packet.
  std::vector<BYTE> Bytes(std::uint32_t count, const char* field) {
    if (!ok()) return {};
    if (count > Left()) {
      Fail(std::string(field) + ": runs past the message");
      return {};
    }
    std::vector<BYTE> out(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return out;
  }
  // A counted string of code points: no NUL, no surrogate, nothing past
  // U+10FFFF, at most kMaxStringChars (and at least `minChars`).
  std::wstring String(const char* field, std::uint32_t minChars = 0) {
    std::uint16_t count = U16(field);
    if (!ok()) return {};
    // Both bounds are checked before any character is read. A required field, such as a path with
    // minChars 5, refuses a shorter count here.
    if (count > kMaxStringChars || count < minChars) {
      Fail(std::string(field) + ": length out of range");
      return {};
    }
    // The whole length is checked up front: a count of 100 needs 400 bytes, and with fewer left
    // the string fails before reserving or reading.
    if (static_cast<std::size_t>(count) * 4 > Left()) {
      Fail(std::string(field) + ": runs past the message");
      return {};
    }
    std::wstring text;
    text.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
      std::uint32_t c = U32(field);
      // Zero, the surrogate block and anything past U+10FFFF are refused, so every decoded
      // character is a valid code point other than NUL.
      if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        Fail(std::string(field) + ": not a character");
        return {};
      }
      text.push_back(static_cast<wchar_t>(c));
    }
    return text;
  }
  // The length comes from the request, not from the wire. Zero length or an oversized length or
  // offset is refused here; whether the range fits its real mapping is left to
  // MappingTable::Resolve.
  SharedRange Range(std::uint32_t length, const char* field) {
    SharedRange range;
    range.mapping = U32(field);
    range.offset = U64(field);
    if (ok() && (length == 0 || length > kMaxMappingBytes || range.offset > kMaxMappingBytes))
      Fail(std::string(field) + ": shared range out of bounds");
    return range;
  }
  // The instance id and path must hold at least one character; the friendly name and device class
  // may be empty.
  DeviceEntry Device() {
    DeviceEntry d;
    d.instanceId = String("instance id", 1);
    d.friendlyName = String("friendly name");
    d.deviceClass = String("device class");
    d.path = String("path", 1);
    d.started = Flag("started");
    return d;
  }

 private:
  template <typename T>
  T Raw(const char* field) {
    // After a failure Raw returns 0 and leaves pos_ alone, so a chain of reads past the first
    // error does no harm.
    if (!ok()) return 0;
    if (sizeof(T) > Left()) {
      Fail(std::string(field) + ": message too short");
      return 0;
    }
    T v = 0;
    // Assembles the value low byte first, the mirror of Writer::Raw.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(data_[pos_ + i]) << (8 * i));
    pos_ += sizeof(T);
    return v;
  }

  const BYTE* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Requires the four-character prefix backslash, backslash, dot, backslash and at least one
// character after it, which is why an Open path needs at least 5 characters.
bool IsDevicePath(const std::wstring& path) { return path.size() > 4 && path.compare(0, 4, L"\\\\.\\") == 0; }

// Reads, in order: handle, code, input length, input kind, input payload, output length, output
// kind, output payload, frame flag and an optional frame range. This is the order Encode writes
// them.
Control ReadControl(Reader& r) {
  Control c;
  c.handle = r.U32("handle");
  c.code = r.U32("control code");
  // The code is checked before any payload is read, so a request with an unserved code fails
  // without reading its data.
  if (r.ok() && !IsServedControlCode(c.code)) r.Fail("control code: not served");
  c.inLength = r.U32("input length");
  std::uint8_t inKind = r.U8("input kind");
  // Stops here once a field has failed, so the zero that a failed kind read returns is never taken
  // as kInline.
  if (!r.ok()) return c;
  if (inKind == kShared) {
    c.inShared = r.Range(c.inLength, "input range");
  } else if (inKind == kInline) {
    if (c.inLength > kMaxInline) r.Fail("input length: too long to send inline");
    // Inline input is exactly inLength bytes following the kind byte.
    c.inData = r.Bytes(c.inLength, "input bytes");
  } else {
    r.Fail("input kind: unknown");
  }
  c.outLength = r.U32("output length");
  std::uint8_t outKind = r.U8("output kind");
  if (!r.ok()) return c;
  if (outKind == kShared) {
    c.outShared = r.Range(c.outLength, "output range");
  } else if (outKind == kInline) {
    if (c.outLength > kMaxInline) r.Fail("output length: too long to return inline");
    // Inline output carries starting bytes only for codes that IsMethodNeither accepts; for other
    // codes only the length is sent.
    if (IsMethodNeither(c.code)) c.outInit = r.Bytes(c.outLength, "output bytes");
  } else {
    r.Fail("output kind: unknown");
  }
  // For example, a kKsReadStream request with an inline output shorter than kStreamHeaderBytes is
  // refused here.
  if (r.ok() && c.code == kKsReadStream && (c.outShared || c.outLength < kStreamHeaderBytes)) {
    // The header holds the frame buffer's address: it must pass the service,
    // which points it into the client's shared memory.
    r.Fail("output: a read's stream header travels inline");
    return c;
  }
  // A frame range is checked only for its offset, because the message carries no frame length for
  // this range.
  if (r.Flag("frame given")) {
    if (c.code != kKsReadStream || c.outShared || c.outLength < kStreamHeaderBytes) {
      r.Fail("frame range: only for a read with its stream header inline");
      return c;
    }
    SharedRange range;
    range.mapping = r.U32("frame range");
    range.offset = r.U64("frame range");
    if (r.ok() && range.offset > kMaxMappingBytes) r.Fail("frame range: shared range out of bounds");
    c.frame = range;
  }
  return c;
}

// Each case reads its fields in the order Encode writes them. A type value outside these cases
// falls through to the unknown-type failure.
std::optional<Body> ReadBody(Type type, Reader& r) {
  switch (type) {
    case Type::kHello: {
      Hello m;
      m.version = r.U32("version");
      m.cameras = r.String("cameras");
      return m;
    }
    case Type::kOpen: {
      Open m;
      m.access = r.U32("access");
      std::uint32_t flags = r.U32("flags");
      // Any bit except kOpenOverlapped refuses the open, so a flag added on one side alone is
      // caught.
      if (r.ok() && (flags & ~kOpenOverlapped) != 0) r.Fail("flags: unknown bits");
      m.overlapped = (flags & kOpenOverlapped) != 0;
      m.path = r.String("path", 5);
      if (r.ok() && !IsDevicePath(m.path)) r.Fail("path: not a device path");
      return m;
    }
    case Type::kClose:
      return Close{r.U32("handle")};
    case Type::kControl:
      return ReadControl(r);
    case Type::kCancel:
      return Cancel{r.U32("handle")};
    case Type::kMap: {
      Map m;
      m.mapping = r.U32("mapping");
      m.size = r.U64("size");
      // A map of zero bytes or of more than kMaxMappingBytes is refused before anything is
      // registered.
      if (r.ok() && (m.size == 0 || m.size > kMaxMappingBytes)) r.Fail("size: out of range");
      return m;
    }
    case Type::kUnmap:
      return Unmap{r.U32("mapping")};
    case Type::kListDevices:
      return ListDevices{r.String("device class", 1)};
    case Type::kWatchDevices:
      return WatchDevices{r.Flag("on")};
    case Type::kWelcome: {
      Welcome m;
      m.version = r.U32("version");
      m.status = r.I32("status");
      m.cameras = r.String("cameras");
      return m;
    }
    case Type::kStatus: {
      Status m;
      m.status = r.I32("status");
      m.handle = r.U32("handle");
      return m;
    }
    case Type::kCompleted: {
      Completed m;
      m.status = r.I32("status");
      m.information = r.U64("information");
      std::uint32_t length = r.U32("output length");
      // The limit is checked before Bytes, so an oversized length is reported as too long rather
      // than as running past the message.
      if (r.ok() && length > kMaxInline) r.Fail("output length: too long");
      m.outData = r.Bytes(length, "output bytes");
      return m;
    }
    case Type::kDeviceList: {
      DeviceList m;
      std::uint32_t count = r.U32("device count");
      // The count is bounded before the loop, and the loop stops at the first bad entry instead of
      // adding empty ones.
      if (r.ok() && count > kMaxDevices) r.Fail("device count: too many");
      for (std::uint32_t i = 0; i < count && r.ok(); ++i) m.devices.push_back(r.Device());
      return m;
    }
    case Type::kDeviceNotice: {
      DeviceNotice m;
      m.arrived = r.Flag("arrived");
      m.device = r.Device();
      return m;
    }
    case Type::kError: {
      Error m;
      m.status = r.I32("status");
      m.text = r.String("text");
      return m;
    }
  }
  r.Fail("type: unknown");
  return std::nullopt;
}

// Types numbered below kWelcome go to the service and kWelcome and above go to clients; Decode
// depends on this numbering.
bool ForService(Type type) { return static_cast<std::uint16_t>(type) < static_cast<std::uint16_t>(Type::kWelcome); }

}  // namespace

// The device type is the code's upper 16 bits, so a code of 0x002F0010 has device type 0x002F and
// is served.
bool IsServedControlCode(std::uint32_t code) {
  const std::uint32_t deviceType = code >> 16;
  return deviceType == kFileDeviceKs || deviceType == kFileDeviceHook;
}

// Each branch writes fields in the exact order ReadBody reads them, so a layout change must be
// made in both places.
std::vector<BYTE> Encode(const Message& message) {
  return std::visit(
      [&](const auto& m) -> std::vector<BYTE> {
        using T = std::decay_t<decltype(m)>;
        auto start = [&](Type type) { return Writer(type, message.tag); };
        if constexpr (std::is_same_v<T, Hello>) {
          Writer w = start(Type::kHello);
          w.U32(m.version);
          w.String(m.cameras);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, Open>) {
          Writer w = start(Type::kOpen);
          w.U32(m.access);
          w.U32(m.overlapped ? kOpenOverlapped : 0);
          w.String(m.path);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, Close>) {
          Writer w = start(Type::kClose);
          w.U32(m.handle);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, Control>) {
          Writer w = start(Type::kControl);
          w.U32(m.handle);
          w.U32(m.code);
          w.U32(m.inLength);
          if (m.inShared) {
            w.U8(kShared);
            w.Range(*m.inShared);
          } else {
            w.U8(kInline);
            // The byte count comes from inData, while the decoder reads inLength bytes, so the two
            // must agree for the message to decode.
            w.Bytes(m.inData.data(), m.inData.size());
          }
          w.U32(m.outLength);
          if (m.outShared) {
            w.U8(kShared);
            w.Range(*m.outShared);
          } else {
            w.U8(kInline);
            // This mirrors ReadControl: starting output bytes are sent only for codes that
            // IsMethodNeither accepts.
            if (IsMethodNeither(m.code)) w.Bytes(m.outInit.data(), m.outInit.size());
          }
          w.U8(m.frame ? 1 : 0);
          // The flag byte always goes out, and the range follows only when a frame is given, as
          // ReadControl expects.
          if (m.frame) w.Range(*m.frame);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, Cancel>) {
          Writer w = start(Type::kCancel);
          w.U32(m.handle);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, Map>) {
          Writer w = start(Type::kMap);
          w.U32(m.mapping);
          w.U64(m.size);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, Unmap>) {
          Writer w = start(Type::kUnmap);
          w.U32(m.mapping);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, ListDevices>) {
          Writer w = start(Type::kListDevices);
          w.String(m.deviceClass);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, WatchDevices>) {
          Writer w = start(Type::kWatchDevices);
          w.U8(m.on ? 1 : 0);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, Welcome>) {
          Writer w = start(Type::kWelcome);
          w.U32(m.version);
          w.I32(m.status);
          w.String(m.cameras);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, Status>) {
          Writer w = start(Type::kStatus);
          w.I32(m.status);
          w.U32(m.handle);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, Completed>) {
          Writer w = start(Type::kCompleted);
          w.I32(m.status);
          w.U64(m.information);
          // The length is taken from outData, so the decoder's length field and its byte count
          // always agree.
          w.U32(static_cast<std::uint32_t>(m.outData.size()));
          w.Bytes(m.outData.data(), m.outData.size());
          return w.Finish();
        } else if constexpr (std::is_same_v<T, DeviceList>) {
          Writer w = start(Type::kDeviceList);
          w.U32(static_cast<std::uint32_t>(m.devices.size()));
          for (const DeviceEntry& d : m.devices) w.Device(d);
          return w.Finish();
        } else if constexpr (std::is_same_v<T, DeviceNotice>) {
          Writer w = start(Type::kDeviceNotice);
          w.U8(m.arrived ? 1 : 0);
          w.Device(m.device);
          return w.Finish();
        } else {
          static_assert(std::is_same_v<T, Error>);
          Writer w = start(Type::kError);
          w.I32(m.status);
          w.String(m.text);
          return w.Finish();
        }
      },
      message.body);
}

// Checks run in this order: size bounds, header fields, exact size match, the reserved zero,
// direction, then the body with no bytes left over. The first failure becomes result.error and no
// message is set.
DecodeResult Decode(const BYTE* data, std::size_t size, Direction direction) {
  DecodeResult result;
  if (size < kHeaderBytes) {
    result.error = "header: message too short";
    return result;
  }
  if (size > kMaxMessage) {
    result.error = "header: message too long";
    return result;
  }
  Reader r(data, size);
  std::uint32_t declared = r.U32("size");
  auto type = static_cast<Type>(r.U16("type"));
  std::uint16_t zero = r.U16("reserved");
  std::uint32_t tag = r.U32("tag");
  // The declared size must equal the buffer length exactly: a 20-byte buffer must declare 20.
  if (declared != size) {
    result.error = "header: size does not match the message";
    return result;
  }
  if (zero != 0) {
    result.error = "header: reserved field not zero";
    return result;
  }
  if (ForService(type) != (direction == Direction::kToService)) {
    // Also catches unknown types below kWelcome or above it.
    std::uint16_t raw = static_cast<std::uint16_t>(type);
    // These ranges only choose the error text; either way the message is refused.
    bool known = (raw >= 1 && raw <= 9) || (raw >= 64 && raw <= 69);
    result.error = known ? "type: not sent in this direction" : "type: unknown";
    return result;
  }
  std::optional<Body> body = ReadBody(type, r);
  // Every byte must be consumed, so a body with extra data after its last field is refused.
  if (r.ok() && r.Left() != 0) r.Fail("trailing bytes after the message");
  if (!r.ok() || !body) {
    result.error = r.ok() ? "type: unknown" : r.error();
    return result;
  }
  // The header's tag is carried along with the decoded body.
  result.message = Message{tag, std::move(*body)};
  return result;
}

// A duplicate id is refused and the existing mapping is kept. The table holds at most kMaxMappings
// entries.
NTSTATUS MappingTable::Add(std::uint32_t id, Mapping mapping) {
  if (mappings_.count(id) != 0) return STATUS_OBJECT_NAME_COLLISION;
  if (mappings_.size() >= kMaxMappings) return STATUS_INSUFFICIENT_RESOURCES;
  mappings_.emplace(id, mapping);
  return STATUS_SUCCESS;
}

// Returns the removed mapping to the caller, or nullopt for an unknown id.
std::optional<Mapping> MappingTable::Remove(std::uint32_t id) {
  auto it = mappings_.find(id);
  if (it == mappings_.end()) return std::nullopt;
  Mapping m = it->second;
  mappings_.erase(it);
  return m;
}

// Returns the address of length bytes starting at the offset, or nullptr for an unknown id or a
// range outside the mapping. For a 4096-byte mapping, offset 4000 with length 200 fails because
// 200 > 96.
BYTE* MappingTable::Resolve(const SharedRange& range, std::uint64_t length) const {
  auto it = mappings_.find(range.mapping);
  if (it == mappings_.end()) return nullptr;
  const Mapping& m = it->second;
  // offset + length may not wrap: both are bounded by kMaxMappingBytes, but
  // compare without adding anyway.
  if (range.offset > m.size || length > m.size - range.offset) return nullptr;
  return m.base + range.offset;
}

}  // namespace devlink
