#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <vector>

#include "pc/fonts.h"

namespace {

// One of the two fonts, seen as glyphs of `rows` bytes each.
struct Font {
  const char* name;
  const uint8_t* bytes;
  int rows;
  int codes;

  std::vector<uint8_t> glyph(int code) const {
    return std::vector<uint8_t>(bytes + code * rows, bytes + (code + 1) * rows);
  }
};

const Font rom{"rom_font_8x8", rom_font_8x8.data(), 8, 128};
const Font text{"text_font_8x16", text_font_8x16.data(), 16, 256};
const Font both_fonts[] = {rom, text};

int lit_dots(const std::vector<uint8_t>& glyph) {
  int dots = 0;
  for (uint8_t row : glyph) dots += std::popcount(row);
  return dots;
}

uint8_t text_row(int code, int row) { return text_font_8x16[code * 16 + row]; }

}  // namespace

TEST(Fonts, CodeZeroAndSpaceAreBlank) {
  for (const Font& font : both_fonts) {
    for (int code : {0x00, 0x20}) {
      EXPECT_EQ(lit_dots(font.glyph(code)), 0) << font.name << " code " << code;
    }
  }
}

TEST(Fonts, EveryPrintableAsciiGlyphIsDrawnAndUnlikeAllOthers) {
  for (const Font& font : both_fonts) {
    std::map<std::vector<uint8_t>, int> first_code_with_shape;
    for (int code = 0x21; code <= 0x7E; ++code) {
      const std::vector<uint8_t> shape = font.glyph(code);
      EXPECT_GT(lit_dots(shape), 0) << font.name << " '" << static_cast<char>(code) << "' is blank";
      const auto [seen, is_new] = first_code_with_shape.emplace(shape, code);
      EXPECT_TRUE(is_new) << font.name << " '" << static_cast<char>(code) << "' looks the same as '"
                          << static_cast<char>(seen->second) << "'";
    }
  }
}

TEST(TextFont, HalfAndFullBlocksFillExactlyTheirPart) {
  struct Case {
    int code;
    uint8_t upper;  // each of rows 0..7
    uint8_t lower;  // each of rows 8..15
  };
  const Case cases[] = {
      {0xDB, 0xFF, 0xFF},  // full block
      {0xDC, 0x00, 0xFF},  // lower half
      {0xDD, 0xF0, 0xF0},  // left half
      {0xDE, 0x0F, 0x0F},  // right half
      {0xDF, 0xFF, 0x00},  // upper half
  };
  for (const Case& c : cases) {
    for (int row = 0; row < 16; ++row) {
      EXPECT_EQ(text_row(c.code, row), row < 8 ? c.upper : c.lower) << "code " << std::hex << c.code << " row " << row;
    }
  }
}

TEST(TextFont, ShadesDarkenFromLightToDarkAsDitherPatterns) {
  const int light = lit_dots(text.glyph(0xB0));
  const int medium = lit_dots(text.glyph(0xB1));
  const int dark = lit_dots(text.glyph(0xB2));
  EXPECT_LT(light, medium);
  EXPECT_LT(medium, dark);
  EXPECT_EQ(medium, 8 * 16 / 2);
  for (int code : {0xB0, 0xB1, 0xB2}) {
    for (int row = 0; row < 16; ++row) {
      const uint8_t bits = text_row(code, row);
      EXPECT_TRUE(bits != 0x00 && bits != 0xFF) << "code " << std::hex << code << " row " << row << " is a bar, not a dither";
    }
  }
}

// Line-drawing characters: for each one, the weight (0 none, 1 single,
// 2 double) of its arm towards each edge. An arm must meet the edge with as
// many dots as its weight, and always at the same places, so that any two
// characters put side by side or one above the other join up.
TEST(TextFont, LineDrawingArmsMeetTheCellEdgesWhereTheirNeighboursDo) {
  struct Case {
    int code;
    int up, down, left, right;
  };
  const Case cases[] = {
      {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0}, {0xB7, 0, 2, 1, 0},
      {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0}, {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0},
      {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1},
      {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
      {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2}, {0xCB, 0, 2, 2, 2},
      {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1},
      {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1}, {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2},
      {0xD6, 0, 2, 0, 1}, {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
  };
  // Dots on the edge: a bit mask of columns for the top and bottom edges,
  // of rows for the left and right edges.
  const auto column_of_dots = [](int code, int dot) {
    unsigned rows = 0;
    for (int row = 0; row < 16; ++row) {
      if (text_row(code, row) & (0x80 >> dot)) rows |= 1u << row;
    }
    return rows;
  };
  // Edge pattern seen first for each weight, vertical and horizontal arms.
  std::map<int, unsigned> vertical_arm, horizontal_arm;
  const auto check_arm = [](std::map<int, unsigned>& seen, int code, const char* edge, int weight, unsigned dots) {
    EXPECT_EQ(std::popcount(dots), weight) << "code " << std::hex << code << ", " << edge << " edge";
    if (weight == 0) return;
    const unsigned first_seen = seen.emplace(weight, dots).first->second;
    EXPECT_EQ(dots, first_seen) << "code " << std::hex << code << ", " << edge << " edge is off the line";
  };
  for (const Case& c : cases) {
    check_arm(vertical_arm, c.code, "top", c.up, text_row(c.code, 0));
    check_arm(vertical_arm, c.code, "bottom", c.down, text_row(c.code, 15));
    check_arm(horizontal_arm, c.code, "left", c.left, column_of_dots(c.code, 0));
    check_arm(horizontal_arm, c.code, "right", c.right, column_of_dots(c.code, 7));
  }
}
