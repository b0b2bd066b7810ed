#pragma once
// The virtual PC the intro runs on: VGA, keyboard BIOS, the C library's
// generator and the music player's entry point. Front ends own one Pc, plug
// their host side into the two hooks below, and call run_intro on it. The
// PC's state is a plain value; the hooks stand beside it and are never
// copied with it.
#include <cstdint>
#include <functional>

#include "pc/crt_rand.h"
#include "pc/keyboard_bios.h"
#include "pc/simd_path.h"
#include "pc/vga.h"

// The player's single entry point: a function number and its inputs.
namespace player_function {
inline constexpr int start_song = 0;
inline constexpr int poll_tick = 1;
inline constexpr int stop_song = 2;
inline constexpr int fade_out = 3;
inline constexpr int detect_card = 4;
}  // namespace player_function

struct PlayerInputs {
  uint16_t port = 0;                // detect_card: 0 searches the usual ports
  const uint8_t* module = nullptr;  // start_song: the module's first byte
  uint8_t poll = 0;                 // start_song: 1 = ticks are played by function 1
  uint8_t chain = 0;                // start_song: 1 = pass the tick on
};

struct PlayerAnswer {
  bool found = false;  // detect_card: an OPL2-compatible chip answered
  uint16_t port = 0;   // detect_card: where
};

using MusicPlayerEntry = std::function<PlayerAnswer(int function, const PlayerInputs& inputs)>;

// A player with no card behind it: detection never finds one, which is the
// intro's silent path.
PlayerAnswer no_sound_card(int function, const PlayerInputs& inputs);

// Thrown by a front end from a hook when the machine is switched off (the
// window closed): it unwinds the intro at once, wherever it is.
struct PowerOff {};

struct PcState {
  Vga vga;
  KeyboardBuffer keyboard;
  RandState rand_state;  // the C library's rand() state
  // The version of the hot loops the host picked for this CPU; every
  // version draws the same bytes.
  SimdPath simd = best_simd_path();
};

// The PC with the host's hooks. A copy is of the state alone, with no
// hooks; assigning a state (a checkpoint put back) keeps the hooks the
// host plugged in, which belong to it and not to the machine.
struct Pc : PcState {
  MusicPlayerEntry music_player = no_sound_card;
  // The display scanning out a finished frame: the front end presents it,
  // paces, and feeds the keyboard. Called by the intro after every frame of
  // the fire and of the zoom, before the key test that follows the frame.
  std::function<void(Pc&)> frame_drawn;

  Pc() = default;
  Pc(const Pc& other) : PcState(other) {}
  Pc& operator=(const Pc& other) {
    PcState::operator=(other);
    return *this;
  }
};

// Hands a finished frame to the display.
inline void show_frame(Pc& pc) {
  if (pc.frame_drawn) pc.frame_drawn(pc);
}
