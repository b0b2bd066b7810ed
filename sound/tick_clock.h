#pragma once
// The host's sample clock as the PC's timer: the player's tick handler
// runs whenever a tick falls due in the samples rendered, so the song's
// tempo follows the sound played, not the frame rate or a wall clock.
#include <cstdint>
#include <functional>

#include "pc/hsc_player.h"

// The timer counted off the sample clock: 1,193,182 / 65,536 ticks a
// second at any sample rate, kept as an exact fraction so it never drifts.
struct TickClock {
  static constexpr uint64_t pit_hz = 1193182;  // the timer's input clock
  static constexpr uint64_t divisor = 65536;   // a full count of timer 0
  uint64_t period = 0;  // one tick in units of 1 / (pit_hz * sample_rate) s
  uint64_t phase = 0;   // time since the last tick, same units
};

// A clock for `sample_rate` whose first tick falls on the first frame.
TickClock make_tick_clock(int sample_rate);

// Sample frames in the first `frames` picture frames at `fps`: frame n
// ends at sample n * rate / fps, so no rounding adds up.
uint64_t samples_by_frame(uint64_t frames, int sample_rate, int fps);

// Ticks a clock made at sample 0 has played before sample `sample`: tick k
// falls on the first sample at or after k * 65,536 / 1,193,182 s.
uint64_t ticks_before_sample(uint64_t sample, int sample_rate);

// The clock as it stands at `sample` with `ticks` played: the next tick
// falls where it falls on a clock that ran from sample 0.
TickClock tick_clock_at(int sample_rate, uint64_t sample, uint64_t ticks);

// Renders `frames` stereo frames (2 * frames values) of the player's chip
// at the chip's sample rate (opl_native_rate, 49,716 Hz, is the one we use),
// calling hsc_timer_tick whenever a tick falls due: ahead of the frame at
// which it falls. Serves an audio callback (the caller keeps the entry
// point's calls from running at the same time) and offline rendering.
// Without a chip the frames are silent and the ticks still run.
void render_music(HscPlayer& player, OplChip* chip, TickClock& clock, int16_t* stereo, int frames);

// The same with the timer tick's work done by `on_tick` instead of
// hsc_timer_tick, given how many frames of this call precede the tick.
// Offline rendering uses it to play each tick through function 1 and to
// time-stamp the register writes it makes.
void render_music(HscPlayer& player, OplChip* chip, TickClock& clock, int16_t* stereo, int frames,
                  const std::function<void(int frames_done)>* on_tick);
