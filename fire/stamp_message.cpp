#include "fire/fire.h"

using namespace fire_geometry;

namespace {
constexpr int cell_columns = 32;  // a character's cell in the buffer
constexpr int dot_columns = 4;    // a glyph dot becomes a 4 x 12 block
constexpr int dot_rows = 12;
constexpr int message_left = 32;  // unshifted messages span columns 32..287
constexpr int16_t shift_for_at_sign = -16;

void stamp_character(FireBuffer& fire, const uint8_t* rom_font, uint8_t code, int cell_left) {
  for (int j = 0; j < 8; ++j) {
    for (int k = 0; k < 8; ++k) {
      if (!(rom_font[8 * code + k] & (0x80 >> j))) continue;
      const int left = cell_left + dot_columns * j;
      const int top = stamp_first_row + dot_rows * k;
      for (int y = top; y < top + dot_rows; ++y)
        for (int x = left; x < left + dot_columns; ++x)
          fire.at(y, x) = static_cast<uint8_t>(y + stamp_heat_over_row);
    }
  }
}
}  // namespace

void stamp_message(IntroState& intro) {
  if (intro.msg_timer == 0) {
    if (++intro.msg_index == message_count) intro.msg_index = 0;
    const char* text = messages[intro.msg_index];
    // A leading "@" is never drawn; it moves the whole message 16 columns left.
    const int16_t msg_shift = text[0] == '@' ? shift_for_at_sign : 0;
    for (int i = 0; i < message_length; ++i) {
      const uint8_t c = static_cast<uint8_t>(text[i]);
      if (c == '@' || c == ' ') continue;
      if (c >= 128) continue;  // the ROM font has no shapes above 127; draw nothing
      stamp_character(intro.fire, intro.rom_font, c, msg_shift + message_left + cell_columns * i);
    }
    intro.msg_timer = frames_per_message;
  }
  --intro.msg_timer;
}
