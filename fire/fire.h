#pragma once
// The fire screen: palette, fire frame, message stamping and exit zoom.
#include <array>
#include <cstdint>

#include "intro_state/intro_state.h"
#include "pc/pc.h"

namespace fire_geometry {
inline constexpr int band_first_screen_row = 25;  // buffer row 0 is shown here
inline constexpr int band_offset = band_first_screen_row * vga::screen_width;  // 8,000
inline constexpr int band_bytes = FireBuffer::shown_rows * FireBuffer::columns;  // 47,040
inline constexpr uint8_t cool_ember = 55;
inline constexpr uint8_t hot_ember = 155;
inline constexpr uint8_t spark_dot = 255;
inline constexpr int dots_per_spark = 3;
inline constexpr int spark_positions = 310;   // x in 0..309
inline constexpr int spark_countdowns = 20;   // countdown in 0..19
inline constexpr int frames_per_message = 50;
inline constexpr int stamp_first_row = 46;    // rows 46..141
inline constexpr int stamp_heat_over_row = 50;  // a stamped dot on row y gets y + 50
inline constexpr int zoom_centre_column = 160;
inline constexpr int zoom_centre_row = 140;
inline constexpr int16_t zoom_full_scale = 128;  // 1:1, in 128ths
inline constexpr int16_t zoom_fade_scale = 60;   // the frame before which the music fades
}  // namespace fire_geometry

// Fills entries 1..255 of `pal` with the three ramps black-red, red-yellow,
// yellow-white; entry 0 is left as it is.
void build_palette(Palette& pal);

// Uploads all 256 entries through the DAC ports.
void set_palette(Vga& vga, const Palette& pal);

// Step 2 of the intro: x, then countdown, of sparks 0..14 from rand.
void place_sparks(IntroState& intro, RandState& rand_state);

// Copies buffer rows 0..146 to screen rows 25..171, then spreads and cools
// all 150 rows one step in place, on `path` (one this CPU cannot run runs
// as portable); the reference is the plain running window every path must
// equal.
void fire_update(SimdPath path, FireBuffer& fire, uint8_t* frame_buffer);
void fire_update_reference(FireBuffer& fire, uint8_t* frame_buffer);

// One frame of the fire: fire_update, the seed row, the sparks, the message.
void fire_frame(IntroState& intro, Pc& pc);

// Counts the message timer down and every 50th call stamps the next message
// into rows 46..141 of the buffer.
void stamp_message(IntroState& intro);

// The zoom's mapping at `scale` (128ths): screen column x shows buffer
// column table[x]; screen row 165 + d shows buffer row zoom_source_row(d).
void build_column_table(int16_t scale, std::array<int16_t, 320>& table);
int zoom_source_row(int d, int16_t scale);

// Draws one zoom frame of `fire` at `scale` over the whole fire band, on
// `path` as fire_update does, or plainly pixel by pixel (reference).
void draw_zoom_frame(SimdPath path, const FireBuffer& fire, int16_t scale, uint8_t* frame_buffer);
void draw_zoom_frame_reference(const FireBuffer& fire, int16_t scale, uint8_t* frame_buffer);

// Magnifies the frozen fire about (160, 140) over up to 129 frames; asks the
// music to fade before the frame of scale 60; a key ends it early.
void exit_zoom(IntroState& intro, Pc& pc, const FireBuffer& fire);
