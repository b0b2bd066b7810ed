// Every path of the zoom frame draws what the reference draws, at every scale.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "fire/fire.h"
#include "tests/support/simd_paths.h"

namespace {
class ZoomPaths : public OnEachSimdPath {};
}  // namespace

TEST_P(ZoomPaths, EqualsTheReferenceAtEveryScale) {
  std::mt19937 random(31337);
  auto fire = std::make_unique<FireBuffer>();
  for (int trial = 0; trial < 3; ++trial) {
    for (uint8_t& b : fire->bytes) b = static_cast<uint8_t>(random());
    for (int scale = 0; scale <= 128; ++scale) {
      // Outside the band both keep the fill, so the whole screen compares.
      std::vector<uint8_t> reference(vga::frame_buffer_size, 0x3C), fast(vga::frame_buffer_size, 0x3C);
      draw_zoom_frame_reference(*fire, static_cast<int16_t>(scale), reference.data());
      draw_zoom_frame(path(), *fire, static_cast<int16_t>(scale), fast.data());
      for (int i = 0; i < vga::frame_buffer_size; ++i)
        ASSERT_EQ(fast[i], reference[i]) << "trial " << trial << " scale " << scale << " screen row " << i / 320
                                         << " column " << i % 320;
    }
  }
}

TEST_P(ZoomPaths, LeavesTheBufferAsItWas) {
  std::mt19937 random(5);
  auto fire = std::make_unique<FireBuffer>();
  for (uint8_t& b : fire->bytes) b = static_cast<uint8_t>(random());
  const auto before = std::make_unique<FireBuffer>(*fire);
  std::vector<uint8_t> screen(vga::frame_buffer_size);
  for (int scale = 0; scale <= 128; ++scale) draw_zoom_frame(path(), *fire, static_cast<int16_t>(scale), screen.data());
  EXPECT_EQ(fire->bytes, before->bytes);
}

// The zoom has a table loop (portable, and SSE2's, which has no byte
// shuffle) and AVX2's shuffle.
INSTANTIATE_ON_SIMD_PATHS(ZoomPaths, SimdPath::portable, SimdPath::avx2);
