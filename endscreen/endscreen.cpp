#include "endscreen/endscreen.h"

namespace {
// Text colours picked by the tile's colour codes 0..3.
constexpr uint8_t colour_codes[4] = {vga::yellow, vga::red, vga::light_red, vga::black};

// The tile: 4 rows of 8 cells, in equal pairs, so four squares a row, each
// split by a diagonal (DFh then DCh) or solid (DBh DBh).
constexpr char tile_rows[4][9] = {
    "\xDF\xDC\xDF\xDC\xDB\xDB\xDF\xDC",
    "\xDF\xDC\xDF\xDC\xDB\xDB\xDB\xDB",
    "\xDB\xDB\xDB\xDB\xDF\xDC\xDB\xDB",
    "\xDF\xDC\xDB\xDB\xDB\xDB\xDF\xDC",
};

// Per tile cell: (background code, foreground code).
constexpr uint8_t tile_colours[4][8][2] = {
    {{2, 1}, {2, 1}, {0, 2}, {0, 2}, {1, 1}, {1, 1}, {1, 3}, {1, 3}},
    {{1, 0}, {1, 0}, {2, 1}, {2, 1}, {1, 1}, {1, 1}, {3, 3}, {3, 3}},
    {{2, 2}, {2, 2}, {2, 2}, {2, 2}, {1, 2}, {1, 2}, {3, 3}, {3, 3}},
    {{3, 2}, {3, 2}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {2, 1}, {2, 1}},
};

// New shapes, one byte a dot. DCh: empty top half, a triangle below.
constexpr uint8_t glyph_dc[vga::glyph_rows][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0},
    {1, 1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1},
};
// DFh: a triangle on top, a full bottom half. Followed by DCh in the same
// colours, the pair shows a square split from top-left to bottom-right.
constexpr uint8_t glyph_df[vga::glyph_rows][8] = {
    {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0},
    {1, 1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
};

constexpr int bands = 6;
constexpr int tiles_across = 10;

// Packs a dot matrix into row bytes, column 0 in the most significant bit.
void assemble_glyph(const uint8_t (&dots)[vga::glyph_rows][8], std::array<uint8_t, vga::glyph_rows>& scratch) {
  for (int r = 0; r < vga::glyph_rows; ++r) {
    scratch[r] = 0;
    for (int k = 0; k < 8; ++k) scratch[r] = static_cast<uint8_t>(scratch[r] + (dots[r][7 - k] << k));
  }
}

}  // namespace

void write_text_byte(IntroState& intro, Vga& vga, uint8_t value) {
  vga.text_buffer[intro.text_ptr] = value;
  ++intro.text_ptr;
}

void write_top_line(IntroState& intro, Vga& vga) {
  // Exactly 80 bytes by count: the zero byte at column 13 is a character too.
  const char* top_line = messages[message_count];
  for (int i = 0; i < top_line_length; ++i) {
    write_text_byte(intro, vga, static_cast<uint8_t>(top_line[i]));
    write_text_byte(intro, vga, top_line_attribute);
  }
}

void set_glyph(Vga& vga, const uint8_t* shape, uint16_t code) {
  load_user_glyphs(vga, shape, /*count=*/1, code, /*bytes_per_glyph=*/vga::glyph_rows, /*block=*/0);
}

void end_screen(IntroState& intro, Pc& pc) {
  assemble_glyph(glyph_dc, intro.glyph_scratch);
  set_glyph(pc.vga, intro.glyph_scratch.data(), 0xDC);
  assemble_glyph(glyph_df, intro.glyph_scratch);
  set_glyph(pc.vga, intro.glyph_scratch.data(), 0xDF);

  for (int band = 0; band < bands; ++band) {
    for (int y = 0; y < 4; ++y) {
      for (int tile = 0; tile < tiles_across; ++tile) {
        for (int c = 0; c < 8; ++c) {
          write_text_byte(intro, pc.vga, static_cast<uint8_t>(tile_rows[y][c]));
          const uint8_t background = colour_codes[tile_colours[y][c][0]];
          const uint8_t foreground = colour_codes[tile_colours[y][c][1]];
          write_text_byte(intro, pc.vga, vga::text_attribute(background, foreground));
        }
      }
    }
  }
}
