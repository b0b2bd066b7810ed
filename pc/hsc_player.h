#pragma once
// Our player for HSC-Tracker modules on the virtual PC's AdLib card, with
// the player's single entry point (detect, start, fade, stop, poll) and the
// work of the timer tick handler.
//
// Module layout (offsets from the first byte):
//   0      128 instrument records of 12 bytes
//   1536   order list, 51 positions: 00..7Fh pattern, FFh loop to position 0,
//          80h+n jump to position n (n >= 49 counts as 0)
//   1587   patterns of 1152 bytes: 64 rows x 9 cells x 2 bytes
//
// Instrument record (carrier = the channel's second operator, modulator =
// its first):
//   0 carrier 20h    1 modulator 20h   2 carrier 40h     3 modulator 40h
//   4 carrier 60h    5 modulator 60h   6 carrier 80h     7 modulator 80h
//   8 channel C0h    9 carrier E0h    10 modulator E0h  11 fine tune << 4
//
// Cell: note byte, effect byte.
//   note   0 none | 7Fh key off | 80h instrument change to (effect & 7Fh),
//          the effect is then not one | n play note n: 12 to the octave,
//          note 1 lowest, block (n - 1) div 12
//   effect 00h none | 01h end the pattern after this row | 1xh pitch up
//          x+1 | 2xh pitch down x+1 (frequency-number units) | Cxh
//          attenuation 4x | Fxh x+1 ticks a row
//
// Timing: the handler runs on the PC's timer tick (interrupt 1Ch,
// 1,193,182 / 65,536 = 18.2065 Hz). Play starts at position 0, row 0, two
// ticks a row, channel c on instrument c, and the first row sounds on the
// first tick.
#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/opl_chip.h"
#include "pc/pc.h"

namespace hsc {
inline constexpr int instrument_count = 128;
inline constexpr int instrument_size = 12;
inline constexpr int order_offset = instrument_count * instrument_size;  // 1536
inline constexpr int order_length = 51;
inline constexpr int pattern_offset = order_offset + order_length;  // 1587
inline constexpr int rows = 64;
inline constexpr int channels = 9;
inline constexpr int cell_size = 2;
inline constexpr int row_size = channels * cell_size;  // 18
inline constexpr int pattern_size = rows * row_size;   // 1152

constexpr std::size_t module_size(int patterns) {
  return pattern_offset + static_cast<std::size_t>(patterns) * pattern_size;
}
constexpr std::size_t instrument_at(int instrument) {
  return static_cast<std::size_t>(instrument) * instrument_size;
}
constexpr std::size_t cell_at(int pattern, int row, int channel) {
  return module_size(pattern) + static_cast<std::size_t>(row) * row_size + channel * cell_size;
}

// Bytes of an instrument record.
enum InstrumentByte : int {
  carrier_flags = 0,
  modulator_flags = 1,
  carrier_level = 2,
  modulator_level = 3,
  carrier_attack_decay = 4,
  modulator_attack_decay = 5,
  carrier_sustain_release = 6,
  modulator_sustain_release = 7,
  feedback_connection = 8,
  carrier_waveform = 9,
  modulator_waveform = 10,
  fine_tune = 11,  // upper four bits
};

// Note bytes.
inline constexpr uint8_t no_note = 0x00;
inline constexpr uint8_t key_off = 0x7F;
inline constexpr uint8_t instrument_change = 0x80;  // any note byte with bit 7
inline constexpr int highest_block = 7;

// Effect bytes: the upper nibble names the effect, the lower is its value.
inline constexpr uint8_t no_effect = 0x00;
inline constexpr uint8_t end_pattern = 0x01;
inline constexpr uint8_t pitch_up = 0x10;
inline constexpr uint8_t pitch_down = 0x20;
inline constexpr uint8_t set_volume = 0xC0;
inline constexpr uint8_t set_speed = 0xF0;

// Order list entries.
inline constexpr uint8_t order_end = 0xFF;
inline constexpr uint8_t order_jump = 0x80;  // 80h + position
inline constexpr int last_jump_target = 48;  // higher targets mean 0

inline constexpr int start_speed = 2;    // ticks a row
inline constexpr int fade_steps = 63;    // ticks from full loudness to silence
inline constexpr uint16_t adlib_port = adlib_index_port;

// Frequency numbers of the twelve notes of a block, lowest first: the
// AdLib's equal-tempered table (note 1 is C#, note 12 the C above it).
inline constexpr std::array<uint16_t, 12> note_fnum = {363, 385, 408, 432, 458, 485,
                                                         514, 544, 577, 611, 647, 686};
}  // namespace hsc

struct HscChannel {
  uint8_t instrument = 0;
  uint16_t fnum = 0;             // frequency number playing, 0..1023
  uint8_t block = 0;             // octave, 0..7
  bool key = false;              // a note is keyed on
  uint8_t carrier_level = 0;     // attenuation the song asked for, 0..63
  uint8_t modulator_level = 0;   // before the fade is applied
};

// Set chip and module_size, leave the rest: start_song fills it in. The
// entry point passes no size, so the wiring gives it (song_module_size):
// the player never reads past it, whatever the order list names.
struct HscPlayer {
  OplChip* chip = nullptr;      // the card; none: detection finds nothing
  std::size_t module_size = 0;  // bytes readable behind the module pointer

  const uint8_t* module = nullptr;  // given to start_song
  int patterns_held = 0;            // whole patterns within module_size
  bool handler_installed = false;   // the timer tick reaches the player
  bool poll = false;                // ticks wait for function 1
  int pending_ticks = 0;            // ticks noted but not yet played

  int position = 0;        // in the order list
  int row = 0;             // in the pattern
  int pattern = -1;        // playing at this position; -1: none held, rows are empty
  int speed = hsc::start_speed;
  int ticks_left = 1;      // before the next row plays
  bool end_of_pattern = false;  // effect 01h seen on this row

  bool fading = false;
  int fade = 0;            // fade steps taken, 0..63
  std::array<HscChannel, hsc::channels> channels{};
};

// The entry point (function numbers in player_function). A front end wires
// it as pc.music_player = [&](int f, const PlayerInputs& in) {
//   return hsc_player_call(player, f, in); };
// The virtual PC has no earlier tick handler, so the chain flag is ignored.
PlayerAnswer hsc_player_call(HscPlayer& player, int function, const PlayerInputs& inputs);

// The timer tick: plays one tick when started with poll 0, notes a pending
// tick with poll 1, does nothing while no song is started.
void hsc_timer_tick(HscPlayer& player);
