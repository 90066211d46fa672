// CNBFlipEffect: row mirror by whole 4-byte macropixels, vertical flip by row
// copies. The row kernels are chosen by the effect's kernel level: AVX-512
// (16 macropixels per byte permute), AVX2 (8 per step) or a scalar loop.
#include "effects/flip_effect.h"

#include "effects/simd.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Destination macropixel k = source macropixel n - 1 - k with its luma bytes
// exchanged: Y1 U Y0 V.
void MirrorRowScalar(BYTE* dst, const BYTE* src, int macropixels, int from) {
  for (int k = from; k < macropixels; ++k) {
    const BYTE* p = src + 4 * (macropixels - 1 - k);
    BYTE* q = dst + 4 * k;
    q[0] = p[2];
    q[1] = p[1];
    q[2] = p[0];
    q[3] = p[3];
  }
}

__attribute__((target("avx2"))) int MirrorRowAvx2(BYTE* dst, const BYTE* src, int macropixels, int from) {
  // Within each 128-bit lane: reverse the four macropixels and swap Y0/Y1;
  // then exchange the two lanes.
  const __m256i mask = _mm256_setr_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3,  //
                                        14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
  int k = from;
  for (; k + 8 <= macropixels; k += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * (macropixels - 8 - k)));
    v = _mm256_shuffle_epi8(v, mask);
    v = _mm256_permute4x64_epi64(v, 0x4E);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * k), v);
  }
  return k;
}

// Byte k of a 64-byte step takes source byte 4 * (15 - k / 4) + {2, 1, 0, 3}[k % 4].
constexpr std::array<uint8_t, 64> kMirrorBytes = [] {
  std::array<uint8_t, 64> idx{};
  constexpr uint8_t inPixel[4] = {2, 1, 0, 3};
  for (int i = 0; i < 64; ++i) idx[i] = static_cast<uint8_t>(4 * (15 - i / 4) + inPixel[i % 4]);
  return idx;
}();

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int MirrorRowAvx512(BYTE* dst, const BYTE* src,
                                                                          int macropixels) {
  const __m512i idx = _mm512_loadu_si512(kMirrorBytes.data());
  int k = 0;
  for (; k + 32 <= macropixels; k += 32) {
    const __m512i a = _mm512_loadu_si512(src + 4 * (macropixels - 16 - k));
    const __m512i b = _mm512_loadu_si512(src + 4 * (macropixels - 32 - k));
    _mm512_storeu_si512(dst + 4 * k, _mm512_permutex2var_epi8(a, idx, a));
    _mm512_storeu_si512(dst + 4 * k + 64, _mm512_permutex2var_epi8(b, idx, b));
  }
  for (; k + 16 <= macropixels; k += 16) {
    const __m512i a = _mm512_loadu_si512(src + 4 * (macropixels - 16 - k));
    _mm512_storeu_si512(dst + 4 * k, _mm512_permutex2var_epi8(a, idx, a));
  }
  return k;
}

void MirrorRowPlain(BYTE* dst, const BYTE* src, int macropixels) { MirrorRowScalar(dst, src, macropixels, 0); }

void MirrorRowVector2(BYTE* dst, const BYTE* src, int macropixels) {
  MirrorRowScalar(dst, src, macropixels, MirrorRowAvx2(dst, src, macropixels, 0));
}

void MirrorRowVector512(BYTE* dst, const BYTE* src, int macropixels) {
  int k = MirrorRowAvx512(dst, src, macropixels);
  k = MirrorRowAvx2(dst, src, macropixels, k);
  MirrorRowScalar(dst, src, macropixels, k);
}

// Row copies of the vertical flip: inline 64-byte moves, four per step, so
// that the 480 short copies of a frame cost what one long copy does.
__attribute__((target("avx512f,avx512bw,bmi2"))) void CopyRowAvx512(BYTE* dst, const BYTE* src, size_t bytes) {
  size_t i = 0;
  for (; i + 256 <= bytes; i += 256) {
    const __m512i a = _mm512_loadu_si512(src + i), b = _mm512_loadu_si512(src + i + 64);
    const __m512i c = _mm512_loadu_si512(src + i + 128), d = _mm512_loadu_si512(src + i + 192);
    _mm512_storeu_si512(dst + i, a);
    _mm512_storeu_si512(dst + i + 64, b);
    _mm512_storeu_si512(dst + i + 128, c);
    _mm512_storeu_si512(dst + i + 192, d);
  }
  for (; i + 64 <= bytes; i += 64) _mm512_storeu_si512(dst + i, _mm512_loadu_si512(src + i));
  if (i < bytes) {
    const __mmask64 tail = _bzhi_u64(~0ULL, static_cast<unsigned>(bytes - i));
    _mm512_mask_storeu_epi8(dst + i, tail, _mm512_maskz_loadu_epi8(tail, src + i));
  }
}

void CopyRowPlain(BYTE* dst, const BYTE* src, size_t bytes) { std::memcpy(dst, src, bytes); }

}  // namespace

int CNBFlipEffect::IsActive() { return (m_horizontal != 0 || m_vertical != 0) ? 1 : 0; }

int CNBFlipEffect::IsInPlace() { return (m_horizontal == 0 && m_vertical == 0) ? 1 : 0; }

void CNBFlipEffect::SetKernelLevel(zorcam::kernels::Level level) { m_level = zorcam::kernels::Supported(level); }

int CNBFlipEffect::Apply(BYTE* dst, int dstStride, BYTE* src, int srcStride, int width, int height) {
  if (m_horizontal == 0 && m_vertical == 0) return 0;
  if (!dst || !src || width <= 0 || height <= 0) return 0;
  using zorcam::kernels::Level;
  void (*mirrorRow)(BYTE*, const BYTE*, int) = MirrorRowPlain;
  void (*copyRow)(BYTE*, const BYTE*, size_t) = CopyRowPlain;
  if (m_level == Level::kAvx512) {
    mirrorRow = MirrorRowVector512;
    copyRow = CopyRowAvx512;
  } else if (m_level == Level::kAvx2) {
    mirrorRow = MirrorRowVector2;
  }
  const int macropixels = width / 2;
  const size_t rowBytes = static_cast<size_t>(macropixels) * 4;
  for (int r = 0; r < height; ++r) {
    const int from = m_vertical ? height - 1 - r : r;
    const BYTE* s = src + static_cast<ptrdiff_t>(from) * srcStride;
    BYTE* d = dst + static_cast<ptrdiff_t>(r) * dstStride;
    if (m_horizontal)
      mirrorRow(d, s, macropixels);
    else
      copyRow(d, s, rowBytes);
  }
  return 0;
}
