#pragma once
// Helpers shared by the tests: a fresh machine and program state per test,
// and keys pressed while the intro runs.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "intro/intro.h"
#include "intro_state/intro_state.h"
#include "pc/keyboard_bios.h"
#include "pc/opl_chip.h"
#include "pc/pc.h"

// A fresh program start: every item at its initial value.
struct FreshStart {
  std::unique_ptr<Pc> pc = std::make_unique<Pc>();
  std::unique_ptr<IntroState> state = std::make_unique<IntroState>();
};

// Presses a key (Enter unless told) after each frame listed in key_after,
// as a user watching the intro would: drive() installs it as the machine's
// frame_drawn hook. Frames count from 1; a frame listed twice gets two keys.
struct KeysAfterFrames {
  std::vector<uint64_t> key_after;
  uint16_t key = key_word::enter;
  uint64_t frames = 0;  // frames drawn so far

  // Each frame drawn is counted, then `each_frame` (the test's own work,
  // which may read `frames`) runs, then the keys for that frame go in.
  void drive(Pc& pc, std::function<void(Pc&)> each_frame = {}) {
    std::sort(key_after.begin(), key_after.end());
    pc.frame_drawn = [this, each_frame = std::move(each_frame)](Pc& machine) {
      ++frames;
      if (each_frame) each_frame(machine);
      next_key = press_keys_after_frame(machine.keyboard, key_after, next_key, frames, key);
    };
  }
  size_t next_key = 0;  // the first of key_after still to press
};

// Records every call of the music player's entry point and answers detect
// as a card that is there (or not).
struct RecordingPlayer {
  struct Call {
    int function;
    PlayerInputs inputs;
    uint64_t frames_drawn_before;  // frames shown when the call came
  };
  bool card_present = true;
  std::vector<Call> calls;
  const uint64_t* frame_counter = nullptr;

  MusicPlayerEntry entry() {
    return [this](int function, const PlayerInputs& inputs) {
      calls.push_back({function, inputs, frame_counter ? *frame_counter : 0});
      PlayerAnswer answer;
      if (function == player_function::detect_card && card_present) answer = {true, adlib_index_port};
      return answer;
    };
  }
};

// How many draws of rand() lead from `before` to `after` (up to `limit`).
inline int draws_between(RandState before, const RandState& after, int limit = 100000) {
  for (int n = 0; n <= limit; ++n) {
    if (before.state == after.state) return n;
    rand(before);
  }
  return -1;
}
