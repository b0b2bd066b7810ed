/*
 * Tells which versions of the hot loops can run, picks one, and turns versions into names and
 * back.
 */
#include "pc/simd_path.h"

bool simd_path_supported(SimdPath path) {
  switch (path) {
    case SimdPath::reference:
    case SimdPath::portable:
      return true;
    case SimdPath::sse2:
      // Part of x86-64; in WebAssembly, the build's 128-bit SIMD.
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case SimdPath::avx2:
#if defined(__x86_64__)
      // The build settles the architecture, but AVX2 is asked of the CPU at run time.
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

SimdPath best_simd_path(bool (*runs)(SimdPath)) {
  // Portable is the fallback, returned without asking `runs`; reference is never picked.
  return runs(SimdPath::avx2) ? SimdPath::avx2 : runs(SimdPath::sse2) ? SimdPath::sse2 : SimdPath::portable;
}

std::string_view simd_path_name(SimdPath path) {
  switch (path) {
    case SimdPath::reference: return "reference";
    case SimdPath::portable: return "portable";
    case SimdPath::sse2: return "sse2";
    case SimdPath::avx2: return "avx2";
  }
  return "?";
}

std::optional<SimdPath> simd_path_from_name(std::string_view name) {
  // Names must match exactly, case included.
  for (SimdPath path : all_simd_paths)
    if (simd_path_name(path) == name) return path;
  return std::nullopt;
}
