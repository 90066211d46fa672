// libFuzzer target: arbitrary packets given to the camera service's message
// decoder, in both directions. A packet the decoder takes must encode back to
// exactly the same bytes (nothing it accepted was misread), and any shared
// range it names is resolved against a small mapping and every byte of the
// result is touched: AddressSanitizer stops the run if a range that resolves
// reaches outside the mapping.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devlink/wire.h"

namespace {

void Touch(const devlink::MappingTable& table, const devlink::SharedRange& range, std::uint64_t length) {
  BYTE* p = table.Resolve(range, length);
  if (p == nullptr) return;
  volatile BYTE sum = 0;
  for (std::uint64_t i = 0; i < length; ++i) sum = static_cast<BYTE>(sum + p[i]);
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<BYTE> memory(8192, 0x5A);
  for (auto direction : {devlink::Direction::kToService, devlink::Direction::kToClient}) {
    devlink::DecodeResult result = devlink::Decode(data, size, direction);
    if (!result.message) {
      if (result.error.empty()) {
        std::fprintf(stderr, "devlink_fuzz: refused without a reason\n");
        std::abort();
      }
      continue;
    }
    std::vector<BYTE> again = devlink::Encode(*result.message);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) {
      std::fprintf(stderr, "devlink_fuzz: an accepted message encodes differently\n");
      std::abort();
    }
    if (const auto* control = std::get_if<devlink::Control>(&result.message->body)) {
      devlink::MappingTable table;
      table.Add(control->inShared ? control->inShared->mapping : 0, devlink::Mapping{memory.data(), memory.size()});
      if (control->inShared) Touch(table, *control->inShared, control->inLength);
      if (control->outShared) Touch(table, *control->outShared, control->outLength);
      if (!control->inShared && control->inData.size() != control->inLength) {
        std::fprintf(stderr, "devlink_fuzz: inline input of the wrong length\n");
        std::abort();
      }
    }
  }
  return 0;
}
