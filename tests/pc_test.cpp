/*
 * Exercises the simulated PC parts one at a time: the random generator, the keyboard buffer and
 * the VGA state. Each test builds its own object, often fills it with values that the call must
 * replace, and then compares the fields with numbers worked out by hand or by a second
 * calculation.
 */
#include <gtest/gtest.h>

#include "pc/crt_rand.h"
#include "pc/fonts.h"
#include "pc/keyboard_bios.h"
#include "pc/vga.h"

TEST(CRand, FirstValuesFollowTheLinearCongruentialGenerator) {
  // state_1 = 22695478, state_2 = 22695478 * 22695477 + 1 mod 2^32, ...
  RandState r;
  // The expected sequence starts at 1, so a default RandState must hold 1 as well. Unsigned
  // arithmetic supplies the mod 2^32.
  uint32_t state = 1;
  for (int i = 0; i < 1000; ++i) {
    state = state * 22695477u + 1u;
    ASSERT_EQ(rand(r), static_cast<int>((state >> 16) & 0x7FFF)) << "draw " << i;
  }
  RandState fresh;
  EXPECT_EQ(rand(fresh), 346);  // 22695478 >> 16
  EXPECT_EQ(rand(fresh), 130);  // second state 0x8082A52F: bit 31 is not part of the value
}

TEST(CRand, FirstTenValuesFromStateOne) {
  // The states 1 * 22695477 + 1, and so on, mod 2^32, worked out apart from
  // the code; the values are their bits 16..30.
  const uint32_t states[] = {0x015A4E36, 0x8082A52F, 0xAAE684BC, 0x0442C2ED, 0xAD889112,
                             0x9BCD84BB, 0x44BB74B8, 0x190F3A19, 0x59A4A52E, 0xF9963687};
  const int values[] = {346, 130, 10982, 1090, 11656, 7117, 17595, 6415, 22948, 31126};
  RandState r;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(rand(r), values[i]) << "draw " << i;
    EXPECT_EQ(r.state, states[i]) << "draw " << i;
  }
}

TEST(CRand, TheValueIsBitsSixteenToThirtyOfTheNewState) {
  // From states chosen so that the next one is the given one.
  struct Case {
    uint32_t before, after;
    int value;
  };
  // The state is compared in full, the value only through bits 16 to 30: 0xFFFFFFFF shifted right
  // by 16 is 0xFFFF, and masking with 0x7FFF leaves 32767.
  const Case cases[] = {
      {0xADB5D7C6, 0xFFFFFFFF, 32767},  // bit 31 left out
      {0x2DB5D7C6, 0x7FFFFFFF, 32767},
      {0x56DAEBE3, 0x80000000, 0},
      {0xC1D2D7C6, 0x0000FFFF, 0},      // bits 0..15 left out
  };
  for (const Case& c : cases) {
    RandState r{c.before};
    EXPECT_EQ(rand(r), c.value) << std::hex << c.after;
    EXPECT_EQ(r.state, c.after);
  }
}

TEST(KeyboardBios, HoldsFifteenKeysAndDropsTheRest) {
  KeyboardBuffer keyboard;
  EXPECT_FALSE(key_pressed(keyboard));
  // The key words run from 0x100 to 0x10E, so none equals the 0 that read_key gives for an empty
  // buffer.
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(push_key(keyboard, static_cast<uint16_t>(0x100 + i)));
  EXPECT_FALSE(push_key(keyboard, 0x999));
  EXPECT_EQ(keys_waiting(keyboard), 15);
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(key_pressed(keyboard));
    EXPECT_EQ(read_key(keyboard), 0x100 + i);  // oldest first; the dropped key never appears
  }
  EXPECT_FALSE(key_pressed(keyboard));
  EXPECT_EQ(read_key(keyboard), 0);  // never waits
}

TEST(KeyboardBios, KeyPressedOnlyPeeks) {
  KeyboardBuffer keyboard;
  push_key(keyboard, key_word::enter);
  EXPECT_TRUE(key_pressed(keyboard));
  EXPECT_TRUE(key_pressed(keyboard));
  EXPECT_EQ(keys_waiting(keyboard), 1);
  // The ring wraps: keep a few keys going round it many times.
  for (int i = 0; i < 100; ++i) {
    // One key is always left behind: the first read takes Enter, and each later read takes the
    // number pushed a round earlier. The count swings between 2 and 1 while the positions move on.
    ASSERT_TRUE(push_key(keyboard, static_cast<uint16_t>(i)));
    read_key(keyboard);
  }
  EXPECT_EQ(keys_waiting(keyboard), 1);
}

TEST(Vga, DacIndexAdvancesAfterEveryThirdByteAndWraps) {
  Vga vga;
  port_out(vga, vga::dac_write_index_port, 254);
  // Nine bytes fill three entries: 1, 2, 3 go to entry 254, then 4, 5, 6 to 255 and 7, 8, 9 to 0,
  // which leaves the index at 1.
  for (uint8_t v : {1, 2, 3, 4, 5, 6, 7, 8, 9}) port_out(vga, vga::dac_data_port, v);
  EXPECT_EQ(vga.dac[254 * 3 + 0], 1);
  EXPECT_EQ(vga.dac[255 * 3 + 2], 6);
  EXPECT_EQ(vga.dac[0], 7);  // wrapped to entry 0
  EXPECT_EQ(vga.dac[2], 9);
  EXPECT_EQ(vga.dac_write_index, 1);
  port_out(vga, vga::dac_write_index_port, 10);
  port_out(vga, vga::dac_data_port, 0xFF);  // only 6 bits reach the DAC
  EXPECT_EQ(vga.dac[30], 63);
}

TEST(Vga, Mode13hClearsTheFrameBuffer) {
  Vga vga;
  vga.frame_buffer.fill(0xAA);
  set_video_mode(vga, vga::mode_13h);
  EXPECT_EQ(vga.mode, vga::mode_13h);
  for (uint8_t b : vga.frame_buffer) ASSERT_EQ(b, 0);
}

TEST(Vga, Mode03hRestoresTextColoursFontBlinkAndCursor) {
  // Every field set here differs from what mode 03h must leave, so one that the mode change
  // skipped fails its check.
  Vga vga;
  vga.glyphs.fill(0x55);
  vga.text_colours.fill(1);
  vga.blink = false;
  vga.cursor_row = 5;
  vga.cursor_column = 7;
  set_video_mode(vga, vga::mode_03h);
  EXPECT_EQ(vga.glyphs, text_font_8x16);
  EXPECT_EQ(vga.text_colours, standard_text_colours);
  EXPECT_TRUE(vga.blink);
  EXPECT_EQ(vga.cursor_row, 0);
  EXPECT_EQ(vga.cursor_column, 0);
  EXPECT_EQ(vga.text_buffer[0], ' ');
  EXPECT_EQ(vga.text_buffer[3999], vga::text_attribute(vga::black, vga::light_grey));
}

TEST(Vga, LoadUserGlyphsReplacesOnlyTheNamedCodes) {
  Vga vga;
  set_video_mode(vga, vga::mode_03h);
  uint8_t shape[16];
  // The sixteen rows hold 1, 4, 7 and so on up to 46, all different, so a shifted or repeated row
  // is noticed.
  for (int i = 0; i < 16; ++i) shape[i] = static_cast<uint8_t>(i * 3 + 1);
  load_user_glyphs(vga, shape, 1, 0xDC, 16, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(vga.glyphs[0xDC * 16 + i], shape[i]);
  // The codes on either side catch a copy that starts too early or runs too long.
  for (int code : {0xDB, 0xDD}) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(vga.glyphs[code * 16 + i], text_font_8x16[code * 16 + i]);
  }
}

// The expected values match a shift left by two with the top two bits repeated below: 32 gives 128
// + 2 = 130 and 21 gives 84 + 1 = 85. A shift alone would take 63 only to 252.
TEST(Vga, WidensSixBitValuesAcrossTheFullRange) {
  EXPECT_EQ(widen_dac(0), 0);
  EXPECT_EQ(widen_dac(63), 255);
  EXPECT_EQ(widen_dac(32), 130);
  EXPECT_EQ(widen_dac(21), 85);
}
