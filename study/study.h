#pragma once
// Study mode: the intro under a clock of the user's own. It pauses, steps a
// frame forward or back, jumps, slows down, and takes a key for the intro
// at a chosen frame. A frame earlier than the one shown is reached by
// running the deterministic intro again from its start on a fresh machine
// (it runs far faster than it is shown), never from stored pictures, so
// frame N is always the plain run's frame N.
//
// The driver owns the machine and calls run_intro on it; the front end
// (window, page) gives it a host: what to show, how to wait for controls.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "intro_state/intro_state.h"
#include "pc/hsc_player.h"
#include "pc/opl_chip.h"
#include "pc/pc.h"
#include "pc/vga.h"

enum class StudyPhase { fire, zoom, end_screen };

// The machine a study runs the intro on: a fresh program start, with a
// card that answers and plays the song silently, so the figures of the
// song can be read at every frame.
struct StudyMachine {
  Pc pc;
  IntroState intro;   // after the latest frame: what the next frame starts from
  IntroState before;  // as the latest frame found it: its picture shows this buffer
  OplChip chip;       // no emulator: silent
  HscPlayer player;   // points at `chip`; the machine never moves once made
  int fps = vga::refresh_rate;       // nominal rate: the song's time for a frame
  uint64_t frame = 0;         // frames drawn, fire and zoom, from 1
  StudyPhase phase = StudyPhase::fire;
  int zoom_frames = 0;        // zoom frames drawn; the first is at full scale
  uint64_t rand_draws = 0;    // draws of the C library's generator so far
  uint64_t ticks = 0;         // the song's timer ticks played so far
  uint64_t fire_frames = 0;   // frames of the fire, once the zoom has begun
  RandState counted_rand;     // the generator's state when draws were last counted
  bool abandoned = false;     // the run is being ended early: its frames no longer count

  StudyMachine() = default;
  StudyMachine(const StudyMachine&) = delete;
  StudyMachine& operator=(const StudyMachine&) = delete;
};

// The frames after which the intro gets a key, ascending (as --keys).
using KeyFrames = std::vector<uint64_t>;

// The zoom's scale (128ths) of the zoom frame shown, 0 outside the zoom.
int study_zoom_scale(const StudyMachine& machine);

// The song's timer ticks due within the first `frames` frames at `fps`.
uint64_t song_ticks_by_frame(uint64_t frames, int fps);

// Runs a fresh intro with `keys` to frame `target` and leaves `machine` as
// the intro is right after drawing that frame (the picture in its VGA);
// a target past the end leaves it on the end screen. Returns the frame
// reached (the last frame drawn when the end screen came first).
uint64_t replay_to_frame(StudyMachine& machine, const KeyFrames& keys, uint64_t target, int fps = vga::refresh_rate);

// --- the study clock and the controls ----------------------------------------

inline constexpr int slowest_slowdown = 5;  // speed 1/32

struct StudyClock {
  bool paused = false;
  int slowdown = 0;  // the speed is 1 / 2^slowdown of the nominal rate
  int fps = vga::refresh_rate;
};

// A frame's time at the clock's speed.
std::chrono::nanoseconds study_frame_period(const StudyClock& clock);

// Whether the sound plays: running at the nominal speed.
inline bool study_sound_plays(const StudyClock& clock) { return !clock.paused && clock.slowdown == 0; }

enum class StudyControlKind {
  pause,      // pause or resume
  forward,    // one frame forward, paused
  back,       // one frame back, paused
  first,      // back to frame 1, paused
  jump,       // to `frame`, paused
  slower,     // halve the speed
  faster,     // double it
  intro_key,  // a key for the intro after the frame shown
  redraw,     // the view changed (heat view, pointer): show again
  leave,
};

struct StudyControl {
  StudyControlKind kind;
  uint64_t frame = 0;  // jump
};

// What the host sees of a study in progress.
struct StudySession {
  std::unique_ptr<StudyMachine> machine;
  StudyClock clock;
  KeyFrames keys;             // the intro's keys so far
  uint64_t frames_reached = 0;  // the furthest frame shown, for a scrubber
  uint64_t last_frame = 0;    // the intro's last frame, once the end screen was reached
};

struct StudyHost {
  // Shows the machine's latest frame (or its end screen).
  std::function<void(const StudySession&)> show;
  // Waits up to `timeout` for controls; returns those given meanwhile,
  // none when the time is up. May throw to end the study (a stop signal,
  // the window closed).
  std::function<std::vector<StudyControl>(std::chrono::nanoseconds timeout)> wait;
  // The clock or the frame changed otherwise than by playing on: the
  // sound follows (silent, or from the song's position for this frame).
  std::function<void(const StudySession&)> clock_changed;
};

// Runs the intro under the study clock until the host's `leave`. Starts
// playing at the nominal speed from frame 1 (paused when `paused`).
void run_study(StudyHost& host, int fps, bool paused = false);
