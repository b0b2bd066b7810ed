// The song report's measuring: the rows play reaches and their timing, the
// clash finder on small hand-made modules, the quietest window, loudness
// against the figures the loudness standards publish, drum hits made of
// known tones and noise, pitch as the chip plays it, and the tune.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include <fstream>

#include "sound/tick_clock.h"
#include "tools/song_measures.h"
#include "tests/support/music.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {
using namespace song_report;

// Notes by name, as the song's source writes them.
constexpr uint8_t B3 = 47, C4 = 48, E3 = 40, F3 = 41, E4 = 52, F4 = 53, G4 = 55, B4 = 59, C5 = 60, D5 = 62;

TEST(SongReportRows, FollowTheOrderListSpeedAndBreaksIntoTheLoop) {
  TestModule m(2);
  m.orders({0, 1, 5, hsc::order_end});  // pattern 5 is not held: 64 empty rows
  m.cell(0, 0, 0, C4, hsc::set_speed | 2);  // three ticks a row from this row on
  m.cell(0, 2, 1, E4, hsc::end_pattern);
  m.cell(1, 0, 1, hsc::instrument_change, 3);
  m.cell(1, 1, 2, hsc::key_off);
  m.cell(1, 2, 2, 97);  // above block 7: plays as a key off
  const std::vector<PlayedRow> rows = played_rows(m.bytes, 1);

  ASSERT_EQ(rows.size(), 3u + 64 + 64 + 3) << "pattern 0 to its break, 1, the empty 5, and pattern 0 again";
  EXPECT_EQ(rows[0].ticks, 3) << "the speed a row sets is its own length";
  EXPECT_EQ(rows[2].tick, 6);
  EXPECT_EQ(rows[3].position, 1);
  EXPECT_EQ(rows[3].pattern, 1);
  EXPECT_EQ(rows[3].tick, 9);
  EXPECT_EQ(rows[3].into_pattern, 0);
  EXPECT_EQ(rows[4].into_pattern, 3);
  EXPECT_EQ(rows[67].position, 2);
  EXPECT_EQ(rows[67].pattern, -1);
  EXPECT_EQ(rows[131].pass, 1);
  EXPECT_EQ(rows[131].position, 0);
  EXPECT_EQ(rows[131].tick, 9 + 128 * 3);

  EXPECT_EQ(rows[0].note[0], C4);
  EXPECT_TRUE(rows[0].attack[0]);
  EXPECT_FALSE(rows[1].attack[0]);
  EXPECT_EQ(rows[1].note[0], C4) << "a note sounds on until something ends it";
  EXPECT_EQ(rows[2].note[1], E4);
  EXPECT_EQ(rows[3].note[1], 0) << "an instrument change keys the channel off";
  EXPECT_EQ(rows[4].note[2], 0);
  EXPECT_EQ(rows[5].note[2], 0);
  EXPECT_FALSE(rows[5].attack[2]);
}

// Where a row stands: position, pattern, row, pass.
using Place = std::tuple<int, int, int, int>;

struct OrderWalk {
  const char* name;
  std::vector<uint8_t> orders;
  int passes;
  long max_rows;
  std::vector<Place> rows;
};

// Patterns 0, 1 and 2 end after one, two and three rows, so each row's
// place can be told by hand.
TEST(SongReportRows, JumpsInTheOrderListAreFollowedAsThePlayerFollowsThem) {
  const OrderWalk walks[] = {
      {"a jump over a position, then the end marker back to 0",
       {0, 1, hsc::jump_to(3), 2, hsc::order_end}, 1, 100,
       {{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}, {3, 2, 0, 0}, {3, 2, 1, 0}, {3, 2, 2, 0}, {0, 0, 0, 1}}},
      {"a jump back to 1 never comes back to 0: cut at the row limit",
       {0, 1, hsc::jump_to(1)}, 1, 8,
       {{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 0, 0}}},
      {"a jump past the last target goes to 0 and ends the pass",
       {2, hsc::jump_to(49)}, 1, 100,
       {{0, 2, 0, 0}, {0, 2, 1, 0}, {0, 2, 2, 0}, {0, 2, 0, 1}, {0, 2, 1, 1}, {0, 2, 2, 1}}},
      {"a jump onto another goes one hop: the second plays as an empty pattern",
       {0, hsc::jump_to(2), hsc::jump_to(0)}, 1, 3,
       {{0, 0, 0, 0}, {2, -1, 0, 0}, {2, -1, 1, 0}}},
  };
  for (const OrderWalk& walk : walks) {
    SCOPED_TRACE(walk.name);
    TestModule m(3);  // the positions not given hold end markers
    std::copy(walk.orders.begin(), walk.orders.end(), m.bytes.begin() + hsc::order_offset);
    for (int pattern = 0; pattern < 3; ++pattern) m.cell(pattern, pattern, 4, hsc::no_note, hsc::end_pattern);
    const std::vector<PlayedRow> rows = played_rows(m.bytes, walk.passes, walk.max_rows);
    std::vector<Place> places;
    for (const PlayedRow& r : rows) places.emplace_back(r.position, r.pattern, r.row, r.pass);
    EXPECT_EQ(places, walk.rows);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].tick, 2 * static_cast<long>(i)) << i;
  }
}

TEST(SongReportRows, TicksFallOnTheFramesThePlayersClockGivesThem) {
  HscPlayer player;  // no chip: the frames are silent, the clock runs
  TickClock clock = make_tick_clock(opl_native_rate);
  std::vector<long> frames;
  long done_before = 0;
  const std::function<void(int)> on_tick = [&](int frames_done) { frames.push_back(done_before + frames_done); };
  std::vector<int16_t> buffer(2 * 1000);
  for (int call = 0; call < 200; ++call, done_before += 1000) render_music(player, nullptr, clock, buffer.data(), 1000, &on_tick);
  ASSERT_GT(frames.size(), 70u);
  for (std::size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frame_of_tick(static_cast<long>(k), opl_native_rate), frames[k]) << k;
}

// A cell of a clash case: row, channel, note.
struct Note {
  int row, channel;
  uint8_t note;
};
// What the finder must report: row, channels, and whether it is a major
// seventh or a suspension.
using Found = std::tuple<int, int, int, bool, bool>;

struct ClashCase {
  const char* name;
  std::vector<Note> notes;
  std::vector<Found> found;
};

void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }

class ClashFinder : public testing::TestWithParam<ClashCase> {};

// Channel 0 is a drum; 3 and 4 are pitched. One pass of pattern 0 and the
// start of the next: the notes differ from row 0's, so the loop adds none.
TEST_P(ClashFinder, ReportsWhatAListenerHears) {
  TestModule m(1);
  m.orders({0, hsc::order_end});
  for (const Note& n : GetParam().notes) m.cell(0, n.row, n.channel, n.note);
  m.cell(0, 63, 3, hsc::key_off);
  m.cell(0, 63, 4, hsc::key_off);
  ChannelFlags pitched{};
  pitched[3] = pitched[4] = true;
  const std::vector<PlayedRow> rows = played_rows(m.bytes, 1);
  std::vector<Found> found;
  for (const Clash& c : find_clashes(rows, pitched, 8))
    if (rows[c.at].pass == 0) found.emplace_back(rows[c.at].row, c.channel_a, c.channel_b, c.seventh, c.suspension);
  EXPECT_EQ(found, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    SongReport, ClashFinder,
    testing::Values(
        ClashCase{"Semitone", {{0, 3, E4}, {0, 4, F4}}, {{0, 3, 4, false, false}}},
        ClashCase{"MinorNinth", {{0, 3, E3}, {2, 4, F4}}, {{2, 3, 4, false, false}}},
        ClashCase{"MajorSeventhIsListedApart", {{0, 3, F3}, {0, 4, E4}}, {{0, 3, 4, true, false}}},
        ClashCase{"Fifth", {{0, 3, C4}, {0, 4, G4}}, {}},
        ClashCase{"DrumsAreNoVoice", {{0, 0, E4}, {0, 4, F4}}, {}},
        ClashCase{"KeyOffEndsTheNote", {{0, 3, E4}, {3, 3, hsc::key_off}, {4, 4, F4}}, {}},
        ClashCase{"InstrumentChangeEndsTheNote", {{0, 3, E4}, {3, 3, hsc::instrument_change}, {4, 4, F4}}, {}},
        ClashCase{"HeldOverBeatsIsOneClash", {{0, 3, E4}, {1, 4, F4}}, {{1, 3, 4, false, false}}},
        ClashCase{"EachNewClashOfAHeldNote", {{0, 3, E4}, {1, 4, F4}, {8, 4, G4}, {12, 4, F4}},
                  {{1, 3, 4, false, false}, {12, 3, 4, false, false}}},
        ClashCase{"SuspensionStepsDown", {{0, 3, C5}, {0, 4, G4}, {4, 4, B3}, {5, 3, B4}}, {{4, 3, 4, false, true}}},
        ClashCase{"SuspensionStepsUpIsNone", {{0, 3, C5}, {0, 4, G4}, {4, 4, B3}, {5, 3, D5}},
                  {{4, 3, 4, false, false}}},
        ClashCase{"TheStrikingVoiceMovingOnIsNoSuspension", {{0, 3, C5}, {4, 4, B3}, {5, 4, G4}},
                  {{4, 3, 4, false, false}}}),
    [](const testing::TestParamInfo<ClashCase>& info) { return std::string(info.param.name); });

TEST(SongReport, AVoiceTheRenderingCannotHearDoesNotClash) {
  TestModule m(1);
  m.orders({0, hsc::order_end});
  m.cell(0, 0, 3, E4).cell(0, 0, 4, F4).cell(0, 8, 4, hsc::key_off).cell(0, 16, 4, F4);
  ChannelFlags pitched{};
  pitched[3] = pitched[4] = true;
  const std::vector<PlayedRow> rows = played_rows(m.bytes, 0);
  std::vector<ChannelFlags> audible(rows.size(), pitched);
  for (int r = 0; r < 16; ++r) audible[r][3] = false;  // channel 3 is heard from row 16 on
  const std::vector<Clash> found = find_clashes(rows, pitched, 8, &audible);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(rows[found[0].at].row, 16);
}

TEST(SongReport, QuietestWindowFindsTheDip) {
  std::vector<int16_t> stereo(2 * 10000, 8000);
  for (int f = 6000; f < 6500; ++f) stereo[2 * f] = stereo[2 * f + 1] = 80;  // 40 dB down
  const Window w = quietest_window(stereo, 1000, 10000, 400, 50);
  EXPECT_EQ(w.begin, 6000);
  EXPECT_NEAR(decibels(w.mean_square / mean_square(stereo, 0, 1000)), -40.0, 0.01);
  EXPECT_EQ(quietest_window(stereo, 0, 6000, 400, 50).mean_square, 8000.0 * 8000.0) << "the dip lies outside";
}

// --- loudness ---------------------------------------------------------------

constexpr double pi = 3.14159265358979323846;

// Both sides of a sine of `amplitude` (of full scale) for `seconds`.
std::vector<int16_t> sine(double hz, double amplitude, double seconds, int rate = 48000) {
  std::vector<int16_t> out;
  for (long f = 0; f < static_cast<long>(seconds * rate); ++f) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * pi * hz * f / rate)));
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

TEST(Loudness, KWeightingAt48kHzIsTheStandardsTable) {
  // ITU-R BS.1770-4, tables 1 and 2.
  const std::array<Biquad, 2> k = k_weighting(48000);
  EXPECT_NEAR(k[0].b0, 1.53512485958697, 1e-9);
  EXPECT_NEAR(k[0].b1, -2.69169618940638, 1e-9);
  EXPECT_NEAR(k[0].b2, 1.19839281085285, 1e-9);
  EXPECT_NEAR(k[0].a1, -1.69065929318241, 1e-9);
  EXPECT_NEAR(k[0].a2, 0.73248077421585, 1e-9);
  EXPECT_NEAR(k[1].a1, -1.99004745483398, 1e-9);
  EXPECT_NEAR(k[1].a2, 0.99007225036621, 1e-9);
}

TEST(Loudness, ASineOf1kHzReadsItsLevel) {
  // A 1 kHz sine at -20 dB of full scale on both sides reads -20 LUFS
  // (EBU Tech 3341, case 1), at the chip's rate as at 48 kHz.
  for (int rate : {48000, opl_native_rate}) {
    const KPower p = k_power(sine(1000, 0.1, 20, rate), rate);
    EXPECT_NEAR(integrated_loudness(p), -20.0, 0.1) << rate;
  }
  EXPECT_EQ(integrated_loudness(k_power(std::vector<int16_t>(2 * 48000, 0), 48000)), silent);
}

TEST(Loudness, GatingLeavesOutTheQuietPart) {
  // Tech 3341 case 3 in kind: -36 then -23 then -36 dB of full scale; the
  // relative gate leaves the quiet parts out.
  std::vector<int16_t> s = sine(1000, std::pow(10.0, -36 / 20.0), 10);
  const std::vector<int16_t> loud = sine(1000, std::pow(10.0, -23 / 20.0), 60);
  s.insert(s.end(), loud.begin(), loud.end());
  const std::vector<int16_t> quiet = sine(1000, std::pow(10.0, -36 / 20.0), 10);
  s.insert(s.end(), quiet.begin(), quiet.end());
  EXPECT_NEAR(integrated_loudness(k_power(s, 48000)), -23.0, 0.1);
}

TEST(Loudness, RangeOfTwoLevelsIsTheirDifference) {
  // EBU Tech 3342, cases 1 and 3: 20 s at -20 dB then 20 s at -30 dB reads
  // 10 LU; -40 and -20 read 20 LU.
  struct Case {
    double first_db, second_db, range;
  };
  for (const Case c : {Case{-20, -30, 10}, Case{-40, -20, 20}}) {
    std::vector<int16_t> s = sine(1000, std::pow(10.0, c.first_db / 20), 20);
    const std::vector<int16_t> second = sine(1000, std::pow(10.0, c.second_db / 20), 20);
    s.insert(s.end(), second.begin(), second.end());
    EXPECT_NEAR(loudness_range(k_power(s, 48000)), c.range, 1.0) << c.first_db << " " << c.second_db;
  }
}

// --- drum hits --------------------------------------------------------------

constexpr int rate = 48000;

// A hit that falls `db_per_second` from frame 0: a tone, or noise when hz is 0.
std::vector<int16_t> decaying(double hz, double db_per_second, double seconds) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<int16_t> out;
  for (long f = 0; f < static_cast<long>(seconds * rate); ++f) {
    const double gain = 0.5 * std::pow(10.0, -db_per_second * f / rate / 20.0);
    const double v = hz > 0 ? std::sin(2 * pi * hz * f / rate) : noise(random);
    out.push_back(static_cast<int16_t>(std::lround(gain * 32767.0 * v)));
    out.push_back(out.back());
  }
  return out;
}

TEST(DrumHits, FallTimeIsWhenTheHitStaysFortyDecibelsDown) {
  // 200 dB a second: 40 dB down after 200 ms, give or take the 5 ms window.
  EXPECT_NEAR(fall_time(decaying(0, 200, 1.0), rate, 40), 0.200, 0.010);
  EXPECT_NEAR(fall_time(decaying(440, 100, 1.0), rate, 20), 0.200, 0.010);
  EXPECT_LT(fall_time(decaying(440, 20, 1.0), rate, 40), 0) << "only 20 dB down after a second";
}

TEST(DrumHits, ARingIsATonesPitchAndNoiseIsNone) {
  const std::vector<int16_t> tone = decaying(2190, 10, 0.4);
  const Ring ring = strongest_partial(tone, rate, rate / 10, 3 * rate / 10);
  EXPECT_NEAR(ring.hz, 2190, 3);
  EXPECT_GT(ring.share, 0.9);
  const NearestNote n = nearest_note(ring.hz);
  EXPECT_EQ(note_name(n.note), "C#7");
  EXPECT_FALSE(in_a_minor(n.note));
  EXPECT_LT(strongest_partial(decaying(0, 10, 0.4), rate, rate / 10, 3 * rate / 10).share, 0.2);
}

TEST(DrumHits, NotesOfTheKey) {
  std::string in_key;
  for (int note = 48; note < 60; ++note)
    if (in_a_minor(note)) in_key += note_name(note) + " ";
  EXPECT_EQ(in_key, "C-4 D-4 E-4 F-4 G-4 G#4 A-4 B-4 ");
  EXPECT_EQ(nearest_note(440.0).note, 57);
  EXPECT_NEAR(nearest_note(440.0 * std::pow(2.0, 0.2 / 12)).cents, 20.0, 0.01);
}

TEST(DrumHits, BandShareOfAToneInsideAndOutside) {
  std::vector<int16_t> mixed = sine(60, 0.3, 0.03, rate);
  const std::vector<int16_t> body = sine(400, 0.3, 0.03, rate);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<int16_t>(mixed[i] + body[i]);
  EXPECT_NEAR(band_share(mixed, rate, 0, 1440, 150, 2000), 0.5, 0.08) << "two tones of one level, one in the band";
  EXPECT_LT(band_share(sine(60, 0.3, 0.03, rate), rate, 0, 1440, 150, 2000), 0.1);
}

// --- noise, spectra, and drums against the chord -------------------------------

// `seconds` of white noise of `amplitude` (of full scale), both sides alike.
std::vector<int16_t> white_noise(double amplitude, double seconds) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<int16_t> out;
  for (long f = 0; f < static_cast<long>(seconds * rate); ++f) {
    out.push_back(static_cast<int16_t>(std::lround(amplitude * 32767.0 * noise(random))));
    out.push_back(out.back());
  }
  return out;
}

std::vector<int16_t> joined(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<int16_t> added(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] = static_cast<int16_t>(a[i] + b[i]);
  return a;
}

TEST(Flatness, WhiteNoiseReadsItsKnownFlatnessAndAToneNone) {
  // The geometric mean of exponentially spread powers is e^-gamma of
  // their mean: 0.561 for white noise, whatever its level.
  const double white = std::exp(-0.5772156649);
  EXPECT_NEAR(spectral_flatness(white_noise(0.5, 0.4), rate, 2000, 12000), white, 0.03);
  EXPECT_NEAR(spectral_flatness(white_noise(0.01, 0.4), rate, 2000, 12000), white, 0.03);
  EXPECT_LT(spectral_flatness(sine(5000, 0.5, 0.4, rate), rate, 2000, 12000), 0.02);
}

TEST(Flatness, CountsOnlyTheFramesNearTheLoudest) {
  // 100 ms of noise, then a tone: 30 dB down it is left out, 10 dB down
  // its 25 frames count beside the noise's 5.
  const double white = std::exp(-0.5772156649);
  const std::vector<int16_t> noise = white_noise(0.5, 0.1);
  const double far = spectral_flatness(joined(noise, sine(5000, 0.5 * std::pow(10, -30 / 20.0), 0.5, rate)), rate,
                                       2000, 12000);
  const double near = spectral_flatness(joined(noise, sine(5000, 0.5 * std::pow(10, -10 / 20.0), 0.5, rate)), rate,
                                        2000, 12000);
  EXPECT_NEAR(far, white, 0.05);
  EXPECT_NEAR(near, white * 5 / 30, 0.04);
}

TEST(BandDifference, IsTheLevelChangeAveragedOverTheBands) {
  const std::vector<int16_t> tone = sine(1000, 0.3, 0.1, rate);
  const long frames = static_cast<long>(tone.size() / 2);
  const BandLevels a = band_levels(tone, rate, 0, frames);
  EXPECT_EQ(band_difference(a, a), 0.0);
  // Twice the amplitude: 6.02 dB more in every band that sounds, and the
  // floor moves with the loudest band, so the silent bands stay alike.
  const BandLevels louder = band_levels(sine(1000, 0.6, 0.1, rate), rate, 0, frames);
  const double six = 20 * std::log10(2.0);
  int sounding = 0;
  const double loudest = *std::max_element(a.begin(), a.end());
  for (double level : a) sounding += level > loudest - 60;
  EXPECT_NEAR(band_difference(a, louder), six * sounding / bands, 0.05);
  // A second tone 40 dB down in the band of 4.4 to 5.3 kHz: that band
  // rises from the floor (60 dB down) to 40 dB down, 20 dB of 24 bands.
  const BandLevels with_second =
      band_levels(added(tone, sine(5000, 0.003, 0.1, rate)), rate, 0, frames);
  EXPECT_NEAR(band_difference(a, with_second), 20.0 / bands, 0.05);
}

TEST(DrumAgainstChord, FindsTheBodysNoteOrNoiseAndWeighsItAgainstTheChord) {
  // E-2 is 82.41 Hz: 29 semitones under A-4 (note 57).
  EXPECT_EQ(body_note(decaying(82.41, 30, 0.3), rate, rate * 3 / 100, rate / 5), 28);
  EXPECT_EQ(body_note(decaying(219.0, 30, 0.3), rate, rate * 3 / 100, rate / 5), 45) << "A-3, 220 Hz";
  EXPECT_EQ(body_note(decaying(0, 30, 0.3), rate, rate * 3 / 100, rate / 5), std::nullopt);
  EXPECT_EQ(body_note(added(decaying(0, 30, 0.3), decaying(440, 30, 0.3)), rate, rate * 3 / 100, rate / 5), 57)
      << "a tone as loud as the noise stands out of it";

  constexpr int E2 = 28, A1 = 21, A2 = 33, A3 = 45, C5n = 60, D2 = 26, G3s = 44, B3n = 47;
  const std::vector<int> a_minor = {A2, A3, C4, E4}, d_minor = {D2, A3, 50, F4}, e_major = {E2, G3s, B3n, E4};
  struct Case {
    int drum;
    const std::vector<int>* chord;
    bool semitone, on_root;
  };
  const Case cases[] = {
      {E2, &a_minor, false, false},  // the fifth, under the root
      {A1, &a_minor, false, true},   // an octave under the bass
      {A2, &a_minor, false, true},   // on the bass
      {A3, &a_minor, false, false},  // the root's class, over the bass
      {E2, &d_minor, true, false},   // E against F
      {A3, &e_major, true, false},   // A over G#
      {C5n, &e_major, true, false},  // C over B
      {E2, &e_major, false, true},
  };
  for (const Case& c : cases) {
    const AgainstChord got = against_chord(c.drum, *c.chord);
    EXPECT_EQ(got.semitone, c.semitone) << note_name(c.drum);
    EXPECT_EQ(got.on_root, c.on_root) << note_name(c.drum);
  }
  EXPECT_FALSE(against_chord(E2, {}).semitone);
  EXPECT_FALSE(against_chord(E2, {}).on_root);
}

// --- pitch as the chip plays it -----------------------------------------------

TEST(ChipPitch, FrequencyNumberBlockAndMultiple) {
  // The chip's formula: f = fnum * rate * 2^(block - 20) * multiple.
  // The table's A in block 4: 577 * 49,716 / 2^16.
  EXPECT_NEAR(chip_hz(577, 4, 1, opl_native_rate), 437.716, 0.001);
  EXPECT_NEAR(chip_hz(577, 4, 0, opl_native_rate), 218.858, 0.001) << "multiple 0 is one half";
  EXPECT_NEAR(chip_hz(577, 4, 2, opl_native_rate), 875.431, 0.001);
  EXPECT_NEAR(chip_hz(577, 3, 1, opl_native_rate), 218.858, 0.001) << "a block lower, an octave lower";
}

TEST(ChipPitch, SlidesMoveThePitchTheNoteKeeps) {
  TestModule m(1);
  m.orders({0, hsc::order_end});
  hsc::InstrumentRecord tone{};
  tone[hsc::carrier_flags] = tone[hsc::modulator_flags] = 0x21;  // hold, multiple 1
  tone[hsc::carrier_attack_decay] = 0xF0;
  m.instrument(3, tone);
  m.cell(0, 0, 3, 57);  // table entry 577, block 4
  m.cell(0, 1, 3, hsc::no_note, hsc::effect(hsc::pitch_up, 3));  // up 4 units
  const std::vector<PlayedRow> rows = played_rows(m.bytes, 0);
  const std::vector<TickPitches> ticks = tick_pitches(m.bytes, rows, opl_native_rate);
  ASSERT_GE(ticks.size(), 4u);
  EXPECT_TRUE(ticks[0][3].keyed);
  EXPECT_NEAR(ticks[0][3].hz, 437.716, 0.001);
  EXPECT_NEAR(cents(ticks[0][3].hz, ticks[0][3].note_hz), 0.0, 1e-9);
  EXPECT_NEAR(cents(ticks[2][3].hz, ticks[2][3].note_hz), 1200 * std::log2(581.0 / 577.0), 1e-6);
  EXPECT_FALSE(ticks[0][4].keyed);
}

// --- the tune ------------------------------------------------------------------

TEST(Tune, CountsStepsLeapsRhythmsAndTheAnswer) {
  TestModule m(1);
  m.orders({0, hsc::order_end});
  // Bar 1: C4 E4 G4 on rows 0 4 8; bar 2: F4 E4 D4 on rows 16 22 24; bar 3
  // as bar 1, then C5 alone on row 48.
  const std::vector<std::pair<int, uint8_t>> notes = {{0, C4},  {4, E4},  {8, G4},  {16, F4}, {22, E4},
                                                      {24, 50}, {32, C4}, {36, E4}, {40, G4}, {48, C5}};
  for (auto [row, note] : notes) m.cell(0, row, 7, note);
  const std::vector<PlayedRow> rows = played_rows(m.bytes, 0);
  const Tune t = tune_of(rows, 0, 64, 7);
  EXPECT_EQ(t.notes, 10);
  EXPECT_EQ(t.repeats, 0);
  EXPECT_EQ(t.steps, 4);  // G-F, F-E, E-D, D-C
  EXPECT_EQ(t.leaps, 5);  // C-E, E-G twice over, and G-C
  EXPECT_EQ(t.bars, 4);
  EXPECT_EQ(t.bar_rhythms, 3);
  EXPECT_TRUE(t.answer_differs);
}

TEST(Tune, SixteenthsOverAChordAreBrokenChords) {
  TestModule m(1);
  m.orders({0, hsc::order_end});
  const uint8_t chord[] = {C4, E4, G4, E4};
  for (int r = 0; r < 16; ++r) m.cell(0, r, 8, chord[r % 4]);           // bar 1: 16 notes
  for (int r = 16; r < 32; r += 2) m.cell(0, r, 8, chord[(r / 2) % 4]);  // bar 2: 8 notes
  for (int r = 32; r < 48; ++r) m.cell(0, r, 8, r % 2 ? C4 : C5);        // bar 3: one pitch class
  const std::vector<PlayedRow> rows = played_rows(m.bytes, 0);
  EXPECT_EQ(arpeggiated_bars(rows, 0, rows.size(), 8), 1);
}

// --- what the tool takes ---------------------------------------------------------

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct BadInput {
  const char* name;
  std::vector<std::string> args;  // "DIR" stands for the test's folder
  const char* says;
};

TEST(SongReportInput, RefusesWhatIsNoModuleAndBadValuesWithOneLine) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  TestModule one(1);
  one.orders({0, hsc::order_end});
  std::vector<uint8_t> longer = one.bytes;
  longer.push_back(0);
  write_bytes(dir / "short.hsc", std::vector<uint8_t>(one.bytes.begin(), one.bytes.end() - 1));
  write_bytes(dir / "longer.hsc", longer);
  const BadInput cases[] = {
      {"a folder", {"DIR"}, "a folder, not a module file"},
      {"a device that never ends", {"/dev/zero"}, "not a regular file"},
      {"a FIFO without a writer", {"DIR/fifo"}, "not a regular file"},
      {"no such file", {"DIR/none.hsc"}, "No such file or directory"},
      {"a pattern cut short", {"DIR/short.hsc"}, "not a module's size"},
      {"a byte past the last pattern", {"DIR/longer.hsc"}, "not a module's size"},
      {"a drum past the last channel", {"--drums", "99"}, "--drums takes"},
      {"a negative drum", {"--drums", "-1"}, "--drums takes"},
      {"a comma alone", {"--drums", ","}, "--drums takes"},
      {"a trailing comma", {"--drums", "0,1,"}, "--drums takes"},
      {"a drum twice", {"--drums", "0,0"}, "--drums takes"},
      {"four drums", {"--drums", "0,1,2,3"}, "--drums takes"},
      {"a lead past the last channel", {"--lead", "9"}, "--lead takes"},
      {"an unknown emulator", {"--emulator", "opl9"}, "no emulator 'opl9'"},
      {"an option without its value", {"--drums"}, "usage: song_report"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {SONG_REPORT};
    for (std::string a : c.args) args.push_back(a.starts_with("DIR") ? dir.path.string() + a.substr(3) : a);
    ProgramSetup setup;
    setup.timeout = std::chrono::seconds(20);
    const Ran ran = run_program(args, Output::separate, setup);
    EXPECT_FALSE(ran.timed_out);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.output, "");
    EXPECT_NE(ran.errors.find(c.says), std::string::npos) << ran.errors;
    EXPECT_EQ(std::count(ran.errors.begin(), ran.errors.end(), '\n'), 1) << ran.errors;
    EXPECT_TRUE(ran.errors.ends_with("\n"));
  }
}

TEST(SongReportInput, MeasuresAModuleOfOnePattern) {
  TempDir dir;
  TestModule one(1);
  one.orders({0, hsc::order_end});
  write_bytes(dir / "one.hsc", one.bytes);
  const Ran ran = run_program({SONG_REPORT, (dir / "one.hsc").string(), "--drums", "0,1", "--lead", "5"});
  EXPECT_EQ(ran.status, 0) << ran.errors;
  EXPECT_NE(ran.output.find("Goals:"), std::string::npos) << ran.output;
}

TEST(Tune, HeldNotesLastUntilTheChannelsNextNoteOrKeyOff) {
  TestModule m(1);
  m.orders({0, hsc::order_end});
  // Rows of 2 ticks: held 8 rows, 1 row, 1 row up to a key off, then 48
  // rows to the end of the pattern.
  m.cell(0, 0, 7, C4).cell(0, 8, 7, E4).cell(0, 9, 7, G4).cell(0, 10, 7, hsc::key_off).cell(0, 16, 7, C5);
  const std::vector<PlayedRow> rows = played_rows(m.bytes, 0);
  const std::size_t end = 64;
  EXPECT_EQ(held_notes(rows, 0, end, 7, 2), 4);
  EXPECT_EQ(held_notes(rows, 0, end, 7, 16), 2);
  EXPECT_EQ(held_notes(rows, 0, end, 7, 96), 1);
  EXPECT_EQ(held_notes(rows, 0, end, 7, 97), 0);
  EXPECT_EQ(held_notes(rows, 0, end, 6, 2), 0);
}

}  // namespace
