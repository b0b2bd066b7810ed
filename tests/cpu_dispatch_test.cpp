// The hot loops' version a run takes: FIREINTRO_SIMD's when this CPU runs
// it, else the fastest, with one line saying so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/cpu_dispatch.h"

namespace {
// FIREINTRO_SIMD for the length of one test, put back as it was.
class SimdSetting : public ::testing::Test {
  std::string saved;
  bool was_set = false;

 protected:
  void SetUp() override {
    if (const char* value = std::getenv("FIREINTRO_SIMD")) {
      saved = value;
      was_set = true;
    }
  }
  void TearDown() override {
    if (was_set)
      ::setenv("FIREINTRO_SIMD", saved.c_str(), 1);
    else
      ::unsetenv("FIREINTRO_SIMD");
  }
  static void set(const char* value) { ASSERT_EQ(::setenv("FIREINTRO_SIMD", value, 1), 0); }
};
}  // namespace

TEST_F(SimdSetting, APathThisCpuRunsIsTakenAndOneItDoesNotIsNamed) {
  for (SimdPath path : all_simd_paths) {
    const std::string name(simd_path_name(path));
    set(name.c_str());
    if (simd_path_supported(path)) {
      EXPECT_EQ(simd_path_for_run(), path) << name;
      EXPECT_EQ(simd_setting_problem(), "") << name;
    } else {
      EXPECT_EQ(simd_path_for_run(), best_simd_path()) << name;
      EXPECT_EQ(simd_setting_problem(), "FIREINTRO_SIMD='" + name + "' does not run on this machine; taking " +
                                            std::string(simd_path_name(best_simd_path())));
    }
  }
}

TEST_F(SimdSetting, UnsetOrUnknownTakesTheFastestPath) {
  ::unsetenv("FIREINTRO_SIMD");
  EXPECT_EQ(simd_path_for_run(), best_simd_path());
  EXPECT_EQ(simd_setting_problem(), "");
  set("avx512");
  EXPECT_EQ(simd_path_for_run(), best_simd_path());
  EXPECT_EQ(simd_setting_problem(), "FIREINTRO_SIMD='avx512' is not one of reference, portable, sse2, avx2; taking " +
                                        std::string(simd_path_name(best_simd_path())));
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
