#include "pc/host_simd.h"

#include <cstdlib>

namespace {
SimdPath best_supported() {
  return simd_path_supported(SimdPath::avx2) ? SimdPath::avx2
         : simd_path_supported(SimdPath::sse2) ? SimdPath::sse2
                                               : SimdPath::portable;
}

// The default: FIREINTRO_SIMD if it names a path this CPU runs, else the best.
SimdPath initial_path() {
  if (const char* forced = std::getenv("FIREINTRO_SIMD")) {
    const auto path = simd_path_from_name(forced);
    if (path && simd_path_supported(*path)) return *path;
  }
  return best_supported();
}

// The path in use; chosen on first use.
SimdPath& current_path() {
  static SimdPath path = initial_path();
  return path;
}
}  // namespace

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
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

SimdPath simd_path() { return current_path(); }

bool set_simd_path(SimdPath path) {
  if (!simd_path_supported(path)) return false;
  current_path() = path;
  return true;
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
  for (SimdPath path : all_simd_paths)
    if (simd_path_name(path) == name) return path;
  return std::nullopt;
}
