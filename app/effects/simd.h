// The x86 vector intrinsics for the effect kernels. GCC 12's AVX-512
// intrinsics start many results from a deliberately undefined register, which
// its uninitialised-use analysis then reports inside the intrinsic headers;
// the report is silenced for those headers only.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
