// Long runs stay flat: no growth of memory, no drift of the message cadence
// or of the song's place. CI runs a reduced form; FIREINTRO_SOAK_FRAMES and
// FIREINTRO_SOAK_SECONDS set the full lengths (a million frames, an hour).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

#include "sound/tick_clock.h"
#include "fire/fire.h"
#include "pc/hsc_player.h"
#include "music/music_control.h"
#include "tests/support/core.h"

namespace {
uint64_t setting(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

#ifdef _WIN32
// The memory this process has committed, in kB (its commit charge, which
// wine keeps too). Under wine the Linux resident size would count wine's
// own pages, which come and go.
long resident_kb() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    return -1;
  return static_cast<long>(counters.PagefileUsage / 1024);
}
#else
// Resident memory of this process in kB.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 10, '\n');
  }
  return -1;
}
#endif

struct PlaceInSong {
  int position, row, speed, ticks_left;
  bool operator==(const PlaceInSong&) const = default;
};
PlaceInSong place(const HscPlayer& p) { return {p.position, p.row, p.speed, p.ticks_left}; }

HscPlayer started_player() {
  HscPlayer player{.module_size = song_module_size};
  hsc_player_call(player, nullptr, player_function::start_song, PlayerInputs{.module = song_module});
  return player;
}
}  // namespace

TEST(Soak, FireFramesKeepTheirCadenceAndMemory) {
  const uint64_t frames = setting("FIREINTRO_SOAK_FRAMES", 100'000);
  FreshStart start;
  place_sparks(*start.state, start.pc->rand_state);
  long rss_start = 0;
  for (uint64_t n = 1; n <= frames; ++n) {
    const int16_t before = start.state->msg_index;
    fire_frame(*start.state, *start.pc);
    const bool stamped = start.state->msg_index != before;
    // Call 50m + 1 (m >= 1) stamps message (m - 1) mod 5, and no other call does.
    const bool due = n > 50 && (n - 1) % 50 == 0;
    ASSERT_EQ(stamped, due) << "frame " << n;
    if (due) {
      ASSERT_EQ(start.state->msg_index, static_cast<int>(((n - 1) / 50 - 1) % 5)) << "frame " << n;
    }
    if (n == 1000) rss_start = resident_kb();
  }
  const long rss_end = resident_kb();
  RecordProperty("frames", std::to_string(frames));
  RecordProperty("rss_kb_start", std::to_string(rss_start));
  RecordProperty("rss_kb_end", std::to_string(rss_end));
  EXPECT_LE(rss_end - rss_start, 256) << "resident memory grew from " << rss_start << " kB to " << rss_end << " kB";
}

TEST(Soak, TheSongIsWhereItsTicksSayAfterLongRendering) {
  const uint64_t seconds = setting("FIREINTRO_SOAK_SECONDS", 3600);
  constexpr int rate = opl_native_rate;
  HscPlayer player = started_player();
  TickClock clock = make_tick_clock(rate);
  uint64_t ticks = 0;
  const std::function<void(int)> tick = [&](int) {
    ++ticks;
    hsc_timer_tick(player, nullptr);
  };
  std::vector<int16_t> buffer(2 * 4096);
  long rss_start = 0;
  const uint64_t samples = seconds * rate;
  for (uint64_t done = 0; done < samples;) {
    const int n = static_cast<int>(std::min<uint64_t>(4096, samples - done));
    render_music(player, nullptr, clock, buffer.data(), n, &tick);
    done += static_cast<uint64_t>(n);
    if (rss_start == 0 && done > 60ull * rate) rss_start = resident_kb();
  }
  // Ticks at 1,193,182 / 65,536 a second, the first on sample 0.
  const uint64_t expected = (samples - 1) * TickClock::pit_hz / (TickClock::divisor * rate) + 1;
  EXPECT_EQ(ticks, expected);

  // One pass of the song is 1,536 ticks; after the first, every pass is the
  // same, so the place after N ticks is the place after N - 1,536 k ticks.
  constexpr uint64_t pass = 1536;
  HscPlayer reference = started_player();
  const uint64_t same_place = pass + ticks % pass;
  for (uint64_t t = 0; t < same_place; ++t) hsc_timer_tick(reference, nullptr);
  EXPECT_EQ(place(player), place(reference)) << "after " << ticks << " ticks";
  EXPECT_LE(resident_kb() - rss_start, 256);
  RecordProperty("ticks", std::to_string(ticks));
}
