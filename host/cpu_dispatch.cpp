#include "host/cpu_dispatch.h"

#include <cstdlib>

#include "host/message_text.h"

namespace {
constexpr char simd_variable[] = "FIREINTRO_SIMD";
}  // namespace

SimdPath simd_path_for_run() {
  if (const char* forced = std::getenv(simd_variable)) {
    const auto path = simd_path_from_name(forced);
    if (path && simd_path_supported(*path)) return *path;
  }
  return best_simd_path();
}

std::string simd_setting_problem() {
  const char* asked = std::getenv(simd_variable);
  if (!asked) return {};
  const auto path = simd_path_from_name(asked);
  const std::string setting = std::string(simd_variable) + "=" + in_quotes(asked);
  const std::string taking = "; taking " + std::string(simd_path_name(simd_path_for_run()));
  if (!path) {
    std::string names;
    for (SimdPath known : all_simd_paths) names += (names.empty() ? "" : ", ") + std::string(simd_path_name(known));
    return setting + " is not one of " + names + taking;
  }
  if (!simd_path_supported(*path)) return setting + " does not run on this machine" + taking;
  return {};
}
