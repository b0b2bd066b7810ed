#pragma once
// The versions of the hot loops (fire filter, zoom pixels, palette scan-out):
// the plain reference, a portable 64-bit one, or SSE2/AVX2 versions on
// x86-64 CPUs that have them (a WebAssembly build with 128-bit SIMD runs the
// SSE2 one through the compiler's SSE2 intrinsics). Every version writes the
// same bytes; which one runs is the host's choice (host/cpu_dispatch.h),
// handed to the machine in `Pc::simd`.
#include <optional>
#include <string_view>

enum class SimdPath { reference, portable, sse2, avx2 };

inline constexpr SimdPath all_simd_paths[] = {SimdPath::reference, SimdPath::portable, SimdPath::sse2,
                                              SimdPath::avx2};

// Whether this CPU (and this build) can run `path`.
bool simd_path_supported(SimdPath path);

// The fastest of the paths `runs` says run (by default, those this CPU runs).
SimdPath best_simd_path(bool (*runs)(SimdPath) = simd_path_supported);

std::string_view simd_path_name(SimdPath path);
std::optional<SimdPath> simd_path_from_name(std::string_view name);
