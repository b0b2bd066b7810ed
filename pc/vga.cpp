#include "pc/vga.h"

#include <algorithm>

#include "pc/fonts.h"

// Colours 0..15 of text mode as the BIOS programs them, 6 bits a component.
const std::array<uint8_t, 16 * 3> standard_text_colours = {
    0,  0,  0,   0,  0,  42,  0,  42, 0,   0,  42, 42,   // black blue green cyan
    42, 0,  0,   42, 0,  42,  42, 21, 0,   42, 42, 42,   // red magenta brown light grey
    21, 21, 21,  21, 21, 63,  21, 63, 21,  21, 63, 63,   // dark grey, light blue, green, cyan
    63, 21, 21,  63, 21, 63,  63, 63, 21,  63, 63, 63,   // light red, magenta, yellow, white
};

void port_out(Vga& vga, uint16_t port, uint8_t value) {
  switch (port) {
    case vga::dac_write_index_port:
      vga.dac_write_index = value;
      vga.dac_component = 0;
      break;
    case vga::dac_data_port:
      vga.dac[vga.dac_write_index * 3 + vga.dac_component] = value & vga::dac_component_mask;
      if (++vga.dac_component == 3) {
        vga.dac_component = 0;
        ++vga.dac_write_index;  // wraps from 255 to 0 as the DAC's does
      }
      break;
    default:
      break;
  }
}

void set_video_mode(Vga& vga, uint8_t mode) {
  vga.mode = mode;
  vga.cursor_row = 0;
  vga.cursor_column = 0;
  if (mode == vga::mode_13h) {
    vga.frame_buffer.fill(0);
    return;
  }
  // Mode 03h: blank cells (space, light grey on black), standard colours
  // and font, blinking enabled.
  for (int i = 0; i < vga::text_buffer_size; i += 2) {
    vga.text_buffer[i] = ' ';
    vga.text_buffer[i + 1] = vga::text_attribute(vga::black, vga::light_grey);
  }
  vga.text_colours = standard_text_colours;
  vga.glyphs = text_font_8x16;
  vga.blink = true;
}

void set_blink(Vga& vga, bool on) { vga.blink = on; }

void load_user_glyphs(Vga& vga, const uint8_t* shapes, uint16_t count, uint16_t first_code,
                      uint8_t bytes_per_glyph, uint8_t block) {
  if (block != 0) return;  // one font block is all this adapter keeps
  const int rows = std::min<int>(bytes_per_glyph, vga::glyph_rows);
  for (int g = 0; g < count && first_code + g < vga::glyph_count; ++g) {
    uint8_t* glyph = &vga.glyphs[(first_code + g) * vga::glyph_rows];
    std::fill(glyph, glyph + vga::glyph_rows, 0);
    std::copy(shapes + g * bytes_per_glyph, shapes + g * bytes_per_glyph + rows, glyph);
  }
}
