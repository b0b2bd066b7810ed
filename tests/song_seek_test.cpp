// The song after a seek: a card brought to the song's place at frame N
// (study mode's jumps, in the window and the page) goes on exactly as the
// card of a plain run rendered offline in lockstep with its frames, write
// for write and tick for tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "music/music_control.h"
#include "sound/offline_audio.h"
#include "study/study.h"
#include "tests/support/core.h"

namespace {
// A chip emulator that hears every write and makes no sound: the card
// answers, and what it plays is its writes.
struct Deaf : OplEmulator {
  void write(uint8_t, uint8_t) override {}
  void generate(int16_t* stereo, int frames) override { std::fill(stereo, stereo + 2 * frames, int16_t{0}); }
};

std::unique_ptr<SoundCard> answering_card() {
  return make_sound_card(std::make_unique<Deaf>(), opl_native_rate, song_module_size, 100);
}

// What the song is at a frame's end: the player's place and the chip.
struct SongAt {
  int position, row, pattern, speed, ticks_left, fade;
  bool fading, installed;
  std::array<uint8_t, 256> regs;
  bool operator==(const SongAt&) const = default;
};

SongAt song_at(const SoundCard& card) {
  const HscPlayer& p = card.player;
  return {p.position, p.row, p.pattern, p.speed, p.ticks_left, p.fade, p.fading, p.handler_installed, card.chip.regs};
}

// The plain run rendered offline: the writes on the capture's clock, where
// each frame's rendering starts among them, and the song at the end of
// every frame (entry N: frame N).
struct OfflineRun {
  std::vector<TimedOplWrite> writes;
  std::vector<size_t> rendered_from{0};
  std::vector<SongAt> songs{SongAt{}};
};

OfflineRun offline_run(const std::vector<uint64_t>& keys, uint64_t frames) {
  OfflineRun run;
  FreshStart start;
  auto audio = std::make_unique<OfflineAudio>();
  open_offline_audio(*audio, answering_card(), vga::refresh_rate, /*capture_registers=*/true);
  start.pc->music_player = offline_audio_entry(*audio);
  KeysAfterFrames driver{.key_after = keys};
  driver.key_after.push_back(frames);  // the run ends soon after
  driver.key_after.push_back(frames);
  driver.drive(*start.pc, [&](Pc&) {
    run.rendered_from.push_back(audio->registers.events.size());
    render_frame_audio(*audio);
    run.songs.push_back(song_at(*audio->card));
  });
  run_intro(*start.pc, *start.state);
  run.writes = audio->registers.events;
  return run;
}

struct Seek {
  std::vector<uint64_t> keys;
  uint64_t frame;
  uint64_t frames_after;  // rendered after the seek, with no music call among them
};
}  // namespace

// A key after frame k whose zoom asks for the fade (before its frame of
// scale 60, k + 69) just after a tick: the tick plays before the fade.
uint64_t key_with_a_tick_before_the_fade() {
  for (uint64_t k = 400;; ++k) {
    const uint64_t fade_frame = k + 69;
    if (song_clock_at_frame(fade_frame, vga::refresh_rate).ticks > song_clock_at_frame(fade_frame - 1, vga::refresh_rate).ticks)
      return k;
  }
}

TEST(SongSeek, ACardBroughtToFrameNPlaysOnAsThePlainRunsCard) {
  const uint64_t k = key_with_a_tick_before_the_fade();
  const std::vector<Seek> seeks = {
      {{}, 1, 140},   {{}, 2, 140},   {{}, 3, 140},    {{}, 70, 140},    {{}, 71, 140},
      {{}, 999, 140}, {{}, 1000, 140}, {{}, 1001, 140}, {{}, 2345, 140},
      {{400}, 430, 38},  // the zoom before the fade
      {{400}, 480, 49},  // fading
      {{k}, k + 72, 50},  // fading since a tick just before the fade
  };
  for (const std::vector<uint64_t>& keys : {std::vector<uint64_t>{}, std::vector<uint64_t>{400}, std::vector<uint64_t>{k}}) {
    if (keys == std::vector<uint64_t>{400} && k == 400) continue;
    const OfflineRun plain = offline_run(keys, 2600);
    Checkpoints checkpoints;
    take_checkpoints(checkpoints, keys, 2400);
    ASSERT_EQ(checkpoints.at.size(), keys.empty() ? 2u : 0u);
    for (const Seek& seek : seeks) {
      if (seek.keys != keys) continue;
      SCOPED_TRACE("seek to frame " + std::to_string(seek.frame));
      auto m = std::make_unique<StudyMachine>();
      ASSERT_EQ(replay_to_frame(*m, keys, seek.frame, checkpoints), seek.frame);
      const std::unique_ptr<SoundCard> card = answering_card();
      keep_card_writes(*card, true);
      seek_sound_card(*card, song_place(*m));

      std::vector<TimedOplWrite> heard;
      for (uint64_t f = seek.frame; f < seek.frame + seek.frames_after; ++f) {
        const uint64_t end = samples_by_frame(f, card->sample_rate, vga::refresh_rate);
        std::vector<int16_t> out(2 * (end - card->samples));
        render_sound_card(*card, out.data(), static_cast<int>(end - card->samples));
        ASSERT_TRUE(song_at(*card) == plain.songs[f]) << "at the end of frame " << f;
      }
      for (const SampledOplWrite& w : card->writes) heard.push_back({w.sample * 1000 / opl_native_rate, w.write});
      // What the plain run's card played over the same frames.
      const uint64_t after = seek.frame + seek.frames_after;
      const std::vector<TimedOplWrite> expected(plain.writes.begin() + static_cast<std::ptrdiff_t>(plain.rendered_from[seek.frame]),
                                                plain.writes.begin() + static_cast<std::ptrdiff_t>(plain.rendered_from[after]));
      ASSERT_EQ(heard.size(), expected.size());
      ASSERT_GT(heard.size(), 20u);
      for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].ms, expected[i].ms) << i;
        EXPECT_EQ(heard[i].write.reg, expected[i].write.reg) << i;
        EXPECT_EQ(heard[i].write.value, expected[i].write.value) << i;
      }
    }
  }
}
