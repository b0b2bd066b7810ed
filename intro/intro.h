#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "intro_state/intro_state.h"
#include "pc/pc.h"

// The phases of the run that a watcher tells apart, each entered once, in
// this order: the fire loop, the exit zoom, the end screen (from the switch
// to text mode on).
enum class IntroPhase { fire, zoom, end_screen };

// Told as the run enters each phase; may be empty.
using PhaseEntered = std::function<void(IntroPhase)>;

// The whole intro as one straight sequence: fire until a key, zoom, end
// screen. Returns the exit code, 0.
int run_intro(Pc& pc, IntroState& intro, const PhaseEntered& entered = {});

// The same on a fresh program start.
int run_intro(Pc& pc);

// The run from the key test after a fire frame to its end. A machine copied
// while a fire frame was shown (in the frame_drawn hook) goes on from here
// exactly as the run it was copied from.
int run_intro_after_fire_frame(Pc& pc, IntroState& intro, const PhaseEntered& entered = {});

// A key for the intro after frame k: it goes into the keyboard buffer right
// after frame k is shown, before the key test that follows it (frames count
// from 1 over the fire, then the zoom; a frame listed twice gets two keys).
// Pushes `key` for each of `keys` (ascending) from `next` on that is
// `frame`; returns the index of the first still to come.
size_t press_keys_after_frame(KeyboardBuffer& keyboard, const std::vector<uint64_t>& keys, size_t next,
                              uint64_t frame, uint16_t key = key_word::enter);
