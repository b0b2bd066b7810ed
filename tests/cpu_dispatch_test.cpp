// The hot loops' version a run takes: FIREINTRO_SIMD's when the CPU runs
// it, else the fastest it runs, with one line saying so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/cpu_dispatch.h"
#include "tests/support/environment.h"

namespace {
// CPUs of the tests' own making: one without AVX2, one without SIMD at all.
bool runs_all_but_avx2(SimdPath path) { return path != SimdPath::avx2; }
bool runs_no_simd(SimdPath path) { return path == SimdPath::reference || path == SimdPath::portable; }

constexpr char every_name[] = "reference, portable, sse2, avx2";
}  // namespace

TEST(SimdChoice, TheSettingIsTakenWhereTheCpuRunsItAndNamedWhereNot) {
  struct Case {
    const char* setting;  // null: unset
    SimdPathRuns cpu;
    SimdPath taken;
    std::string says;
  };
  const Case cases[] = {
      {nullptr, runs_all_but_avx2, SimdPath::sse2, ""},
      {nullptr, runs_no_simd, SimdPath::portable, ""},
      {"reference", runs_no_simd, SimdPath::reference, ""},
      {"sse2", runs_all_but_avx2, SimdPath::sse2, ""},
      {"portable", runs_all_but_avx2, SimdPath::portable, ""},
      {"avx2", runs_all_but_avx2, SimdPath::sse2, "FIREINTRO_SIMD='avx2' does not run on this machine; taking sse2"},
      {"sse2", runs_no_simd, SimdPath::portable, "FIREINTRO_SIMD='sse2' does not run on this machine; taking portable"},
      {"avx9", runs_all_but_avx2, SimdPath::sse2,
       std::string("FIREINTRO_SIMD='avx9' is not one of ") + every_name + "; taking sse2"},
      {"SSE2", runs_no_simd, SimdPath::portable,
       std::string("FIREINTRO_SIMD='SSE2' is not one of ") + every_name + "; taking portable"},
      {"", runs_no_simd, SimdPath::portable,
       std::string("FIREINTRO_SIMD='' is not one of ") + every_name + "; taking portable"},
      {"avx\x1b", runs_no_simd, SimdPath::portable,
       std::string("FIREINTRO_SIMD='avx\\x1B' is not one of ") + every_name + "; taking portable"},
  };
  for (const Case& c : cases) {
    const std::string label = c.setting ? std::string("'") + c.setting + "'" : "unset";
    EXPECT_EQ(simd_path_for_setting(c.setting, c.cpu), c.taken) << label;
    EXPECT_EQ(simd_setting_problem_for(c.setting, c.cpu), c.says) << label;
  }
}

// The run's own choice reads FIREINTRO_SIMD and this CPU.
TEST(SimdChoice, TheRunReadsTheEnvironment) {
  const char* before = std::getenv("FIREINTRO_SIMD");
  const std::string saved = before ? before : "";
  ASSERT_EQ(set_environment("FIREINTRO_SIMD", "reference"), 0);
  EXPECT_EQ(simd_path_for_run(), SimdPath::reference);
  EXPECT_EQ(simd_setting_problem(), "");
  ASSERT_EQ(set_environment("FIREINTRO_SIMD", "avx512"), 0);
  EXPECT_EQ(simd_path_for_run(), best_simd_path());
  EXPECT_NE(simd_setting_problem(), "");
  ASSERT_EQ(unset_environment("FIREINTRO_SIMD"), 0);
  EXPECT_EQ(simd_path_for_run(), best_simd_path());
  EXPECT_EQ(simd_setting_problem(), "");
  if (before) set_environment("FIREINTRO_SIMD", saved.c_str());
}

// The two plain paths run everywhere; the fastest is one this CPU runs and
// never the reference; every name reads back as its path.
TEST(SimdPaths, NamesAndTheFastestPath) {
  EXPECT_TRUE(simd_path_supported(SimdPath::reference));
  EXPECT_TRUE(simd_path_supported(SimdPath::portable));
  EXPECT_TRUE(simd_path_supported(best_simd_path()));
  EXPECT_NE(best_simd_path(), SimdPath::reference);
#if defined(__x86_64__)
  EXPECT_EQ(best_simd_path(), __builtin_cpu_supports("avx2") ? SimdPath::avx2 : SimdPath::sse2);
#endif
  for (SimdPath path : all_simd_paths) EXPECT_EQ(simd_path_from_name(simd_path_name(path)), path);
  EXPECT_FALSE(simd_path_from_name("avx512").has_value());
  EXPECT_FALSE(simd_path_from_name("SSE2").has_value());
}
