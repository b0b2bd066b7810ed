// The song report's measuring: the rows play reaches and their timing, the
// clash finder on small hand-made modules, and the quietest window.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "sound/tick_clock.h"
#include "tools/song_report.h"
#include "tests/support/music.h"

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

TEST(SongReportRows, TicksFallOnTheFramesThePlayersClockGivesThem) {
  HscPlayer player;  // no chip: the frames are silent, the clock runs
  TickClock clock = make_tick_clock(opl_native_rate);
  std::vector<long> frames;
  long done_before = 0;
  const std::function<void(int)> on_tick = [&](int frames_done) { frames.push_back(done_before + frames_done); };
  std::vector<int16_t> buffer(2 * 1000);
  for (int call = 0; call < 200; ++call, done_before += 1000) render_music(player, clock, buffer.data(), 1000, &on_tick);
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

}  // namespace
