#pragma once
// Which version of the hot loops (fire filter, zoom pixels, palette scan-out)
// runs: the plain reference, a portable 64-bit one, or SSE2/AVX2 versions on
// x86-64 CPUs that have them (a WebAssembly build with 128-bit SIMD runs the
// SSE2 one through the compiler's SSE2 intrinsics). The best one the CPU runs is the default; the
// environment variable FIREINTRO_SIMD=reference|portable|sse2|avx2 forces one.
#include <optional>
#include <string_view>

enum class SimdPath { reference, portable, sse2, avx2 };

inline constexpr SimdPath all_simd_paths[] = {SimdPath::reference, SimdPath::portable, SimdPath::sse2,
                                              SimdPath::avx2};

// Whether this CPU (and this build) can run `path`.
bool simd_path_supported(SimdPath path);

// The path the hot loops take now.
SimdPath simd_path();

// Forces `path`; returns false (and changes nothing) if it cannot run here.
bool set_simd_path(SimdPath path);

std::string_view simd_path_name(SimdPath path);
std::optional<SimdPath> simd_path_from_name(std::string_view name);
