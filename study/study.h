#pragma once
// Study mode: the intro under a clock of the user's own. It pauses, steps a
// frame forward or back, jumps, slows down or speeds up, and takes a key
// for the intro at a chosen frame (and takes it back). A frame earlier than
// the one shown is reached by putting back the latest checkpoint before it
// (a copy of the whole machine, taken as the run went) and running the
// deterministic intro on from there, never from stored pictures, so frame
// N is always the plain run's frame N.
//
// The driver owns the machine and calls run_intro on it; the front end
// (window, page) gives it a host: what to show, how to wait for controls.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "intro/intro.h"
#include "intro_state/intro_state.h"
#include "pc/hsc_player.h"
#include "pc/opl_chip.h"
#include "pc/pc.h"
#include "pc/vga.h"
#include "sound/sound_card.h"

using StudyPhase = IntroPhase;

// The machine a study runs the intro on: a fresh program start, with a
// card that answers and plays the song silently, so the figures of the
// song can be read at every frame. One plain value (the PC's hooks are not
// part of it): a copy is a checkpoint, and a copy put back runs on as the
// original would.
struct StudyMachine {
  Pc pc;
  IntroState intro;   // after the latest frame: what the next frame starts from
  IntroState before;  // as the latest frame found it: its picture shows this buffer
  OplChip chip;       // no emulator: silent
  HscPlayer player;   // plays `chip`
  int fps = vga::refresh_rate;       // nominal rate: the song's time for a frame
  uint64_t frame = 0;         // frames drawn, fire and zoom, from 1
  StudyPhase phase = StudyPhase::fire;
  int zoom_frames = 0;        // zoom frames drawn; the first is at full scale
  uint64_t rand_draws = 0;    // draws of the C library's generator so far
  uint64_t ticks = 0;         // the song's timer ticks played so far
  uint64_t fire_frames = 0;   // frames of the fire, once the zoom has begun
  RandState counted_rand;     // the generator's state when draws were last counted
};

// The frames after which the intro gets a key, ascending (as --keys).
using KeyFrames = std::vector<uint64_t>;

// The zoom's scale (128ths) of the zoom frame shown, 0 outside the zoom.
int study_zoom_scale(const StudyMachine& machine);

struct Checkpoints;

// --- the song's place -----------------------------------------------------------

// The card's sample clock as frame `frame` begins at `sample_rate` (the
// offline render's lockstep: frame N's sound starts at sample
// samples_by_frame(N - 1)): that sample, and the timer ticks played before it.
struct SongClock {
  uint64_t sample = 0;
  uint64_t ticks = 0;
};
SongClock song_clock_at_frame(uint64_t frame, int fps, int sample_rate = opl_native_rate);

// The song's place as a frame begins: all a card needs to play on from
// there as a plain run's card does. Plain data, the same in every build of
// the player (the page hands it from the study to its sound module); the
// player's module is the song's, wherever it is read.
struct SongPlace {
  HscPlayer player;
  std::array<uint8_t, 256> regs{};  // the chip's registers
  uint64_t frame = 1;
  int fps = vga::refresh_rate;
  uint64_t ticks = 0;  // played before the frame's first sample
};

// The song's place at the study machine's latest frame.
SongPlace song_place(const StudyMachine& machine);

// Brings `card` to `place`: the player and the chip's registers as there,
// the timer where its next tick is due, the card's sample count at the
// frame's first sample; then plays the next `unheard_frames` frames'
// sound, which is not heard. The notes sounding are keyed afresh; the
// card's writes kept so far go.
void seek_sound_card(SoundCard& card, const SongPlace& place, uint64_t unheard_frames = 0);

// Sound that starts at a frame starts this many frames earlier, unheard,
// so that the notes sounding come in with the loudness a plain run gives
// them there, not keyed afresh.
inline constexpr uint64_t sound_warm_up_frames = vga::refresh_rate;

// The song's place `frames_before` frames before the machine's latest
// frame (frame 1 at the earliest), from a replay of the run with `keys`;
// `unheard` is set to the frames between.
SongPlace song_place_before(const StudyMachine& machine, const KeyFrames& keys, const Checkpoints& checkpoints,
                            uint64_t frames_before, uint64_t& unheard);

// --- going to a frame --------------------------------------------------------------

// Checkpoints of one run of the intro (one list of keys): copies of the
// machine at every `spacing`th fire frame, taken as the run got there.
// Going to a frame starts from the latest one before it. At most `limit`
// are kept: when one more comes, every other one goes and the spacing
// doubles, so memory stays bounded (256 copies, about 44 MB) and a step back
// replays at most `spacing` frames.
inline constexpr uint64_t checkpoint_spacing = 1000;  // to begin with
inline constexpr size_t checkpoint_limit = 256;
struct Checkpoints {
  std::vector<std::unique_ptr<StudyMachine>> at;  // at[i]: frame (i + 1) * spacing, while the run had them
  uint64_t spacing = checkpoint_spacing;
  size_t limit = checkpoint_limit;
  size_t bytes() const { return at.size() * sizeof(StudyMachine); }
};

// Forgets the checkpoints the keys from frame `frame` on have a say in.
void forget_checkpoints_from(Checkpoints& checkpoints, uint64_t frame);

// Runs the intro with `keys` to frame `target` and leaves `machine` as the
// intro is right after drawing that frame (the picture in its VGA); a
// target past the end leaves it on the end screen. Starts from the latest
// of `checkpoints` (taken with these keys) before the target. Returns the
// frame reached (the last frame drawn when the end screen came first).
uint64_t replay_to_frame(StudyMachine& machine, const KeyFrames& keys, uint64_t target,
                         const Checkpoints& checkpoints, int fps = vga::refresh_rate);

// Runs the intro with `keys` on to frame `frame`, adding the checkpoints it
// passes to those it starts from.
void take_checkpoints(Checkpoints& checkpoints, const KeyFrames& keys, uint64_t frame, int fps = vga::refresh_rate);
// The same from a fresh program start, keeping no checkpoints.
uint64_t replay_to_frame(StudyMachine& machine, const KeyFrames& keys, uint64_t target, int fps = vga::refresh_rate);

// --- the study clock and the controls ----------------------------------------

inline constexpr int slowest_slowdown = 5;   // speed 1/32
inline constexpr int fastest_slowdown = -5;  // speed 32

struct StudyClock {
  bool paused = false;
  int slowdown = 0;  // the speed is 1 / 2^slowdown of the nominal rate (negative: faster)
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
  take_back_key,  // the intro's last key goes: the frame shown as the run without it has it
  next_stamp,     // to the next frame that stamps a message, paused
  previous_stamp,
  next_spark_jump,  // to the next frame in which a spark jumps
  previous_spark_jump,
  next_phase,     // to the first frame of the next phase (the zoom, the end screen)
  previous_phase, // to the first frame of this phase, or of the one before when there
  paint,          // an experiment: heat `value` painted around cell (row, column) after the frame shown
  exact_run,      // the experiments end: back to the plain run at the frame shown
  step_switch,    // an experiment: the fire step `value` (a FireStep) off, or on again, from the next frame
};

struct StudyControl {
  StudyControlKind kind;
  uint64_t frame = 0;  // jump
  int row = 0, column = 0, value = 0;  // paint: the cell and the heat
};

// A hand in the fire: heat written into the buffer around a cell after a
// frame, before the next (as a debugger pokes memory; the intro's own code
// is the same). Every replay writes it again at its frame.
struct Stroke {
  uint64_t frame = 0;  // written after this frame
  int row = 0, column = 0;
  uint8_t value = 0;
};
inline constexpr int stroke_radius = 2;  // the cells within 2 rows and columns

// The steps of a fire frame an experiment can leave out, to show what each does.
enum class FireStep { seed, sparks, cooling, stamps };
inline constexpr int fire_step_count = 4;
const char* fire_step_name(FireStep step);

// A step switched off (or on again) after a frame: from the next frame on,
// what the core made of each frame is put back to what it would hold
// without that step. Every replay does it again at its frames.
struct StepSwitch {
  uint64_t frame = 0;  // after this frame
  FireStep step = FireStep::seed;
  bool off = true;
};
using StepsOff = std::array<bool, fire_step_count>;

// The steps the switches leave out of frame `frame`: each as its latest
// switch before that frame has it.
StepsOff steps_off_at(const std::vector<StepSwitch>& switches, uint64_t frame);

// Writes `stroke` into `fire`.
void paint_stroke(FireBuffer& fire, const Stroke& stroke);

// The frames before the one shown, as they found the buffer: a cell's
// history. frames[i] is frame `first + i`; the last is the frame shown.
inline constexpr size_t history_frames = 64;
struct FrameRecord {
  uint64_t frame = 0;
  StudyPhase phase = StudyPhase::fire;
  IntroState before;  // what the frame found: its picture shows this buffer
};
struct StudyHistory {
  std::deque<FrameRecord> frames;  // up to history_frames, in order
};

// What the host sees of a study in progress.
struct StudySession {
  std::unique_ptr<StudyMachine> machine;
  StudyClock clock;
  KeyFrames keys;             // the intro's keys so far
  Checkpoints checkpoints;    // of the run with these keys
  StudyHistory history;       // the frames up to the one shown
  std::vector<Stroke> strokes;  // the experiment's, in the order given; none: the plain run
  std::vector<StepSwitch> switches;  // the experiment's steps off, in the order given
  uint64_t frames_reached = 0;  // the furthest frame shown, for a scrubber
  uint64_t last_frame = 0;    // the intro's last frame, once the end screen was reached
  std::chrono::steady_clock::time_point due{};  // when the next frame is due, playing
  bool clock_reset = true;    // `due` counts afresh from the next frame shown
};

// Whether an experiment is on: the frames are no longer the plain run's.
inline bool study_experimenting(const StudySession& s) { return !s.strokes.empty() || !s.switches.empty(); }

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
