/*
 * Turns the VGA's state into 32-bit pixels and tells whether two states would give the same
 * picture. In graphics mode each frame buffer byte picks a DAC entry; in text mode each cell's
 * code picks a glyph and its attribute two colours. Nothing is kept between calls, so blinking
 * depends on the frame number passed in. The drawing functions do not look at the mode: the caller
 * picks the one that fits and gives it a buffer of the matching size.
 */
#include "pc/scanout.h"

namespace {
uint32_t dac_colour(const uint8_t* rgb) {
  return (uint32_t{widen_dac(rgb[0])} << 16) | (uint32_t{widen_dac(rgb[1])} << 8) | widen_dac(rgb[2]);
}

// The cursor covers scan lines 13 and 14 of the cell in mode 03h.
constexpr int cursor_first_line = 13;
constexpr int cursor_last_line = 14;
}  // namespace

void scan_out_graphics_reference(const Vga& vga, uint32_t* pixels) {
  for (int i = 0; i < vga::frame_buffer_size; ++i) pixels[i] = dac_colour(&vga.dac[vga.frame_buffer[i] * 3]);
}

// The fast scan-out widens the 256 DAC entries once into 32-bit pixels; then
// each pixel is one byte load, one table load and one store, eight to a pass
// of the loop. Every fast path takes this loop: AVX2's gather, tried, was no
// faster than these plain loads.
namespace {
void colour_table(const Vga& vga, uint32_t* colours) {
  for (int e = 0; e < 256; ++e) colours[e] = dac_colour(&vga.dac[e * 3]);
}
}  // namespace

void scan_out_graphics_with(SimdPath path, const Vga& vga, uint32_t* pixels) {
  if (path == SimdPath::reference) return scan_out_graphics_reference(vga, pixels);
  // Built anew on each call, so a palette change shows in the next picture.
  uint32_t colours[256];
  colour_table(vga, colours);
  const uint8_t* indices = vga.frame_buffer.data();
  // No loop for leftovers is needed: 320 x 200 = 64,000 pixels is a multiple of 8.
  for (int i = 0; i < vga::frame_buffer_size; i += 8)
    for (int j = 0; j < 8; ++j) pixels[i + j] = colours[indices[i + j]];
}

void scan_out_graphics(const Vga& vga, uint32_t* pixels) { scan_out_graphics_with(SimdPath::portable, vga, pixels); }

void scan_out_text(const Vga& vga, uint32_t* pixels, uint64_t frame, bool cursor) {
  uint32_t colours[16];
  for (int c = 0; c < 16; ++c) colours[c] = dac_colour(&vga.text_colours[c * 3]);
  // With 32 frames to a toggle, frames 0 to 31 show the text and 32 to 63 hide it.
  const bool blink_phase_on = (frame / blink_toggle_frames) % 2 == 0;  // blinking text shown
  const bool cursor_phase_on = (frame / cursor_toggle_frames) % 2 == 0;

  for (int row = 0; row < vga::text_rows; ++row) {
    for (int column = 0; column < vga::text_columns; ++column) {
      const int cell = row * vga::text_columns + column;
      const uint8_t code = vga.text_buffer[cell * 2];
      const uint8_t attribute = vga.text_buffer[cell * 2 + 1];
      uint32_t foreground = colours[vga::attribute_foreground(attribute)];
      const uint32_t background = colours[vga::attribute_background(attribute, vga.blink)];
      // Hides the character by painting it in its background; a cursor on this cell vanishes too,
      // as it is drawn in the foreground colour.
      if (vga::attribute_blinks(attribute, vga.blink) && !blink_phase_on) foreground = background;
      const bool line_graphics = vga::is_line_graphics(code);
      const bool cursor_here = cursor && cursor_phase_on && row == vga.cursor_row && column == vga.cursor_column;

      for (int line = 0; line < vga::glyph_rows; ++line) {
        uint8_t bits = vga.glyphs[code * vga::glyph_rows + line];
        const bool cursor_line = cursor_here && line >= cursor_first_line && line <= cursor_last_line;
        if (cursor_line) bits = 0xFF;  // the cursor covers all nine dots
        // Bit 0 is the eighth dot. The cursor is tested apart, or its bar would stop at eight dots
        // on ordinary characters.
        const bool ninth = cursor_line || (line_graphics && (bits & 1));
        uint32_t* out = pixels + (row * vga::glyph_rows + line) * vga::text_width + column * vga::cell_width;
        for (int dot = 0; dot < 8; ++dot) out[dot] = (bits & (0x80 >> dot)) ? foreground : background;
        out[8] = ninth ? foreground : background;
      }
    }
  }
}

int scan_out_width(const Vga& vga) { return vga.mode == vga::mode_13h ? vga::screen_width : vga::text_width; }
int scan_out_height(const Vga& vga) { return vga.mode == vga::mode_13h ? vga::screen_height : vga::text_height; }

bool same_scan_out(const Vga& a, uint64_t frame_a, const Vga& b, uint64_t frame_b, bool cursor) {
  if (a.mode != b.mode) return false;
  if (a.mode == vga::mode_13h) return a.frame_buffer == b.frame_buffer && a.dac == b.dac;
  const bool same_cursor_phase = !cursor || (frame_a / cursor_toggle_frames) % 2 == (frame_b / cursor_toggle_frames) % 2;
  // Testing a.blink alone is enough, as the result below also needs b.blink to equal it. Frames 5
  // and 70 share a phase (0 and 2, both even), 5 and 40 do not.
  const bool same_blink_phase = !a.blink || (frame_a / blink_toggle_frames) % 2 == (frame_b / blink_toggle_frames) % 2;
  return a.text_buffer == b.text_buffer && a.glyphs == b.glyphs && a.text_colours == b.text_colours &&
         a.blink == b.blink && a.cursor_row == b.cursor_row && a.cursor_column == b.cursor_column &&
         same_cursor_phase && same_blink_phase;
}
