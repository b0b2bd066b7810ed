#pragma once
// Runs a test once for each fast version of a hot loop (each is compared
// with the reference); versions this CPU cannot run are skipped. Each loop
// names the paths that have a version of their own: where two paths share
// one loop, running both would only repeat the same check.
#include <gtest/gtest.h>

#include <string>

#include "pc/simd_path.h"

struct OnEachSimdPath : ::testing::TestWithParam<SimdPath> {
  SimdPath path() const { return GetParam(); }
  void SetUp() override {
    if (!simd_path_supported(path())) GTEST_SKIP() << simd_path_name(path()) << " does not run on this CPU";
  }
};

inline std::string simd_path_test_name(const ::testing::TestParamInfo<SimdPath>& info) {
  return std::string(simd_path_name(info.param));
}

// INSTANTIATE_ON_SIMD_PATHS(Suite, SimdPath::portable, SimdPath::avx2)
#define INSTANTIATE_ON_SIMD_PATHS(suite, ...) \
  INSTANTIATE_TEST_SUITE_P(Paths, suite, ::testing::Values(__VA_ARGS__), simd_path_test_name)
