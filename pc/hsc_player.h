#pragma once
// Our player for HSC-Tracker modules on the virtual PC's AdLib card, with
// the player's single entry point (detect, start, fade, stop, poll) and the
// work of the timer tick handler. The module format is in pc/hsc_module.h.
//
// Timing: the handler runs on the PC's timer tick (interrupt 1Ch,
// 1,193,182 / 65,536 = 18.2065 Hz). Play starts at position 0, row 0, two
// ticks a row, channel c on instrument c, and the first row sounds on the
// first tick.
#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/hsc_module.h"
#include "pc/opl_chip.h"
#include "pc/pc.h"

namespace hsc {
inline constexpr int start_speed = 2;    // ticks a row
inline constexpr int fade_steps = 63;    // ticks from full loudness to silence
inline constexpr uint16_t adlib_port = adlib_index_port;

// Frequency numbers of the twelve notes of a block, lowest first: the
// AdLib's equal-tempered table (note 1 is C#, note 12 the C above it).
inline constexpr std::array<uint16_t, notes_per_block> note_fnum = {363, 385, 408, 432, 458, 485,
                                                                      514, 544, 577, 611, 647, 686};

// The walk through the order list, as the player takes it; the tools that
// follow play without a chip take the same steps.
struct OrderPlace {
  int position = 0;  // in the order list
  int row = 0;       // in the pattern
};

// Where play stands when it comes to row 0 of `position`: an end marker
// sends it to position 0, a jump to its target (one hop; a target past
// last_jump_target means 0). `module` holds at least the order list.
int entered_position(const uint8_t* module, int position);

// The pattern the entry at `position` plays, of the `patterns_held` whole
// patterns the module holds; -1 when it names none of them (a marker where
// a pattern must stand, or a pattern past the module's end): the rows play
// empty instead of reading outside the module.
int pattern_at(const uint8_t* module, int patterns_held, int position);

// The place after a row has played: the next row, or row 0 of the next
// position (position 0 after the last) when the row ended the pattern with
// effect 01h or was its last.
OrderPlace place_after_row(OrderPlace place, bool end_of_pattern);
}  // namespace hsc

struct HscChannel {
  uint8_t instrument = 0;
  uint16_t fnum = 0;             // frequency number playing, 0..1023
  uint8_t block = 0;             // octave, 0..7
  bool key = false;              // a note is keyed on
  uint8_t carrier_level = 0;     // attenuation the song asked for, 0..63
  uint8_t modulator_level = 0;   // before the fade is applied
};

// Set module_size, leave the rest: start_song fills it in. The entry point
// passes no size, so the wiring gives it (song_module_size): the player
// never reads past it, whatever the order list names. The player's state is
// a plain value; the chip it plays is given to every call, so a copy of a
// machine's player plays the copy's chip.
struct HscPlayer {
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

// The entry point (function numbers in player_function) on the card's
// `chip`; none: detection finds no card. A front end wires it as
// pc.music_player = [&](int f, const PlayerInputs& in) {
//   return hsc_player_call(player, &chip, f, in); };
// The virtual PC has no earlier tick handler, so the chain flag is ignored.
PlayerAnswer hsc_player_call(HscPlayer& player, OplChip* chip, int function, const PlayerInputs& inputs);

// The timer tick: plays one tick when started with poll 0, notes a pending
// tick with poll 1, does nothing while no song is started.
void hsc_timer_tick(HscPlayer& player, OplChip* chip);
