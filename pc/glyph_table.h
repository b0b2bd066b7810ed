#pragma once
// Fonts written as pictures: each glyph is rows of dots ('#' lit, '.' dark,
// leftmost dot first), packed into bytes while compiling. A font built as a
// constant turns every mistake in the picture into a compile error.
#include <array>
#include <cstddef>
#include <cstdint>

// One character: its code and its rows of dots, top row first. A row written
// shorter than eight dots is padded with NULs by the compiler, and one
// written longer does not compile.
template <int Rows>
struct Glyph {
  unsigned char code;
  char rows[Rows][9];
};

// "..####.." becomes 0x3C: bit 7 is the leftmost dot. Anything but '#' and
// '.' throws, which stops the compile.
constexpr uint8_t row_bits(const char (&row)[9]) {
  unsigned bits = 0;
  for (int dot = 0; dot < 8; ++dot) {
    if (row[dot] == '#') {
      bits |= 0x80u >> dot;
    } else if (row[dot] != '.') {
      throw "a glyph row is eight dots, each '#' or '.'";
    }
  }
  return static_cast<uint8_t>(bits);
}

// Codes that no glyph draws stay blank.
template <int Rows, int Count, std::size_t N>
constexpr std::array<uint8_t, Count * Rows> build_font(const Glyph<Rows> (&glyphs)[N]) {
  std::array<uint8_t, Count * Rows> font{};
  bool drawn[Count] = {};
  for (const Glyph<Rows>& glyph : glyphs) {
    if (glyph.code >= Count) throw "a code beyond the font";
    if (drawn[glyph.code]) throw "a character is drawn twice";
    drawn[glyph.code] = true;
    for (int row = 0; row < Rows; ++row)
      font[static_cast<std::size_t>(glyph.code * Rows + row)] = row_bits(glyph.rows[row]);
  }
  return font;
}
