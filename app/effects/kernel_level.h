// The instruction-set level a pixel kernel runs at. Each effect keeps a plain
// version of every kernel plus vector versions; all levels give the same
// bytes. The best level the processor supports is the default; a lower one can
// be forced per effect object (tests compare every level with the plain one)
// or for the whole process with ZORCAM_KERNELS=plain|avx2|avx512, which caps
// what BestKernelLevel reports.
#pragma once

namespace zorcam::kernels {

enum class Level { kPlain = 0, kAvx2 = 1, kAvx512 = 2 };

// Plain, AVX2, or AVX-512 (F, BW, VL and VBMI: the byte permutes), whichever
// is the highest this processor runs and ZORCAM_KERNELS allows. Read once.
Level BestLevel();

// The asked level, lowered to what the processor runs.
Level Supported(Level asked);

// "plain", "avx2" or "avx512".
const char* Name(Level level);

}  // namespace zorcam::kernels
