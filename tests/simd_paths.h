#pragma once
// Runs a test once for each fast path (each is compared with the reference);
// paths this CPU cannot run are skipped.
#include <gtest/gtest.h>

#include <string>

#include "pc/host_simd.h"

struct OnEachSimdPath : ::testing::TestWithParam<SimdPath> {
  SimdPath path() const { return GetParam(); }
  void SetUp() override {
    if (!simd_path_supported(path())) GTEST_SKIP() << simd_path_name(path()) << " does not run on this CPU";
  }
};

inline std::string simd_path_test_name(const ::testing::TestParamInfo<SimdPath>& info) {
  return std::string(simd_path_name(info.param));
}

inline constexpr SimdPath fast_simd_paths[] = {SimdPath::portable, SimdPath::sse2, SimdPath::avx2};

#define INSTANTIATE_ON_EACH_SIMD_PATH(suite) \
  INSTANTIATE_TEST_SUITE_P(Paths, suite, ::testing::ValuesIn(fast_simd_paths), simd_path_test_name)
