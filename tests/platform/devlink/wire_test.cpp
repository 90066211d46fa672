// The service's messages: every message survives a round trip, and every
// malformed or misdirected packet is refused with the field that is wrong.
#include "devlink/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace devlink {
namespace {

// Used both as the code of the read built by SharedRead and as a code that IsServedControlCode
// must accept.
constexpr std::uint32_t kKsRead = 0x002F4017u;   // kernel-streaming read
// SharedGet and SharedPut both carry this one code, so the two differ only in which side of the
// request lives in shared memory.
constexpr std::uint32_t kHookGet = 0x08004030u;  // frame hook GET

// One entry reused by the round trips, the truncations and the device notice; its last field is
// read back as `started` in the device list check.
DeviceEntry Camera() {
  return DeviceEntry{L"ZORCAM\\VIRTUAL\\0", L"Zorcam Virtual Camera", L"Camera", L"\\\\.\\ZORCAM\\VIRTUAL\\0", true};
}

// A kernel-streaming read: the stream header inline (its contents travel,
// drivers read them), the frame in shared memory.
Control SharedRead() {
  // The base read that the malformed cases reshape: outInit holds exactly kStreamHeaderBytes bytes
  // of 0xEE, so the round trip can compare them byte for byte, and the frame range points at
  // offset 4096 of mapping 3.
  Control c;
  c.handle = 7;
  c.code = kKsRead;
  c.outLength = kStreamHeaderBytes;
  c.outInit.assign(kStreamHeaderBytes, 0xEE);
  c.frame = SharedRange{3, 4096};
  return c;
}

// A frame hook GET: a small input inline, the frame comes back in shared memory.
Control SharedGet() {
  // The base request of the `control` helper below: each malformed case changes one field of it,
  // so the refusal names that field. Output is shared (mapping 1, offset 64), so its 614436 bytes
  // do not travel in the packet.
  Control c;
  c.handle = 2;
  c.code = kHookGet;
  c.inLength = 4;
  c.inData = {1, 2, 3, 4};
  c.outLength = 614436;
  c.outShared = SharedRange{1, 64};
  return c;
}

// The mirror of SharedGet: 614436 input bytes come from offset 0 of mapping 1, nothing inline goes
// in, and 36 output bytes come back inline with no outInit.
Control SharedPut() {
  Control c;
  c.handle = 2;
  c.code = kHookGet;
  c.inLength = 614436;
  c.inShared = SharedRange{1, 0};
  c.outLength = 36;
  return c;
}

std::vector<BYTE> Enc(std::uint32_t tag, Body body) { return Encode(Message{tag, std::move(body)}); }

DecodeResult Dec(const std::vector<BYTE>& bytes, Direction direction) {
  return Decode(bytes.data(), bytes.size(), direction);
}

// Little-endian field writes into an encoded message, to make it malformed.
void Put32(std::vector<BYTE>* bytes, std::size_t at, std::uint32_t v) {
  // Writes v low byte first into the four bytes from `at`, e.g. 0x01020304 at 0 gives 04 03 02 01;
  // `bytes` must already hold at least at + 4 bytes, since operator[] does not grow it.
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// `check` reads the decoded body with std::get, which throws on the wrong alternative; the loop
// asserts the variant index first so a wrong type fails as an assertion instead.
struct RoundTrip {
  const char* name;
  Direction direction;
  Body body;
  std::function<void(const Body&)> check;
};

TEST(WireTest, EveryMessageSurvivesARoundTrip) {
  const RoundTrip cases[] = {
      {"hello", Direction::kToService, Hello{kProtocolVersion, L"virtual,v4l2"},
       [](const Body& b) { EXPECT_EQ(std::get<Hello>(b).cameras, L"virtual,v4l2"); }},
      {"open", Direction::kToService, Open{0x80000000u, true, L"\\\\.\\NBeffect"},
       [](const Body& b) {
         const auto& m = std::get<Open>(b);
         EXPECT_EQ(m.access, 0x80000000u);
         EXPECT_TRUE(m.overlapped);
         EXPECT_EQ(m.path, L"\\\\.\\NBeffect");
       }},
      {"close", Direction::kToService, Close{9}, [](const Body& b) { EXPECT_EQ(std::get<Close>(b).handle, 9u); }},
      {"read: header inline, frame shared", Direction::kToService, SharedRead(),
       [](const Body& b) {
         const auto& m = std::get<Control>(b);
         EXPECT_EQ(m.handle, 7u);
         EXPECT_EQ(m.code, kKsRead);
         EXPECT_FALSE(m.inShared);
         EXPECT_TRUE(m.inData.empty());
         EXPECT_EQ(m.outLength, kStreamHeaderBytes);
         EXPECT_FALSE(m.outShared);
         EXPECT_EQ(m.outInit, std::vector<BYTE>(kStreamHeaderBytes, 0xEE));
         ASSERT_TRUE(m.frame);
         EXPECT_EQ(m.frame->mapping, 3u);
         EXPECT_EQ(m.frame->offset, 4096u);
       }},
      {"control, inline in, shared out", Direction::kToService, SharedGet(),
       [](const Body& b) {
         const auto& m = std::get<Control>(b);
         EXPECT_EQ(m.inData, (std::vector<BYTE>{1, 2, 3, 4}));
         EXPECT_EQ(m.outLength, 614436u);
         ASSERT_TRUE(m.outShared);
         EXPECT_EQ(m.outShared->mapping, 1u);
         EXPECT_EQ(m.outShared->offset, 64u);
         EXPECT_TRUE(m.outInit.empty());  // buffered output: nothing travels in
         EXPECT_FALSE(m.frame);
       }},
      {"control, shared in, inline out", Direction::kToService, SharedPut(),
       [](const Body& b) {
         const auto& m = std::get<Control>(b);
         ASSERT_TRUE(m.inShared);
         EXPECT_EQ(m.inShared->mapping, 1u);
         EXPECT_EQ(m.inLength, 614436u);
         EXPECT_TRUE(m.inData.empty());
         EXPECT_FALSE(m.outShared);
         EXPECT_EQ(m.outLength, 36u);
       }},
      {"cancel", Direction::kToService, Cancel{4}, [](const Body& b) { EXPECT_EQ(std::get<Cancel>(b).handle, 4u); }},
      {"map", Direction::kToService, Map{5, 1 << 20},
       [](const Body& b) {
         EXPECT_EQ(std::get<Map>(b).mapping, 5u);
         EXPECT_EQ(std::get<Map>(b).size, 1u << 20);
       }},
      {"unmap", Direction::kToService, Unmap{5}, [](const Body& b) { EXPECT_EQ(std::get<Unmap>(b).mapping, 5u); }},
      {"list", Direction::kToService, ListDevices{L"Camera"},
       [](const Body& b) { EXPECT_EQ(std::get<ListDevices>(b).deviceClass, L"Camera"); }},
      {"watch", Direction::kToService, WatchDevices{true},
       [](const Body& b) { EXPECT_TRUE(std::get<WatchDevices>(b).on); }},
      {"welcome", Direction::kToClient, Welcome{kProtocolVersion, static_cast<NTSTATUS>(0xC0000022u), L"virtual"},
       [](const Body& b) {
         EXPECT_EQ(std::get<Welcome>(b).status, static_cast<NTSTATUS>(0xC0000022u));
         EXPECT_EQ(std::get<Welcome>(b).cameras, L"virtual");
       }},
      {"status", Direction::kToClient, Status{0, 12}, [](const Body& b) { EXPECT_EQ(std::get<Status>(b).handle, 12u); }},
      {"completed", Direction::kToClient, Completed{0x103, 0x1234567890ull, {9, 8, 7}},
       [](const Body& b) {
         const auto& m = std::get<Completed>(b);
         EXPECT_EQ(m.status, 0x103);
         EXPECT_EQ(m.information, 0x1234567890ull);
         EXPECT_EQ(m.outData, (std::vector<BYTE>{9, 8, 7}));
       }},
      {"device list", Direction::kToClient, DeviceList{{Camera(), Camera()}},
       [](const Body& b) {
         const auto& m = std::get<DeviceList>(b);
         ASSERT_EQ(m.devices.size(), 2u);
         EXPECT_EQ(m.devices[1].friendlyName, L"Zorcam Virtual Camera");
         EXPECT_EQ(m.devices[1].path, L"\\\\.\\ZORCAM\\VIRTUAL\\0");
         EXPECT_TRUE(m.devices[1].started);
       }},
      {"device notice", Direction::kToClient, DeviceNotice{false, Camera()},
       [](const Body& b) {
         EXPECT_FALSE(std::get<DeviceNotice>(b).arrived);
         EXPECT_EQ(std::get<DeviceNotice>(b).device.instanceId, L"ZORCAM\\VIRTUAL\\0");
       }},
      {"error", Direction::kToClient, Error{static_cast<NTSTATUS>(0xC0000008u), L"no such handle \u00e9\U0001F4F7"},
       [](const Body& b) { EXPECT_EQ(std::get<Error>(b).text, L"no such handle \u00e9\U0001F4F7"); }},
  };
  // Every case uses the same tag, whose four bytes all differ, so a tag written in the wrong byte
  // order would not come back equal.
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> bytes = Enc(0xA1B2C3D4u, c.body);
    // A message must fit kMaxMessage, the size of the buffer RawClient receives into, or it could
    // not cross the socket in one packet.
    ASSERT_LE(bytes.size(), kMaxMessage);
    DecodeResult r = Dec(bytes, c.direction);
    ASSERT_TRUE(r.message) << r.error;
    EXPECT_EQ(r.message->tag, 0xA1B2C3D4u);
    // Matching the index before calling `check` keeps its std::get from throwing.
    ASSERT_EQ(r.message->body.index(), c.body.index());
    c.check(r.message->body);
    // A message is only taken in the direction it is meant for.
    Direction other = c.direction == Direction::kToService ? Direction::kToClient : Direction::kToService;
    // The same bytes decoded as if travelling the other way must be refused by type alone, since
    // every case's body is valid in its own direction.
    DecodeResult wrong = Dec(bytes, other);
    EXPECT_FALSE(wrong.message);
    EXPECT_EQ(wrong.error, "type: not sent in this direction");
  }
}

// Every proper prefix of a valid message, with its size field fixed to match,
// is refused: the decoder never reads past the packet.
TEST(WireTest, EveryTruncationIsRefused) {
  const std::vector<std::pair<Body, Direction>> messages = {
      {SharedRead(), Direction::kToService},
      {SharedGet(), Direction::kToService},
      {Open{0, false, L"\\\\.\\NBeffect"}, Direction::kToService},
      {DeviceList{{Camera()}}, Direction::kToClient},
      {Completed{0, 3, {1, 2, 3}}, Direction::kToClient},
  };
  for (const auto& [body, direction] : messages) {
    std::vector<BYTE> full = Enc(1, body);
    // n runs from 0 to size - 1, so the empty packet and every shorter prefix are tried.
    for (std::size_t n = 0; n < full.size(); ++n) {
      std::vector<BYTE> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      // Prefixes of 4 bytes or more get their size field set to n, so the size check passes and
      // the refusal has to come from a field running out, e.g. for a 40-byte message cut at 20 the
      // field becomes 20. Shorter prefixes cannot hold the field.
      if (n >= 4) Put32(&cut, 0, static_cast<std::uint32_t>(n));
      DecodeResult r = Dec(cut, direction);
      EXPECT_FALSE(r.message) << "prefix of " << n << " bytes of " << full.size() << " was taken";
      // A refusal always carries a reason, even for the empty prefix.
      EXPECT_FALSE(r.error.empty());
    }
  }
}

struct Refusal {
  const char* name;
  Direction direction;
  std::function<std::vector<BYTE>()> make;
  // Compared as a prefix only, so the decoder may add detail after it.
  const char* error;  // the start of the reason given
};

TEST(WireTest, MalformedMessagesAreRefusedWithTheReason) {
  // Builds a 12-byte zero header with the type at byte 4, a 16-bit little-endian count, then each
  // character as four bytes, and patches the size field. The count is separate from the characters
  // so a case can lie about it: {'a'} with count 2 holds one character of two claimed. E.g. one
  // character gives 12 + 2 + 4 = 18 bytes.
  auto withString = [](Type type, std::vector<std::uint32_t> chars, std::size_t count) {
    // A message whose only field is one counted string (ListDevices).
    std::vector<BYTE> b(12, 0);
    b[4] = static_cast<BYTE>(type);
    b.push_back(static_cast<BYTE>(count));
    b.push_back(static_cast<BYTE>(count >> 8));
    for (std::uint32_t c : chars)
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(c >> (8 * i)));
    Put32(&b, 0, static_cast<std::uint32_t>(b.size()));
    return b;
  };
  // Encodes SharedGet after `change` has altered it, so each control case names just the field it
  // breaks.
  auto control = [](std::function<void(Control&)> change) {
    Control c = SharedGet();
    change(c);
    return Enc(1, c);
  };
  const Refusal cases[] = {
      {"empty packet", Direction::kToService, [] { return std::vector<BYTE>{}; }, "header: message too short"},
      {"size field larger than the packet", Direction::kToService,
       [] {
         auto b = Enc(1, Close{1});
         // One more than the packet really holds; the body itself stays a valid Close.
         Put32(&b, 0, static_cast<std::uint32_t>(b.size() + 1));
         return b;
       },
       "header: size does not match"},
      {"packet longer than any message", Direction::kToService,
       [] {
         // All zeros, so the size field reads 0 and would not match either; the expected reason
         // shows length is checked before the size field.
         std::vector<BYTE> b(kMaxMessage + 1, 0);
         return b;
       },
       "header: message too long"},
      {"reserved field set", Direction::kToService,
       [] {
         auto b = Enc(1, Close{1});
         // Byte 6 of the header must be zero; only that byte differs from a valid Close.
         b[6] = 1;
         return b;
       },
       "header: reserved field not zero"},
      {"unknown type", Direction::kToService,
       [] {
         auto b = Enc(1, Close{1});
         // Byte 4 is the type, as withString also places it; 40 is not among the known types.
         b[4] = 40;
         return b;
       },
       "type: unknown"},
      {"type zero", Direction::kToService,
       [] {
         auto b = Enc(1, Close{1});
         b[4] = 0;
         return b;
       },
       "type: unknown"},
      {"unknown type beyond the answers", Direction::kToClient,
       [] {
         auto b = Enc(1, Status{0, 0});
         // Tried toward the client, so an unknown type is refused in that direction too and not
         // only as misdirected.
         b[4] = 200;
         return b;
       },
       "type: unknown"},
      {"trailing bytes", Direction::kToService,
       [] {
         auto b = Enc(1, Close{1});
         // The size field is raised with the extra byte so only the trailing-bytes check can fail.
         b.push_back(0);
         Put32(&b, 0, static_cast<std::uint32_t>(b.size()));
         return b;
       },
       "trailing bytes"},
      {"string with a NUL", Direction::kToService, [&] { return withString(Type::kListDevices, {'C', 0, 'm'}, 3); },
       "device class: not a character"},
      {"string with a surrogate", Direction::kToService,
       [&] { return withString(Type::kListDevices, {'C', 0xD800}, 2); }, "device class: not a character"},
      {"string past U+10FFFF", Direction::kToService,
       [&] { return withString(Type::kListDevices, {0x110000}, 1); }, "device class: not a character"},
      {"string longer than allowed", Direction::kToService,
       [&] { return withString(Type::kListDevices, std::vector<std::uint32_t>(kMaxStringChars + 1, 'a'), kMaxStringChars + 1); },
       "device class: length out of range"},
      {"string count past the message", Direction::kToService,
       [&] { return withString(Type::kListDevices, {'a'}, 2); }, "device class: runs past the message"},
      {"empty device class", Direction::kToService, [&] { return withString(Type::kListDevices, {}, 0); },
       "device class: length out of range"},
      {"open of a file path", Direction::kToService, [] { return Enc(1, Open{0, false, L"/etc/passwd"}); },
       "path: not a device path"},
      {"open of the bare device prefix", Direction::kToService, [] { return Enc(1, Open{0, false, L"\\\\.\\"}); },
       "path: length out of range"},
      {"open with unknown flags", Direction::kToService,
       [] {
         auto b = Enc(1, Open{0, true, L"\\\\.\\NBeffect"});
         // Byte 16 is where the decoder reads this Open's flags; or-ing in 0x02 adds a bit it does
         // not know.
         b[16] |= 0x02;
         return b;
       },
       "flags: unknown bits"},
      {"control code of another device type", Direction::kToService,
       [&] { return control([](Control& c) { c.code = 0x00090000u; }); }, "control code: not served"},
      {"inline input over the limit", Direction::kToService,
       [&] {
         // Length and bytes agree here, so the refusal comes from the inline limit itself.
         return control([](Control& c) {
           c.inLength = kMaxInline + 1;
           c.inData.assign(kMaxInline + 1, 0);
         });
       },
       "input length: too long to send inline"},
      {"inline input length over the limit, bytes absent", Direction::kToService,
       [&] {
         // With the bytes absent the reason is still the length, so the limit is checked before
         // the decoder looks for bytes.
         return control([](Control& c) {
           c.inLength = kMaxInline + 1;
           c.inData.clear();
         });
       },
       "input length: too long to send inline"},
      {"inline input length past the message", Direction::kToService,
       [&] { return control([](Control& c) { c.inLength = 5000; }); }, "input bytes: runs past the message"},
      {"inline output over the limit", Direction::kToService,
       [&] {
         return control([](Control& c) {
           // Dropping the shared range makes the output inline, where kMaxInline + 1 is too long,
           // though SharedGet's 614436 shared bytes were accepted.
           c.outShared.reset();
           c.outLength = kMaxInline + 1;
         });
       },
       "output length: too long to return inline"},
      {"shared output of no bytes", Direction::kToService, [&] { return control([](Control& c) { c.outLength = 0; }); },
       "output range: shared range out of bounds"},
      {"shared output larger than any mapping", Direction::kToService,
       [&] { return control([](Control& c) { c.outLength = static_cast<std::uint32_t>(kMaxMappingBytes + 1); }); },
       "output range: shared range out of bounds"},
      {"shared output offset beyond any mapping", Direction::kToService,
       [&] { return control([](Control& c) { c.outShared->offset = ~0ull - 10; }); },
       "output range: shared range out of bounds"},
      {"unknown input kind", Direction::kToService,
       [&] {
         auto b = control([](Control&) {});
         // Byte 24 is where the input kind lies in this encoding; 7 matches no kind.
         b[12 + 12] = 7;
         return b;
       },
       "input kind: unknown"},
      {"frame range on a request that is not a read", Direction::kToService,
       [&] { return control([](Control& c) { c.frame = SharedRange{1, 0}; }); },
       "frame range: only for a read"},
      {"read whose header bytes are missing", Direction::kToService,
       [] {
         Control c = SharedRead();
         // outLength still claims a full stream header but only 10 bytes follow and no frame range
         // does, so the header runs past the packet.
         c.outInit.resize(10);
         c.frame.reset();
         return Enc(1, c);
       },
       "output bytes: runs past the message"},
      {"read whose stream header lies in shared memory", Direction::kToService,
       [] {
         // The header bytes move from inline to a shared range, which a read may not use.
         Control c = SharedRead();
         c.outInit.clear();
         c.frame.reset();
         c.outShared = SharedRange{1, 0};
         return Enc(1, c);
       },
       "output: a read's stream header travels inline"},
      {"frame offset beyond any mapping", Direction::kToService,
       [] {
         Control c = SharedRead();
         // Just past kMaxMappingBytes, so no mapping could ever hold this offset.
         c.frame->offset = kMaxMappingBytes + 1;
         return Enc(1, c);
       },
       "frame range: shared range out of bounds"},
      {"mapping of no bytes", Direction::kToService, [] { return Enc(1, Map{1, 0}); }, "size: out of range"},
      {"mapping larger than allowed", Direction::kToService, [] { return Enc(1, Map{1, kMaxMappingBytes + 1}); },
       "size: out of range"},
      {"flag neither 0 nor 1", Direction::kToService,
       [] {
         auto b = Enc(1, WatchDevices{true});
         // Byte 12, the first after the header, holds the flag; only 0 and 1 are taken.
         b[12] = 2;
         return b;
       },
       "on: not 0 or 1"},
      {"device list with too many entries", Direction::kToClient,
       [] {
         auto b = Enc(1, DeviceList{});
         // The list has no entries after its count, so the refusal shows the count is checked
         // before any entry is read.
         Put32(&b, 12, kMaxDevices + 1);
         return b;
       },
       "device count: too many"},
      {"completion with inline output over the limit", Direction::kToClient,
       [] {
         auto b = Enc(1, Completed{0, 0, {}});
         // The output length field at byte 24 is raised while no bytes follow, so the limit is
         // checked before the bytes.
         Put32(&b, 12 + 12, kMaxInline + 1);
         return b;
       },
       "output length: too long"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> bytes = c.make();
    DecodeResult r = Dec(bytes, c.direction);
    EXPECT_FALSE(r.message);
    // rfind with position 0 only matches at the start, so this checks that the reason begins with
    // the expected text.
    EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << "reason given: " << r.error;
  }
}

TEST(WireTest, ServedControlCodesAreThoseOfCamerasAndTheHookDevice) {
  EXPECT_TRUE(IsServedControlCode(0x002F0003u));  // property
  EXPECT_TRUE(IsServedControlCode(kKsRead));
  EXPECT_TRUE(IsServedControlCode(0x08008028u));  // hook start
  EXPECT_TRUE(IsServedControlCode(kHookGet));
  EXPECT_FALSE(IsServedControlCode(0));
  EXPECT_FALSE(IsServedControlCode(0x00220000u));
  EXPECT_FALSE(IsServedControlCode(0x0801C000u));
}

// A range resolves only if it lies wholly inside the named mapping: 4000 + 96 ends exactly at 4096
// and resolves, 4000 + 97 ends one byte past and is refused, and a zero-length range at 4096 gives
// the end pointer.
TEST(MappingTableTest, RangesResolveOnlyWhollyInsideTheClientsOwnMapping) {
  std::vector<BYTE> memory(4096);
  MappingTable table;
  ASSERT_EQ(table.Add(3, Mapping{memory.data(), memory.size()}), STATUS_SUCCESS);
  struct Case {
    std::uint32_t mapping;
    std::uint64_t offset;
    std::uint64_t length;
    std::ptrdiff_t expected;  // offset into memory, or -1 for refused
  } cases[] = {
      {3, 0, 4096, 0},
      {3, 4000, 96, 4000},
      {3, 4096, 0, 4096},
      {3, 4000, 97, -1},
      {3, 4097, 0, -1},
      {3, 1, ~0ull, -1},             // offset + length wraps
      {3, ~0ull, 2, -1},             // offset alone wraps
      {4, 0, 1, -1},                 // not this client's mapping
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mapping << ":" << c.offset << "+" << c.length);
    // Returns a pointer into the client's memory, or nullptr for any refusal, so callers need no
    // separate bounds check.
    BYTE* p = table.Resolve(SharedRange{c.mapping, c.offset}, c.length);
    if (c.expected < 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      EXPECT_EQ(p, memory.data() + c.expected);
    }
  }
  // A second Add under a taken id is refused even with another size.
  EXPECT_EQ(table.Add(3, Mapping{memory.data(), 1}), STATUS_OBJECT_NAME_COLLISION);
  ASSERT_TRUE(table.Remove(3));
  EXPECT_EQ(table.Resolve(SharedRange{3, 0}, 1), nullptr);
  // Removing an id that is gone reports false.
  EXPECT_FALSE(table.Remove(3));
  // After the removal the table is empty, so ids 0 to kMaxMappings - 1 all go in (id 0 included)
  // and the next id is refused for lack of room.
  for (std::uint32_t id = 0; id < kMaxMappings; ++id) ASSERT_EQ(table.Add(id, Mapping{memory.data(), 1}), STATUS_SUCCESS);
  EXPECT_EQ(table.Add(kMaxMappings, Mapping{memory.data(), 1}), STATUS_INSUFFICIENT_RESOURCES);
}

TEST(HandleTableTest, HandlesAreNonZeroUniqueAndLimited) {
  HandleTable<int> table;
  // Insert returns the new handle, and 0 when the table is full, so 0 never names an entry.
  std::uint32_t first = table.Insert(10);
  std::uint32_t second = table.Insert(20);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  ASSERT_NE(table.Find(second), nullptr);
  EXPECT_EQ(*table.Find(second), 20);
  EXPECT_EQ(table.Find(0), nullptr);
  // Remove hands back the removed value, and nothing for a handle already removed.
  EXPECT_EQ(table.Remove(first), 10);
  EXPECT_EQ(table.Find(first), nullptr);
  EXPECT_FALSE(table.Remove(first));
  // Another client's table knows none of this client's handles.
  HandleTable<int> other;
  // Handles are looked up only in the table that issued them, so a handle of one table finds
  // nothing in another.
  EXPECT_EQ(other.Find(second), nullptr);
  while (table.Size() < kMaxHandles) ASSERT_NE(table.Insert(1), 0u);
  // Once Size reaches kMaxHandles, Insert fails with 0.
  EXPECT_EQ(table.Insert(1), 0u);
}

}  // namespace
}  // namespace devlink
