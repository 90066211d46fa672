// Checks on the frames of the pattern camera: YUY2 bytes where byte i of
// frame n is (n * 7 + i) & 0xFF, with row 0 carrying the frame number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorcam::testing {

// True when `size` bytes hold one width x height pattern frame mirrored left
// to right: the luma of row r, pixel x is the pattern's luma of pixel
// (width - 1 - x). Rows from 1 on are checked.
inline bool IsMirroredPattern(const std::uint8_t* bytes, std::size_t size, long width, long height) {
  const std::size_t stride = static_cast<std::size_t>(width) * 2;
  if (width < 1 || height < 2 || size != stride * static_cast<std::size_t>(height)) return false;
  // Find n * 7 from row 1, pixel 0 (the pattern's last pixel of that row).
  const std::uint8_t base = static_cast<std::uint8_t>(bytes[stride] - (stride + 2 * (width - 1)));
  for (long r = 1; r < height; ++r) {
    for (long x = 0; x < width; ++x) {
      const std::size_t source = r * stride + 2 * (width - 1 - x);
      if (bytes[r * stride + 2 * x] != static_cast<std::uint8_t>(base + source)) return false;
    }
  }
  return true;
}

inline bool IsMirroredPattern(const std::vector<std::uint8_t>& bytes, long width, long height) {
  return IsMirroredPattern(bytes.data(), bytes.size(), width, height);
}

}  // namespace zorcam::testing
