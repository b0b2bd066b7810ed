/*
 * Alternates between running a due tick and generating samples up to the next one, carrying the
 * phase over from call to call so that block sizes don't shift the ticks.
 */
#include "sound/tick_clock.h"

#include <algorithm>

TickClock make_tick_clock(int sample_rate) {
  const uint64_t period = TickClock::divisor * static_cast<uint64_t>(sample_rate);
  return {.period = period, .phase = period};
}

void render_music(HscPlayer& player, TickClock& clock, int16_t* stereo, int frames) {
  render_music(player, clock, stereo, frames, nullptr);
}

void render_music(HscPlayer& player, TickClock& clock, int16_t* stereo, int frames,
                  const std::function<void(int frames_done)>* on_tick) {
  int done = 0;
  while (done < frames) {
    if (clock.phase >= clock.period) {
      // Subtracting keeps the overshoot; a reset to zero would slow the tempo.
      clock.phase -= clock.period;
      if (on_tick)
        (*on_tick)(done);
      else
        hsc_timer_tick(player);
      continue;
    }
    // Rounds up to the first whole frame at or past the tick: from phase 0 at 49,716 Hz, 2730.67
    // becomes 2731.
    const uint64_t until_tick = (clock.period - clock.phase + TickClock::pit_hz - 1) / TickClock::pit_hz;
    const int n = static_cast<int>(std::min<uint64_t>(until_tick, static_cast<uint64_t>(frames - done)));
    if (player.chip)
      opl_generate(*player.chip, stereo + 2 * done, n);
    else
      std::fill(stereo + 2 * done, stereo + 2 * (done + n), int16_t{0});
    clock.phase += n * TickClock::pit_hz;
    done += n;
  }
}
