#include "fire.h"
#include "music_control.h"

using namespace fire_geometry;

namespace {
// Screen row 165 + d shows buffer row 140 + d * scale / 128, d = -140..6.
constexpr int fixed_screen_row = band_first_screen_row + zoom_centre_row;  // 165
constexpr int first_d = -zoom_centre_row;                                   // screen row 25
constexpr int last_d = FireBuffer::shown_rows - 1 - zoom_centre_row;        // screen row 171

// Both divisions by 128 round toward minus infinity: an arithmetic shift of
// the signed product (at most 160 * 128 in magnitude, so it fits 16 bits).
constexpr int scale_down(int value, int16_t scale) { return (value * scale) >> 7; }
}  // namespace

void build_column_table(int16_t scale, std::array<int16_t, 320>& table) {
  for (int x = 0; x < vga::screen_width; ++x)
    table[x] = static_cast<int16_t>(zoom_centre_column + scale_down(x - zoom_centre_column, scale));
}

int zoom_source_row(int d, int16_t scale) { return zoom_centre_row + scale_down(d, scale); }

void draw_zoom_frame(const FireBuffer& fire, int16_t scale, uint8_t* frame_buffer) {
  std::array<int16_t, 320> column_table;
  build_column_table(scale, column_table);
  for (int d = first_d; d <= last_d; ++d) {
    const uint8_t* source = &fire.bytes[zoom_source_row(d, scale) * FireBuffer::columns];
    uint8_t* target = frame_buffer + (fixed_screen_row + d) * vga::screen_width;
    for (int x = 0; x < vga::screen_width; ++x) target[x] = source[column_table[x]];
  }
}

void exit_zoom(SharedState& s, Pc& pc, const FireBuffer& fire) {
  for (int16_t scale = zoom_full_scale; scale >= 0; --scale) {
    if (scale == zoom_fade_scale) music_fade(s, pc);
    draw_zoom_frame(fire, scale, pc.vga.frame_buffer.data());
    show_frame(pc);
    if (key_pressed(pc.keyboard)) {
      read_key(pc.keyboard);
      scale = 0;  // this frame is the last
    }
  }
}
