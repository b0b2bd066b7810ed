// Two emulated chips at once, as a window run that records holds them (one
// on the audio thread, one on the main thread) and as the song report's
// threads do: every core of libadplug that may run twice gives each of two
// instances, fed different writes on two threads, exactly the sound that
// instance makes alone. Ken Silverman's core, all of whose state is the
// library's, runs one instance at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sound/opl_adplug.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {
using namespace opl;

constexpr int step_frames = 300;
constexpr int steps = 160;  // about a second

// What one chip is fed: before each step's frames, that step's writes.
struct Script {
  int sample_rate = opl_native_rate;
  std::vector<std::vector<OplWrite>> writes = std::vector<std::vector<OplWrite>>(steps);
};

// A held note on `channel`: both operators at full level, vibrato and
// tremolo on the carrier when asked.
void voice(std::vector<OplWrite>& w, int channel, int fnum, int block, bool vibrato_tremolo, int feedback) {
  for (Slot slot : {Slot::carrier, Slot::modulator}) {
    const bool lfo = vibrato_tremolo && slot == Slot::carrier;
    w.push_back({op_reg(op_flags, channel, slot), op_flags_value(lfo, lfo, true, false, 1)});
    w.push_back({op_reg(op_attack_decay, channel, slot), op_rates_value(12, 4)});
    w.push_back({op_reg(op_sustain_release, channel, slot), op_rates_value(2, 6)});
  }
  w.push_back({op_reg(op_level, channel, Slot::carrier), op_level_value(0, 4)});
  w.push_back({op_reg(op_level, channel, Slot::modulator), op_level_value(1, 20)});
  w.push_back({ch_reg(ch_feedback, channel), ch_feedback_value(feedback, false)});
  w.push_back({ch_reg(ch_fnum_low, channel), fnum_low(fnum)});
  w.push_back({ch_reg(ch_key_block, channel), key_block(fnum, block, true)});
}

void key_off(std::vector<OplWrite>& w, int channel, int fnum, int block) {
  w.push_back({ch_reg(ch_key_block, channel), key_block(fnum, block, false)});
}

// A melody on channel 0 with vibrato and tremolo whose depths change
// halfway: what the cores keep per chip must follow each chip's own writes.
Script melody(int sample_rate) {
  Script s;
  s.sample_rate = sample_rate;
  s.writes[0].push_back({test_register, wave_select_enable});
  const int notes[] = {363, 432, 514, 611, 686, 577};
  for (int n = 0; n < 6; ++n) {
    if (n) key_off(s.writes[25 * n - 2], 0, notes[n - 1], 4);
    voice(s.writes[25 * n], 0, notes[n], 4, true, 3);
  }
  s.writes[80].push_back({rhythm, 0xC0});  // deeper tremolo and vibrato
  s.writes[100].push_back({op_reg(op_waveform, 0, Slot::carrier), 1});
  return s;
}

// A chord on channels 3 to 5, then the rhythm section's drums: noise the
// cores draw from a random sequence.
Script chord_and_drums(int sample_rate) {
  Script s;
  s.sample_rate = sample_rate;
  voice(s.writes[3], 3, 458, 3, false, 5);
  voice(s.writes[5], 4, 577, 3, false, 0);
  voice(s.writes[7], 5, 686, 3, true, 7);
  for (int c = 6; c < 9; ++c) voice(s.writes[60], c, 400 + 60 * c, 2, false, 2);
  for (int c = 6; c < 9; ++c) key_off(s.writes[62], c, 400 + 60 * c, 2);
  for (int beat = 0; beat < 8; ++beat) {
    s.writes[64 + 12 * beat].push_back({rhythm, static_cast<uint8_t>(0x20 | (beat % 2 ? 0x09 : 0x12))});
    s.writes[70 + 12 * beat].push_back({rhythm, 0x20});
  }
  key_off(s.writes[120], 4, 577, 3);
  return s;
}

// The chip's sound for `script`, step by step; `between` runs after the
// emulator is made and before the first step, and again after the last.
std::vector<int16_t> play(const std::string& core, const Script& script, const std::function<void()>& between = {}) {
  std::unique_ptr<OplEmulator> chip = make_adplug_emulator(core, script.sample_rate);
  EXPECT_NE(chip, nullptr) << core;
  if (between) between();
  std::vector<int16_t> out(2 * static_cast<size_t>(step_frames) * steps);
  if (chip) {
    for (int step = 0; step < steps; ++step) {
      for (const OplWrite& w : script.writes[static_cast<size_t>(step)]) chip->write(w.reg, w.value);
      chip->generate(out.data() + 2 * static_cast<size_t>(step_frames) * static_cast<size_t>(step), step_frames);
    }
  }
  if (between) between();
  return out;
}

struct TwoChips {
  const char* core;
  int rate_a;
  int rate_b;
};

void PrintTo(const TwoChips& c, std::ostream* os) { *os << c.core << " at " << c.rate_a << " and " << c.rate_b << " Hz"; }

class TwoChipsAtOnce : public testing::TestWithParam<TwoChips> {};

TEST_P(TwoChipsAtOnce, EachSoundsOnItsOwnThreadAsItDoesAlone) {
  const TwoChips c = GetParam();
  const Script a = melody(c.rate_a);
  const Script b = chord_and_drums(c.rate_b);
  const std::vector<int16_t> a_alone = play(c.core, a);
  const std::vector<int16_t> b_alone = play(c.core, b);
  ASSERT_NE(a_alone, b_alone) << "the two scripts must sound different for the test to mean anything";

  for (int round = 0; round < 3; ++round) {
    // Both chips live, made before either renders and kept until both end.
    std::barrier both(2);
    auto side_by_side = [&both] { both.arrive_and_wait(); };
    std::vector<int16_t> a_together, b_together;
    std::thread other([&] { b_together = play(c.core, b, side_by_side); });
    a_together = play(c.core, a, side_by_side);
    other.join();
    EXPECT_TRUE(a_together == a_alone) << c.core << ": the melody changed beside the chord, round " << round;
    EXPECT_TRUE(b_together == b_alone) << c.core << ": the chord changed beside the melody, round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Cores, TwoChipsAtOnce,
                         testing::Values(TwoChips{"nuked", opl_native_rate, opl_native_rate},
                                         TwoChips{"nuked", opl_native_rate, 48000},
                                         TwoChips{"woody", opl_native_rate, opl_native_rate},
                                         TwoChips{"dosbox", 48000, opl_native_rate},
                                         TwoChips{"mame", opl_native_rate, opl_native_rate},
                                         TwoChips{"emuopl", opl_native_rate, 44100}),
                         [](const testing::TestParamInfo<TwoChips>& info) {
                           return std::string(info.param.core) + "_" + std::to_string(info.param.rate_a) + "_" +
                                  std::to_string(info.param.rate_b);
                         });

TEST(TwoChipsAtOnce, EveryOfferedCoreEitherRunsTwiceOrSaysItRunsAlone) {
  for (std::string_view name : adplug_emulator_names()) {
    std::unique_ptr<OplEmulator> first = make_adplug_emulator(name, opl_native_rate);
    ASSERT_NE(first, nullptr) << name;
    std::unique_ptr<OplEmulator> second = make_adplug_emulator(name, opl_native_rate);
    EXPECT_EQ(second == nullptr, adplug_emulator_runs_alone(name)) << name;
  }
  EXPECT_TRUE(adplug_emulator_runs_alone("ken"));
}

TEST(TwoChipsAtOnce, KenRunsOneChipAtATimeAndTheNextSoundsAsTheFirst) {
  const Script a = melody(opl_native_rate);
  const std::vector<int16_t> first = play("ken", a);
  {
    std::unique_ptr<OplEmulator> held = make_adplug_emulator("ken", opl_native_rate);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(make_adplug_emulator("ken", opl_native_rate), nullptr) << "a second chip would share the first one's";
  }
  // Once the one before is gone, a new one starts from a fresh chip.
  EXPECT_TRUE(play("ken", a) == first);
}

// A run with live sound that records holds two cards; with a core that
// runs one chip at a time the pair is refused before anything is made.
TEST(TwoChipsAtOnce, ARecordingBesideLiveSoundWithKenIsRefusedInOneLine) {
  const TempDir out;
  const Ran ran = run_program({binary(), "--opl", "ken", "--record", (out / "run.mp4").string()}, Output::with_errors,
                              {.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, .set = {}});
  EXPECT_EQ(ran.status, 2) << ran.output;
  EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
  EXPECT_NE(ran.output.find("ken emulator plays one chip at a time"), std::string::npos) << ran.output;
  EXPECT_TRUE(out.files().empty());
  // Headless, one card feeds both the recording and the WAV: ken serves.
  const Ran headless = run_program({binary(), "--headless", "--keys", "5", "--opl", "ken", "--wav",
                                    (out / "run.wav").string()},
                                   Output::with_errors);
  EXPECT_EQ(headless.status, 0) << headless.output;
}

}  // namespace
