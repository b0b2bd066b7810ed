// The sound card as every host plays it: the emulator its caller gives
// hears every write, each write is kept with the sample it came on, and a
// song started in poll mode (as offline) writes what a song played by the
// timer does, at the same samples. Built without libadplug: the card takes
// any emulator.
#include <gtest/gtest.h>

#include <vector>

#include "sound/sound_card.h"
#include "tests/support/music.h"

namespace {
// An emulator that keeps the writes it is given and sounds a constant.
struct ListeningEmulator final : OplEmulator {
  std::vector<OplWrite>* heard;
  explicit ListeningEmulator(std::vector<OplWrite>* h) : heard(h) {}
  void write(uint8_t reg, uint8_t value) override { heard->push_back({reg, value}); }
  void generate(int16_t* stereo, int frames) override { std::fill(stereo, stereo + 2 * frames, int16_t{1000}); }
};

// A note on channel 0 in each of the first four rows: rows play on ticks
// 0, 2, 4 and 6 (two ticks a row).
TestModule four_notes() {
  TestModule m(1);
  m.orders({0});
  for (int row = 0; row < 4; ++row) m.cell(0, row, 0, static_cast<uint8_t>(40 + row));
  return m;
}

// Tick k falls on the first frame at or after k * 65536 / 1193182 s.
uint64_t tick_frame(uint64_t k, uint64_t rate) { return (k * 65536 * rate + 1193182 - 1) / 1193182; }

struct Played {
  std::vector<SampledOplWrite> kept;
  std::vector<OplWrite> heard;
  std::vector<int16_t> sound;
};

Played play(const TestModule& module, int rate, bool poll_ticks) {
  Played p;
  std::unique_ptr<SoundCard> card =
      make_sound_card(std::make_unique<ListeningEmulator>(&p.heard), rate, module.bytes.size(), 50);
  card->poll_ticks = poll_ticks;
  keep_card_writes(*card, true);
  call_sound_card(*card, player_function::start_song, PlayerInputs{.module = module.bytes.data()});
  // Slices of odd sizes: a tick's place must not depend on them.
  std::vector<int16_t> out(2 * 613);
  for (uint64_t done = 0; done < tick_frame(7, static_cast<uint64_t>(rate)); done += 613) {
    render_sound_card(*card, out.data(), 613);
    p.sound.insert(p.sound.end(), out.begin(), out.end());
  }
  p.kept = card->writes;
  return p;
}

bool same(const OplWrite& a, const OplWrite& b) { return a.reg == b.reg && a.value == b.value; }

TEST(SoundCard, KeepsEachWriteWithTheSampleItCameOnAndTheEmulatorHearsThemAll) {
  for (int rate : {opl_native_rate, 48000}) {
    SCOPED_TRACE(rate);
    const Played p = play(four_notes(), rate, false);
    ASSERT_EQ(p.heard.size(), p.kept.size());
    for (size_t i = 0; i < p.kept.size(); ++i) ASSERT_TRUE(same(p.heard[i], p.kept[i].write)) << "write " << i;
    // The start's writes come at sample 0; each note's key-on at its tick.
    std::vector<uint64_t> key_ons;
    for (const SampledOplWrite& w : p.kept)
      if (w.write.reg == opl::ch_reg(opl::ch_key_block, 0) && (w.write.value & opl::key_on)) key_ons.push_back(w.sample);
    const auto r = static_cast<uint64_t>(rate);
    EXPECT_EQ(key_ons, (std::vector<uint64_t>{tick_frame(0, r), tick_frame(2, r), tick_frame(4, r), tick_frame(6, r)}));
    EXPECT_EQ(p.kept.front().sample, 0u);
    // The card's volume (50%) scales what the emulator gives.
    EXPECT_EQ(p.sound.front(), 500);
  }
}

TEST(SoundCard, APolledSongWritesWhatATimedOneDoesAtTheSameSamples) {
  const Played timed = play(four_notes(), opl_native_rate, false);
  const Played polled = play(four_notes(), opl_native_rate, true);
  ASSERT_EQ(polled.kept.size(), timed.kept.size());
  for (size_t i = 0; i < timed.kept.size(); ++i) {
    EXPECT_TRUE(same(polled.kept[i].write, timed.kept[i].write)) << "write " << i;
    EXPECT_EQ(polled.kept[i].sample, timed.kept[i].sample) << "write " << i;
  }
}

TEST(SoundCard, WithoutAnEmulatorThePcHasNoCard) {
  std::unique_ptr<SoundCard> card = make_sound_card(nullptr, opl_native_rate, 0, 100);
  EXPECT_FALSE(call_sound_card(*card, player_function::detect_card, PlayerInputs{}).found);
  std::vector<int16_t> out(2 * 100, 7);
  render_sound_card(*card, out.data(), 100);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  EXPECT_EQ(card->samples, 100u);
}
}  // namespace
