#pragma once
// Every item of the intro's own state, with its value at program start.
// A fresh IntroState is a fresh program start: nothing survives a run.
#include <array>
#include <cstdint>

#include "pc/fonts.h"

// 150 rows x 320 heat values; each byte is also the palette index of its
// colour. Rows 0..146 are shown, 147 and 148 never, 149 is the seed row.
struct FireBuffer {
  static constexpr int columns = 320;
  static constexpr int rows = 150;
  static constexpr int shown_rows = 147;
  static constexpr int seed_row = 149;
  static constexpr int size = columns * rows;
  std::array<uint8_t, size> bytes{};

  uint8_t& at(int row, int column) { return bytes[row * columns + column]; }
  uint8_t at(int row, int column) const { return bytes[row * columns + column]; }
};

// 256 entries of red, green, blue on the DAC's 6-bit scale.
struct Palette {
  std::array<uint8_t, 256 * 3> rgb{};
};

struct Spark {
  int16_t x = 0;          // leftmost of the 8 seed-row columns it dots, 0..309
  int16_t countdown = 0;  // frames left before it jumps, 0..19
};

inline constexpr int spark_count = 15;
inline constexpr int message_count = 5;  // fire messages; entry 5 is the top line
inline constexpr int message_length = 8;
inline constexpr int top_line_length = 80;

// Five 8-character fire messages, then the end screen's 80-character top
// line, which holds a zero byte at column 13 and so is not a C string.
extern const std::array<const char*, 6> messages;

struct IntroState {
  FireBuffer fire;                            // all 0: the band starts black
  Palette pal;                                // entry 0 is never written: black
  std::array<Spark, spark_count> sparks{};    // placed at start from rand
  int16_t msg_timer = 50;                     // frames until the next stamp
  int16_t msg_index = -1;                     // message stamped last
  const uint8_t* rom_font = rom_font_8x8.data();
  uint16_t text_ptr = 0;                      // offset into the text buffer
  uint16_t music_on = 0;                      // a card answered
  const uint8_t* song = nullptr;              // set only when a card answered
  std::array<uint8_t, 16> glyph_scratch{};    // a shape being assembled
};
