// The AdLib card: ports, recording, the emulators behind it, and the tick
// clock that drives the player from the sample clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sound/opl_adplug.h"
#include "sound/tick_clock.h"
#include "tests/support/music.h"

namespace {

TEST(OplChip, IndexThenDataPortWritesTheRegisterAndTheLogKeepsTheOrder) {
  OplChip chip = make_recording_chip();
  const uint8_t fnum_low = opl::ch_reg(opl::ch_fnum_low, 3);
  const uint8_t key_block = opl::ch_reg(opl::ch_key_block, 3);
  opl_port_write(chip, adlib_index_port, fnum_low);
  opl_port_write(chip, adlib_data_port, 0x57);
  opl_port_write(chip, adlib_data_port, 0x58);  // the index stays selected
  opl_port_write(chip, adlib_index_port, key_block);
  opl_port_write(chip, adlib_data_port, 0x31);
  EXPECT_EQ(chip.regs[fnum_low], 0x58);
  EXPECT_EQ(chip.regs[key_block], 0x31);
  ASSERT_EQ(chip.log.size(), 3u);
  EXPECT_EQ(chip.log[0].reg, fnum_low);
  EXPECT_EQ(chip.log[0].value, 0x57);
  EXPECT_EQ(chip.log[2].reg, key_block);
  EXPECT_EQ(opl_port_read(chip, adlib_data_port), 0xFF) << "the data port is write-only";
}

TEST(OplChip, StatusShowsTimerOneRunningOutAsTheAdLibProbeExpects) {
  using namespace opl;
  OplChip chip = make_recording_chip();
  auto timer_flags = [&] { return opl_port_read(chip, adlib_index_port) & status_timer_flags; };
  opl_write(chip, timer_control, timer1_mask | timer2_mask);
  opl_write(chip, timer_control, timer_irq_reset);
  EXPECT_EQ(timer_flags(), 0);
  opl_write(chip, timer1_count, 0xFF);
  opl_write(chip, timer_control, timer2_mask | timer1_start);
  EXPECT_EQ(timer_flags(), status_irq | status_timer1);
  opl_write(chip, timer_control, timer_irq_reset);
  EXPECT_EQ(timer_flags(), 0);
  opl_write(chip, timer_control, timer1_mask | timer1_start);  // timer 1 masked: no flag
  EXPECT_EQ(timer_flags(), 0);
}

TEST(OplChip, WithoutAnEmulatorItIsSilent) {
  OplChip chip = make_recording_chip();
  std::vector<int16_t> out(2 * 100, 123);
  opl_generate(chip, out.data(), 100);
  for (int16_t s : out) ASSERT_EQ(s, 0);
}

TEST(OplChip, UnknownEmulatorNamesAreRefused) {
  OplChip chip;
  EXPECT_FALSE(attach_adplug_emulator(chip, "opl9000", opl_native_rate));
  EXPECT_EQ(chip.emulator, nullptr);
  EXPECT_EQ(adplug_emulator_names().front(), "nuked");
}

// Peak level of the left side, and whether the right one carries the same
// signal (Nuked's one sample late).
struct Heard {
  int peak = 0;
  bool sides_equal = true;
};

Heard play_a_note(const std::string& name, bool key) {
  OplChip chip;
  EXPECT_TRUE(attach_adplug_emulator(chip, name, opl_native_rate)) << name;
  // A plain sine on channel 0: carrier loud, modulator quiet; each held
  // at full level (hold, sustain level 0), attack and release at once.
  opl_write(chip, opl::test_register, opl::wave_select_enable);
  for (opl::Slot slot : {opl::Slot::carrier, opl::Slot::modulator}) {
    opl_write(chip, opl::op_reg(opl::op_flags, 0, slot), opl::op_flags_value(false, false, true, false, 1));
    opl_write(chip, opl::op_reg(opl::op_attack_decay, 0, slot), opl::op_rates_value(15, 0));
    opl_write(chip, opl::op_reg(opl::op_sustain_release, 0, slot), opl::op_rates_value(0, 15));
  }
  opl_write(chip, opl::op_reg(opl::op_level, 0, opl::Slot::carrier), opl::op_level_value(0, 0));
  opl_write(chip, opl::op_reg(opl::op_level, 0, opl::Slot::modulator), opl::op_level_value(0, opl::quietest));
  opl_write(chip, opl::ch_reg(opl::ch_feedback, 0), opl::ch_feedback_value(0, false));
  opl_write(chip, opl::ch_reg(opl::ch_fnum_low, 0), opl::fnum_low(577));
  opl_write(chip, opl::ch_reg(opl::ch_key_block, 0), opl::key_block(577, 4, key));
  std::vector<int16_t> out(2 * 4096);
  opl_generate(chip, out.data(), 4096);
  Heard h;
  for (int i = 0; i < 4096; ++i) {
    h.peak = std::max(h.peak, std::abs(static_cast<int>(out[2 * i])));
    const int16_t left = name == "nuked" ? (i ? out[2 * i - 2] : 0) : out[2 * i];
    h.sides_equal = h.sides_equal && left == out[2 * i + 1];
  }
  return h;
}

class Emulator : public testing::TestWithParam<std::string> {};

TEST_P(Emulator, SoundsAKeyedNoteOnBothSidesAndIsQuietWithoutIt) {
  const Heard on = play_a_note(GetParam(), true);
  EXPECT_GT(on.peak, 1000) << "a full-level sine";
  EXPECT_TRUE(on.sides_equal);
  const Heard off = play_a_note(GetParam(), false);
  EXPECT_LT(off.peak, 50);
}

INSTANTIATE_TEST_SUITE_P(Cores, Emulator, testing::Values("nuked", "dosbox", "mame", "ken"));

// --- the tick clock --------------------------------------------------------

// Ticks that render_music calls in `frames` frames cut into `slice`s,
// counted by a player started with poll 1.
int ticks_in(int sample_rate, long frames, int slice) {
  TestModule m(1);
  m.orders({0});
  PlayerOnChip p;
  p.start(m.bytes, 1);
  TickClock clock = make_tick_clock(sample_rate);
  std::vector<int16_t> out(2 * static_cast<std::size_t>(slice));
  for (long done = 0; done < frames; done += slice)
    render_music(p.player, &p.chip, clock, out.data(), static_cast<int>(std::min<long>(slice, frames - done)));
  return p.player.pending_ticks;
}

struct ClockCase {
  int rate;
  long frames;
};
class TickCount : public testing::TestWithParam<ClockCase> {};

TEST_P(TickCount, IsTheExactTimerRateWhateverTheSliceSize) {
  const ClockCase c = GetParam();
  // Tick k falls at time k * 65536 / 1193182 s; the first at frame 0.
  const long expected = static_cast<long>((c.frames - 1) * 1193182LL / (65536LL * c.rate)) + 1;
  EXPECT_EQ(ticks_in(c.rate, c.frames, 4096), expected);
  EXPECT_EQ(ticks_in(c.rate, c.frames, 613), expected);
  EXPECT_EQ(ticks_in(c.rate, c.frames, 1), expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, TickCount,
                         testing::Values(ClockCase{opl_native_rate, 1}, ClockCase{opl_native_rate, 2731},
                                         ClockCase{opl_native_rate, 2732}, ClockCase{44100, 44100L * 60},
                                         ClockCase{48000, 48000L * 600 + 17}));

TEST(TickClock, SongTempoFollowsTheSampleClock) {
  // At 49716 Hz a tick is 2730.67 frames: each falls on the first frame at
  // or after its time, 0, 2730.67, 5461.34, 8192.005: frames 0, 2731, 5462,
  // 8193.
  TestModule m(1);
  m.orders({0});
  PlayerOnChip p;
  p.start(m.bytes, 1);
  TickClock clock = make_tick_clock(opl_native_rate);
  std::vector<int16_t> out(2);
  std::vector<long> at;
  for (long f = 0; f < 9000; ++f) {
    const int before = p.player.pending_ticks;
    render_music(p.player, &p.chip, clock, out.data(), 1);
    if (p.player.pending_ticks != before) at.push_back(f);
  }
  EXPECT_EQ(at, (std::vector<long>{0, 2731, 5462, 8193}));
}

}  // namespace
