#include "sound/tick_clock.h"

#include <algorithm>

TickClock make_tick_clock(int sample_rate) {
  const uint64_t period = TickClock::divisor * static_cast<uint64_t>(sample_rate);
  return {.period = period, .phase = period};
}

uint64_t samples_by_frame(uint64_t frames, int sample_rate, int fps) {
  return frames * static_cast<uint64_t>(sample_rate) / static_cast<uint64_t>(fps);
}

uint64_t ticks_before_sample(uint64_t sample, int sample_rate) {
  // Tick k is due at sample s once s * pit_hz >= k * period; it comes before
  // `sample` when that holds for s = sample - 1.
  if (sample == 0) return 0;
  return (sample - 1) * TickClock::pit_hz / (TickClock::divisor * static_cast<uint64_t>(sample_rate)) + 1;
}

TickClock tick_clock_at(int sample_rate, uint64_t sample, uint64_t ticks) {
  // The phase is the time since the last tick played, tick (ticks - 1);
  // before the first it is a whole period, as on a clock just made. Ticks
  // already played that this rate places a sample later still count as
  // played: the next comes a full period after them.
  TickClock clock = make_tick_clock(sample_rate);
  const uint64_t now = sample * TickClock::pit_hz + clock.period;
  const uint64_t last = ticks * clock.period;
  clock.phase = now > last ? now - last : 0;
  return clock;
}

void render_music(HscPlayer& player, OplChip* chip, TickClock& clock, int16_t* stereo, int frames) {
  render_music(player, chip, clock, stereo, frames, nullptr);
}

void render_music(HscPlayer& player, OplChip* chip, TickClock& clock, int16_t* stereo, int frames,
                  const std::function<void(int frames_done)>* on_tick) {
  int done = 0;
  while (done < frames) {
    if (clock.phase >= clock.period) {
      clock.phase -= clock.period;
      if (on_tick)
        (*on_tick)(done);
      else
        hsc_timer_tick(player, chip);
      continue;
    }
    const uint64_t until_tick = (clock.period - clock.phase + TickClock::pit_hz - 1) / TickClock::pit_hz;
    const int n = static_cast<int>(std::min<uint64_t>(until_tick, static_cast<uint64_t>(frames - done)));
    if (chip)
      opl_generate(*chip, stereo + 2 * done, n);
    else
      std::fill(stereo + 2 * done, stereo + 2 * (done + n), int16_t{0});
    clock.phase += n * TickClock::pit_hz;
    done += n;
  }
}
