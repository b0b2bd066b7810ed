#pragma once
// Helpers shared by the tests: a fresh machine and program state per test.
#include <memory>
#include <vector>

#include "pc/opl_chip.h"
#include "pc/pc.h"
#include "state/shared_state.h"

// A fresh program start: every item at its initial value.
struct FreshStart {
  std::unique_ptr<Pc> pc = std::make_unique<Pc>();
  std::unique_ptr<IntroState> state = std::make_unique<IntroState>();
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
