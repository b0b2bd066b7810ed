// The fast graphics scan-out gives the reference's pixels.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "pc/scanout.h"
#include "tests/support/simd_paths.h"

namespace {
// Draws the same mode 13h frame twice, with the reference routine and with the routine for the
// path under test, and compares the two pixel by pixel. The fixture supplies the path as the
// test's parameter. A separate plain test holds the reference itself to a palette entry set by
// hand, since comparison alone would miss a mistake both routines share.
class ScanOutPaths : public OnEachSimdPath {};
}  // namespace

TEST_P(ScanOutPaths, EqualsTheReferenceOnRandomFramesAndPalettes) {
  std::mt19937 random(77);
  auto vga = std::make_unique<Vga>();
  vga->mode = vga::mode_13h;
  for (int trial = 0; trial < 6; ++trial) {
    for (uint8_t& v : vga->dac) v = static_cast<uint8_t>(random() % 64);
    for (uint8_t& b : vga->frame_buffer) b = static_cast<uint8_t>(random());
    if (trial == 1) vga->frame_buffer.fill(255);                      // the last entry everywhere
    if (trial == 2) for (uint8_t& v : vga->dac) v = 63;               // all white
    // The cast wraps i at 256, so the frame runs through entries 0 to 255 in order, 250 times
    // over.
    if (trial == 3) for (int i = 0; i < 64000; ++i) vga->frame_buffer[i] = static_cast<uint8_t>(i);
    // The buffers start on different values, so a pixel that neither routine writes still fails
    // the comparison.
    std::vector<uint32_t> reference(vga::frame_buffer_size, 1), fast(vga::frame_buffer_size, 2);
    scan_out_graphics_reference(*vga, reference.data());
    scan_out_graphics_with(path(), *vga, fast.data());
    for (int i = 0; i < vga::frame_buffer_size; ++i) ASSERT_EQ(fast[i], reference[i]) << "trial " << trial << " pixel " << i;
  }
}

TEST(ScanOutReference, WidensEachPixelsDacEntry) {
  auto vga = std::make_unique<Vga>();
  vga->mode = vga::mode_13h;
  const uint8_t entry = 200;
  vga->dac[entry * 3] = 63;
  vga->dac[entry * 3 + 1] = 0;
  vga->dac[entry * 3 + 2] = 32;
  vga->frame_buffer[12345] = entry;
  std::vector<uint32_t> pixels(vga::frame_buffer_size, 7);
  scan_out_graphics_reference(*vga, pixels.data());
  EXPECT_EQ(pixels[12345], (uint32_t{widen_dac(63)} << 16) | (uint32_t{widen_dac(0)} << 8) | widen_dac(32));
  EXPECT_EQ(pixels[0], 0u);  // entry 0 is all zero here
}

// Every fast path takes the one table loop.
INSTANTIATE_ON_SIMD_PATHS(ScanOutPaths, SimdPath::portable);
