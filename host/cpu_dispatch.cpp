/*
 * Turns the FIREINTRO_SIMD setting into a choice of path and a message about it. The two functions
 * that take a setting hold the logic; the two without arguments feed them the environment and this
 * CPU's own check.
 */
#include "host/cpu_dispatch.h"

#include <cstdlib>

#include "host/message_text.h"

namespace {
constexpr char simd_variable[] = "FIREINTRO_SIMD";
}  // namespace

SimdPath simd_path_for_setting(const char* setting, SimdPathRuns runs) {
  if (setting) {
    const auto path = simd_path_from_name(setting);
    if (path && runs(*path)) return *path;
  }
  return best_simd_path(runs);
}

std::string simd_setting_problem_for(const char* setting, SimdPathRuns runs) {
  if (!setting) return {};
  const auto path = simd_path_from_name(setting);
  const std::string named = std::string(simd_variable) + "=" + in_quotes(setting);
  // The path comes from the same function that makes the choice, so the message cannot name
  // another than a run with this setting takes.
  const std::string taking = "; taking " + std::string(simd_path_name(simd_path_for_setting(setting, runs)));
  if (!path) {
    std::string names;
    for (SimdPath known : all_simd_paths) names += (names.empty() ? "" : ", ") + std::string(simd_path_name(known));
    return named + " is not one of " + names + taking;
  }
  if (!runs(*path)) return named + " does not run on this machine" + taking;
  return {};
}

SimdPath simd_path_for_run() { return simd_path_for_setting(std::getenv(simd_variable), simd_path_supported); }

std::string simd_setting_problem() { return simd_setting_problem_for(std::getenv(simd_variable), simd_path_supported); }
