/*
 * Checks the closing zoom at two levels. The mapping tests call build_column_table and
 * zoom_source_row directly and pin their rounding, fixed point and range. The run tests then send
 * exit_zoom through its frames, keeping a copy of each picture and a record of the music player
 * calls. The scale falls by one per frame from 128, the plain picture, to 0, a single pixel, so a
 * run without a key has 129 frames.
 */
#include <gtest/gtest.h>

#include <random>

#include "fire/fire.h"
#include "tests/support/core.h"

namespace {
// Both ends are included: screen positions first to last all show the same source.
struct Span {
  int first, last, source;
};
void expect_columns(int16_t scale, std::initializer_list<Span> spans) {
  std::array<int16_t, 320> table;
  build_column_table(scale, table);
  for (Span s : spans)
    for (int x = s.first; x <= s.last; ++x) EXPECT_EQ(table[x], s.source) << "scale " << scale << " x " << x;
}
// Rows are mapped by their signed distance from screen row 165, which shows source row 140 at
// every scale.
void expect_rows(int16_t scale, std::initializer_list<Span> spans) {
  for (Span s : spans)
    for (int y = s.first; y <= s.last; ++y)
      EXPECT_EQ(zoom_source_row(y - 165, scale), s.source) << "scale " << scale << " screen row " << y;
}
}  // namespace

TEST(ZoomMapping, FullScaleIsAPlainCopy) {
  std::array<int16_t, 320> table;
  build_column_table(128, table);
  for (int x = 0; x < 320; ++x) EXPECT_EQ(table[x], x);
  for (int y = 25; y <= 171; ++y) EXPECT_EQ(zoom_source_row(y - 165, 128), y - 25);
}

TEST(ZoomMapping, HalfScaleRoundsTowardMinusInfinity) {
  std::array<int16_t, 320> table;
  build_column_table(64, table);
  // Column 1 lies 159 left of the centre: -159 * 64 / 128 is -79.5, rounded down to -80, and 160 -
  // 80 gives 80. Rounding down keeps the pixel pairs regular on both sides of the centre.
  for (int m = 0; m < 160; ++m) {
    EXPECT_EQ(table[2 * m], 80 + m);
    EXPECT_EQ(table[2 * m + 1], 80 + m);  // rounding toward zero would give column 1 -> 81
  }
  for (int m = 0; m < 70; ++m) {
    EXPECT_EQ(zoom_source_row(25 + 2 * m - 165, 64), 70 + m);
    EXPECT_EQ(zoom_source_row(26 + 2 * m - 165, 64), 70 + m);
  }
  EXPECT_EQ(zoom_source_row(171 - 165, 64), 143);
}

TEST(ZoomMapping, SmallestScales) {
  // At scale 1, distances -160..-129 round down to -2, -128..-1 to -1, 0..127 to 0, and 128
  // upwards to 1.
  expect_columns(1, {{0, 31, 158}, {32, 159, 159}, {160, 287, 160}, {288, 319, 161}});
  expect_rows(1, {{25, 36, 138}, {37, 164, 139}, {165, 171, 140}});
  expect_columns(0, {{0, 319, 160}});
  expect_rows(0, {{25, 171, 140}});
}

TEST(ZoomMapping, FixedPointAtEveryScale) {
  std::array<int16_t, 320> table;
  for (int16_t scale = 0; scale <= 128; ++scale) {
    build_column_table(scale, table);
    EXPECT_EQ(table[160], 160);
    EXPECT_EQ(zoom_source_row(0, scale), 140);
    for (int16_t v : table) ASSERT_TRUE(v >= 0 && v < 320);
    // These distances cover screen rows 25 to 171, so each of them must land in source rows 0 to
    // 146.
    for (int d = -140; d <= 6; ++d) ASSERT_TRUE(zoom_source_row(d, scale) >= 0 && zoom_source_row(d, scale) <= 146);
  }
}

namespace {
struct ZoomRun : ::testing::Test, FreshStart, KeysAfterFrames {
  RecordingPlayer player;
  std::vector<std::vector<uint8_t>> shown;  // the band after every frame

  void SetUp() override {
    std::mt19937 random(99);
    for (uint8_t& b : state->fire.bytes) b = static_cast<uint8_t>(random());
    // The recorder notes the frame count with each call, so it needs the live counter and not a
    // copy of its value.
    player.frame_counter = &frames;
    pc->music_player = player.entry();
    state->music_on = 1;
    drive(*pc, [this](Pc& machine) {
      shown.emplace_back(machine.vga.frame_buffer.begin(), machine.vga.frame_buffer.end());
    });
  }
  int fades() const {
    int n = 0;
    for (auto& call : player.calls) n += call.function == player_function::fade_out;
    return n;
  }
};
}  // namespace

TEST_F(ZoomRun, WithoutAKeyDraws129FramesAndFadesBeforeThe69th) {
  pc->vga.frame_buffer.fill(0x5A);
  const FireBuffer before = state->fire;
  exit_zoom(*state, *pc, state->fire);
  EXPECT_EQ(frames, 129u);
  ASSERT_EQ(fades(), 1);
  // With 68 frames drawn, the next one has scale 60.
  EXPECT_EQ(player.calls[0].frames_drawn_before, 68u);
  EXPECT_EQ(state->fire.bytes, before.bytes);
  // First frame: the buffer unmagnified. Last: pixel (160, 140) everywhere.
  for (int i = 0; i < 147 * 320; ++i) ASSERT_EQ(shown.front()[8000 + i], before.bytes[i]);
  for (int i = 0; i < 147 * 320; ++i) ASSERT_EQ(shown.back()[8000 + i], before.at(140, 160));
  for (const auto& frame : shown) {
    // The centre pixel keeps its source at every scale, so it must hold the same colour in all
    // frames.
    ASSERT_EQ(frame[165 * 320 + 160], before.at(140, 160));
    for (int i = 0; i < 8000; ++i) ASSERT_EQ(frame[i], 0x5A);
    for (int i = 172 * 320; i < 64000; ++i) ASSERT_EQ(frame[i], 0x5A);
  }
}

TEST_F(ZoomRun, HalfScaleFrameShowsTheMappedPixels) {
  exit_zoom(*state, *pc, state->fire);
  const auto& frame = shown[128 - 64];  // frame of scale 64
  std::array<int16_t, 320> table;
  build_column_table(64, table);
  for (int y = 25; y <= 171; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(frame[y * 320 + x], state->fire.at(zoom_source_row(y - 165, 64), table[x]));
}

struct KeyCase {
  uint64_t key_after_frame;
  uint64_t frames;
  int fades;
};
class ZoomKey : public ZoomRun, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ZoomKey, AKeyEndsTheZoomAfterThatFrame) {
  const KeyCase c = GetParam();
  key_after = {c.key_after_frame};
  exit_zoom(*state, *pc, state->fire);
  EXPECT_EQ(frames, c.frames);
  EXPECT_EQ(fades(), c.fades);
  EXPECT_FALSE(key_pressed(pc->keyboard));
}

// The fade falls between frames 68 and 69: a key after frame 68 ends the zoom without it, while
// after frame 69 the call has already been made.
INSTANTIATE_TEST_SUITE_P(Table, ZoomKey,
                         ::testing::Values(KeyCase{1, 1, 0}, KeyCase{68, 68, 0}, KeyCase{69, 69, 1},
                                           KeyCase{128, 128, 1}));

TEST_F(ZoomRun, ReadsAtMostOneKey) {
  // All three keys wait before the start. Frame 1 is still drawn, then one key is taken, leaving 2
  // as the next to read.
  push_key(pc->keyboard, 1);
  push_key(pc->keyboard, 2);
  push_key(pc->keyboard, 3);
  exit_zoom(*state, *pc, state->fire);
  EXPECT_EQ(frames, 1u);
  EXPECT_EQ(keys_waiting(pc->keyboard), 2);
  EXPECT_EQ(read_key(pc->keyboard), 2);
}

TEST_F(ZoomRun, NoCardMeansNoFadeCall) {
  // The recording player stays installed, so a fade call would still show up in its list.
  state->music_on = 0;
  exit_zoom(*state, *pc, state->fire);
  EXPECT_EQ(frames, 129u);
  EXPECT_TRUE(player.calls.empty());
}
