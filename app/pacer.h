#pragma once
// Paces frames to a fixed rate against a steady clock. Deadlines advance by
// whole periods from the start, so the rate does not drift; after a stall of
// more than a few frames the schedule restarts instead of racing to catch up.
#include <chrono>
#include <cstdint>
#include <thread>

struct Pacer {
  using clock = std::chrono::steady_clock;
  clock::duration period{};
  clock::time_point next{};
  bool started = false;
  uint64_t frames = 0;       // frames seen, paced or not
  uint64_t late_frames = 0;  // frames that came more than a frame after their time

  explicit Pacer(int fps) {
    if (fps > 0) period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / fps));
  }

  void wait_for_next_frame() {
    ++frames;
    if (period == clock::duration::zero()) return;
    const auto now = clock::now();
    if (started && now - next > period) ++late_frames;
    if (!started || now - next > 4 * period) {
      started = true;
      next = now + period;
      return;
    }
    std::this_thread::sleep_until(next);
    next += period;
  }
};
