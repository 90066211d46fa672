// Processor detection for the effect kernels, done once per process.
#include "effects/kernel_level.h"

#include <cstdlib>
#include <cstring>

namespace zorcam::kernels {
namespace {

Level Detect() {
  // Also safe in constructors of static objects, which may run before the
  // compiler's own detection.
  __builtin_cpu_init();
  Level level = Level::kPlain;
  if (__builtin_cpu_supports("avx2")) level = Level::kAvx2;
  if (level == Level::kAvx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
    level = Level::kAvx512;
  if (const char* cap = std::getenv("ZORCAM_KERNELS")) {
    Level limit = level;
    if (std::strcmp(cap, "plain") == 0) limit = Level::kPlain;
    if (std::strcmp(cap, "avx2") == 0) limit = Level::kAvx2;
    if (limit < level) level = limit;
  }
  return level;
}

}  // namespace

Level BestLevel() {
  static const Level best = Detect();
  return best;
}

Level Supported(Level asked) { return asked < BestLevel() ? asked : BestLevel(); }

const char* Name(Level level) {
  switch (level) {
    case Level::kAvx512: return "avx512";
    case Level::kAvx2: return "avx2";
    default: return "plain";
  }
}

}  // namespace zorcam::kernels
