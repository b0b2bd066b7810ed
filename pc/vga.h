#pragma once
// The VGA adapter and the parts of the video BIOS (int 10h) the intro uses.
#include <array>
#include <cstdint>

namespace vga {
inline constexpr int screen_width = 320;        // mode 13h
inline constexpr int screen_height = 200;
inline constexpr int frame_buffer_size = 64000;  // segment A000h
inline constexpr int text_columns = 80;          // mode 03h
inline constexpr int text_rows = 25;
inline constexpr int text_buffer_size = 4000;    // segment B800h: char, attribute
inline constexpr int glyph_rows = 16;            // character cell height in mode 03h
inline constexpr int glyph_count = 256;
inline constexpr int cell_width = 9;             // dots per character cell
inline constexpr int text_width = text_columns * cell_width;   // 720
inline constexpr int text_height = text_rows * glyph_rows;     // 400

inline constexpr uint8_t mode_13h = 0x13;  // 320x200, 256 colours
inline constexpr uint8_t mode_03h = 0x03;  // 80x25 colour text
// Display frames a second in both modes: the rate the intro's frames are
// made for, which offline sound and recordings keep however fast they run.
inline constexpr int refresh_rate = 70;

// DAC ports: write the first entry's index to 3C8h, then red, green, blue
// (6 bits each) of that entry and the following ones to 3C9h; the index
// moves on by itself after every third byte.
inline constexpr uint16_t dac_write_index_port = 0x3C8;
inline constexpr uint16_t dac_data_port = 0x3C9;
inline constexpr uint8_t dac_component_mask = 0x3F;  // 6 bits reach the DAC

// The 16 text colours, as the attribute byte names them.
enum TextColour : uint8_t {
  black, blue, green, cyan, red, magenta, brown, light_grey,
  dark_grey, light_blue, light_green, light_cyan, light_red, light_magenta, yellow, white,
};

// Text-mode attribute byte, the second byte of each cell at B800h:
//   7    blink (blink on) | background bit 3, the bright ones (blink off)
//   6-4  background colour
//   3-0  foreground colour
// With blink off the high four bits are the background.
inline constexpr uint8_t attribute_blink = 0x80;

constexpr uint8_t text_attribute(uint8_t background, uint8_t foreground) {
  return static_cast<uint8_t>(background << 4 | foreground);
}
constexpr uint8_t attribute_foreground(uint8_t attribute) { return attribute & 0x0F; }
constexpr uint8_t attribute_background(uint8_t attribute, bool blink) {
  return blink ? (attribute >> 4) & 0x07 : attribute >> 4;
}
constexpr bool attribute_blinks(uint8_t attribute, bool blink) { return blink && (attribute & attribute_blink); }

// The line-drawing codes, whose ninth dot repeats the eighth so that their
// lines join across cells.
constexpr bool is_line_graphics(uint8_t code) { return code >= 0xC0 && code <= 0xDF; }
}  // namespace vga

struct Vga {
  uint8_t mode = vga::mode_03h;
  std::array<uint8_t, vga::frame_buffer_size> frame_buffer{};  // A000h
  std::array<uint8_t, vga::text_buffer_size> text_buffer{};    // B800h
  std::array<uint8_t, 256 * 3> dac{};  // red, green, blue per entry, 0..63
  uint8_t dac_write_index = 0;         // entry the next data byte goes to
  uint8_t dac_component = 0;           // 0 red, 1 green, 2 blue
  // Character generator, plane 2: 16 rows per glyph, bit 7 the leftmost dot.
  std::array<uint8_t, vga::glyph_count * vga::glyph_rows> glyphs{};
  // Attribute controller: the 16 text colours as DAC values (6 bits).
  std::array<uint8_t, 16 * 3> text_colours{};
  bool blink = true;  // attribute bit 7: blink (true) or bright background
  uint8_t cursor_row = 0;
  uint8_t cursor_column = 0;
};

// Port output to the VGA; only the DAC ports are decoded.
void port_out(Vga& vga, uint16_t port, uint8_t value);

// int 10h, function 00h. Mode 13h clears the frame buffer to index 0.
// Mode 03h clears the text screen, restores the standard text colours and
// font, switches blink on and puts the cursor at row 0, column 0.
void set_video_mode(Vga& vga, uint8_t mode);

// int 10h, function 10h, subfunction 03h: false makes attribute bit 7 select
// a bright background instead of blinking.
void set_blink(Vga& vga, bool on);

// int 10h, function 11h, subfunction 10h: load `count` glyph shapes of
// `bytes_per_glyph` rows each, from `first_code` on. Only block 0 exists.
void load_user_glyphs(Vga& vga, const uint8_t* shapes, uint16_t count, uint16_t first_code,
                      uint8_t bytes_per_glyph, uint8_t block);

// The standard 16 text-mode colours as 6-bit DAC values (r, g, b).
extern const std::array<uint8_t, 16 * 3> standard_text_colours;

// Widens a 6-bit DAC value to 8 bits, as the display's converter does.
constexpr uint8_t widen_dac(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }
