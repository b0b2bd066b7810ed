/*
 * Checks the fire palette at the joins of its colour ramps, then its upload to a simulated DAC.
 * Expected colours are written out by hand, and the upload is compared with the palette that
 * build_palette made.
 */
#include <gtest/gtest.h>

#include "fire/fire.h"

namespace {
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
Rgb entry(const Palette& pal, int e) { return {pal.rgb[3 * e], pal.rgb[3 * e + 1], pal.rgb[3 * e + 2]}; }
}  // namespace

TEST(BuildPalette, RampsAndTheirJoins) {
  Palette pal;
  build_palette(pal);
  struct Row {
    int e;
    Rgb rgb;
  };
  // Green is the entry less 64, so 100 gives 36; blue is half the entry less 128, rounded down, so
  // 155 gives 27 / 2 = 13.
  const Row rows[] = {
      {0, {0, 0, 0}},       {1, {1, 0, 0}},       {55, {55, 0, 0}},      {63, {63, 0, 0}},
      {64, {63, 0, 0}},     {100, {63, 36, 0}},   {127, {63, 63, 0}},    {128, {63, 63, 0}},
      {129, {63, 63, 0}},   {130, {63, 63, 1}},   {155, {63, 63, 13}},   {252, {63, 63, 62}},
      {253, {63, 63, 62}},  {254, {63, 63, 63}},  {255, {63, 63, 63}},
  };
  for (const Row& row : rows) EXPECT_EQ(entry(pal, row.e), row.rgb) << "entry " << row.e;
  for (uint8_t component : pal.rgb) EXPECT_LE(component, 63);
}

TEST(BuildPalette, LeavesEntryZeroAsItWas) {
  Palette pal;
  // Three different non-zero values show up both a cleared and a reordered entry.
  pal.rgb[0] = 9;
  pal.rgb[1] = 8;
  pal.rgb[2] = 7;
  build_palette(pal);
  EXPECT_EQ(entry(pal, 0), (Rgb{9, 8, 7}));
}

TEST(SetPalette, UploadsAll256EntriesFromIndexZero) {
  Palette pal;
  build_palette(pal);
  Vga vga;
  vga.dac.fill(0x2A);
  vga.dac_write_index = 77;  // left over from before: the upload must reset it
  vga.dac_component = 2;
  set_palette(vga, pal);
  EXPECT_EQ(vga.dac, pal.rgb);
  // Exactly 768 data bytes: the index wrapped back to 0 on a whole entry.
  EXPECT_EQ(vga.dac_write_index, 0);
  EXPECT_EQ(vga.dac_component, 0);
}
