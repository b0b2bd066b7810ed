/*
 * Checks what a complete run of the intro leaves in the emulated VGA: the 80 by 25 text buffer,
 * the glyph table, and the mode, cursor and colours. The fixture performs a fresh run before every
 * test, so the test bodies only read the final state through pc and state. Expected cells below
 * the top line come from one small tile repeated over the screen.
 */
#include <gtest/gtest.h>

#include "endscreen/endscreen.h"
#include "intro/intro.h"
#include "tests/support/core.h"

namespace {
// The text screen as the intro leaves it: mode 03h, blink off, top line,
// end screen.
struct EndScreen : ::testing::Test, FreshStart {
  // Both keys are queued up front because run_intro returns only once the intro is over; clearing
  // the keyboard first makes them the only ones waiting.
  void SetUp() override {
    pc->keyboard = {};
    push_key(pc->keyboard, key_word::enter);  // end the fire after one frame
    push_key(pc->keyboard, key_word::enter);  // and the zoom after one frame
    EXPECT_EQ(run_intro(*pc, *state), 0);
  }
  // A cell is two bytes, character then attribute, so a row takes 160: row 1, column 2 has its
  // character at 164 and its attribute at 165.
  uint8_t character(int row, int column) const { return pc->vga.text_buffer[160 * row + 2 * column]; }
  uint8_t attribute(int row, int column) const { return pc->vga.text_buffer[160 * row + 2 * column + 1]; }
};

// The tile as (character, attribute) pairs, one row a line.
constexpr uint8_t tile[4][8][2] = {
    {{0xDF, 0xC4}, {0xDC, 0xC4}, {0xDF, 0xEC}, {0xDC, 0xEC}, {0xDB, 0x44}, {0xDB, 0x44}, {0xDF, 0x40}, {0xDC, 0x40}},
    {{0xDF, 0x4E}, {0xDC, 0x4E}, {0xDF, 0xC4}, {0xDC, 0xC4}, {0xDB, 0x44}, {0xDB, 0x44}, {0xDB, 0x00}, {0xDB, 0x00}},
    {{0xDB, 0xCC}, {0xDB, 0xCC}, {0xDB, 0xCC}, {0xDB, 0xCC}, {0xDF, 0x4C}, {0xDC, 0x4C}, {0xDB, 0x00}, {0xDB, 0x00}},
    {{0xDF, 0x0C}, {0xDC, 0x0C}, {0xDB, 0x00}, {0xDB, 0x00}, {0xDB, 0x00}, {0xDB, 0x00}, {0xDF, 0xC4}, {0xDC, 0xC4}},
};
}  // namespace

TEST_F(EndScreen, TopLineIsTheEightyCharactersOnRed) {
  // The zero byte is added as a counted string because a literal would end at it.
  const std::string expected = std::string(10, ' ') + "Y  " + std::string(1, '\0') + std::string(6, ' ') +
                               "dravoln" + std::string(53, ' ');
  ASSERT_EQ(expected.size(), 80u);
  for (int column = 0; column < 80; ++column) {
    EXPECT_EQ(character(0, column), static_cast<uint8_t>(expected[column])) << "column " << column;
    EXPECT_EQ(attribute(0, column), 0x4F) << "column " << column;
  }
}

TEST_F(EndScreen, RowsOneToTwentyFourRepeatTheTile) {
  for (int row = 1; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      // The tile starts below the top line, hence row - 1: row 6, column 13 is checked against
      // tile[1][5].
      const auto& cell = tile[(row - 1) % 4][column % 8];
      ASSERT_EQ(character(row, column), cell[0]) << "row " << row << " column " << column;
      ASSERT_EQ(attribute(row, column), cell[1]) << "row " << row << " column " << column;
    }
  }
  // 25 rows of 160 bytes: the pointer ends just past the last cell.
  EXPECT_EQ(state->text_ptr, 4000);
}

TEST_F(EndScreen, RedefinesOnlyDCAndDFWithTheDiagonalShapes) {
  // One byte is one pixel row, highest bit leftmost. DF widens from one pixel to eight over rows 0
  // to 7 and DC over rows 8 to 15, so DF with DC on its right forms one unbroken slope across two
  // cells.
  const uint8_t dc[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
  const uint8_t df[16] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(pc->vga.glyphs[0xDC * 16 + r], dc[r]) << "row " << r;
    EXPECT_EQ(pc->vga.glyphs[0xDF * 16 + r], df[r]) << "row " << r;
  }
  for (int code = 0; code < 256; ++code) {
    if (code == 0xDC || code == 0xDF) continue;
    for (int r = 0; r < 16; ++r) ASSERT_EQ(pc->vga.glyphs[code * 16 + r], text_font_8x16[code * 16 + r]) << code;
  }
}

TEST_F(EndScreen, LeavesTextModeWithBlinkOffAndTheCursorHome) {
  EXPECT_EQ(pc->vga.mode, vga::mode_03h);
  EXPECT_FALSE(pc->vga.blink);
  EXPECT_EQ(pc->vga.cursor_row, 0);
  EXPECT_EQ(pc->vga.cursor_column, 0);
  EXPECT_EQ(pc->vga.text_colours, standard_text_colours);
}
