/*
 * Runs the whole intro and judges it from outside: how many frames a set of keys gives, which
 * player functions are called and when, how many random numbers are drawn and which pixels appear.
 * The fixture's SetUp hooks up the recording player and a callback for finished frames, so a test
 * must set key_after and capture_frame, or push keys, before it calls run_intro. During the run
 * the callback hashes the picture and checks the black borders, and the assertions read those
 * records afterwards. The determinism test does without the fixture and compares two runs hash by
 * hash.
 */
#include <gtest/gtest.h>

#include "fire/fire.h"
#include "intro/intro.h"
#include "music/music_control.h"
#include "tests/support/core.h"

namespace {
// run_intro on a fresh machine, with a key pushed after chosen frames.
struct IntroRun : ::testing::Test, FreshStart, KeysAfterFrames {
  RecordingPlayer player;
  std::vector<uint64_t> frame_hashes;
  // Starts true and is only ever and-ed, so a single lit border pixel in one frame leaves it false
  // for the rest of the run.
  bool outside_band_black = true;
  uint64_t capture_frame = 0;
  std::vector<uint8_t> captured;  // the frame buffer after frame capture_frame

  void SetUp() override {
    player.frame_counter = &frames;
    pc->music_player = player.entry();
    drive(*pc, [this](Pc& machine) {
      uint64_t hash = 1469598103934665603ull;
      for (uint8_t b : machine.vga.frame_buffer) hash = (hash ^ b) * 1099511628211ull;
      frame_hashes.push_back(hash);
      // frames already counts the picture just drawn, so 1 is the first frame and the default
      // capture_frame of 0 captures nothing.
      if (frames == capture_frame) captured.assign(machine.vga.frame_buffer.begin(), machine.vga.frame_buffer.end());
      // The borders are rows 0..24 (25 * 320 = 8000 bytes) and rows 172..199, which leaves a band
      // of 147 rows.
      for (int i = 0; i < 8000; ++i) outside_band_black &= machine.vga.frame_buffer[i] == 0;
      for (int i = 172 * 320; i < 64000; ++i) outside_band_black &= machine.vga.frame_buffer[i] == 0;
    });
  }
  std::vector<int> functions() const {
    std::vector<int> f;
    for (auto& call : player.calls) f.push_back(call.function);
    return f;
  }
};
using namespace player_function;
}  // namespace

TEST_F(IntroRun, KeyAfterFrameNGivesNFireFramesAnd129ZoomFrames) {
  key_after = {120};
  EXPECT_EQ(run_intro(*pc, *state), 0);
  EXPECT_EQ(frames, 120u + 129u);
  ASSERT_EQ(functions(), (std::vector<int>{detect_card, start_song, fade_out, stop_song}));
  EXPECT_EQ(player.calls[0].inputs.port, 0);
  EXPECT_EQ(player.calls[1].inputs.module, song_module);
  EXPECT_EQ(player.calls[1].inputs.poll, 0);
  EXPECT_EQ(player.calls[1].inputs.chain, 0);
  EXPECT_EQ(player.calls[1].frames_drawn_before, 0u);  // started before the first frame
  // The fade is asked for after 68 zoom frames, leaving 129 - 68 = 61 frames for it before the
  // stop.
  EXPECT_EQ(player.calls[2].frames_drawn_before, 120u + 68u);
  EXPECT_EQ(player.calls[3].frames_drawn_before, 120u + 129u);
  EXPECT_EQ(state->music_on, 1);
  EXPECT_EQ(state->song, song_module);
  EXPECT_TRUE(outside_band_black);
}

TEST_F(IntroRun, KeyWaitingAtTheStartGivesOneFireFrame) {
  push_key(pc->keyboard, key_word::enter);
  run_intro(*pc, *state);
  EXPECT_EQ(frames, 1u + 129u);
  // Frame 1 of the fire and frame 1 of the zoom both show a black band.
  EXPECT_EQ(frame_hashes[0], frame_hashes[1]);
}

TEST_F(IntroRun, TwoKeysEndTheZoomAfterItsFirstFrameWithoutAFade) {
  push_key(pc->keyboard, key_word::enter);
  push_key(pc->keyboard, key_word::enter);
  push_key(pc->keyboard, 0x3920);  // a third stays queued
  run_intro(*pc, *state);
  EXPECT_EQ(frames, 2u);
  EXPECT_EQ(functions(), (std::vector<int>{detect_card, start_song, stop_song}));
  EXPECT_EQ(read_key(pc->keyboard), 0x3920);
}

TEST_F(IntroRun, NoCardMeansNoPlayerCallAfterDetect) {
  player.card_present = false;
  // The second key cuts the zoom after 75 - 10 = 65 frames.
  key_after = {10, 75};
  EXPECT_EQ(run_intro(*pc, *state), 0);
  EXPECT_EQ(frames, 75u);
  EXPECT_EQ(functions(), (std::vector<int>{detect_card}));
  EXPECT_EQ(state->music_on, 0);
  EXPECT_EQ(state->song, nullptr);
}

TEST_F(IntroRun, TheFirstRandomDrawsPlaceTheSparks) {
  push_key(pc->keyboard, key_word::enter);
  push_key(pc->keyboard, key_word::enter);
  run_intro(*pc, *state);
  // 30 placement draws and one frame: 365 + 2 per spark placed with countdown 0.
  IntroState placed;
  // Replays the placement from a default RandState to learn how many sparks get countdown 0. With
  // 4 of them the run must have drawn 30 + 365 + 8 = 403 numbers.
  RandState draws;
  place_sparks(placed, draws);
  int jumps = 0;
  for (const Spark& s : placed.sparks) jumps += s.countdown == 0;
  EXPECT_EQ(draws_between(RandState{}, pc->rand_state), 30 + 365 + 2 * jumps);
}

TEST_F(IntroRun, LettersStampedInTheLastFireFrameShowInTheFirstZoomFrame) {
  key_after = {51};
  capture_frame = 52;
  run_intro(*pc, *state);
  // Zoom frame 1 is frame 52 and shows the buffer as stamped: "zO" of message
  // 0 sits in buffer columns 48..111, rows 46..141, written as row + 50.
  ASSERT_EQ(captured.size(), 64000u);
  int letter_pixels = 0;
  for (int row = 46; row <= 141; ++row)
    for (int column = 48; column < 112; ++column) letter_pixels += captured[(row + 25) * 320 + column] == row + 50;
  EXPECT_GT(letter_pixels, 200);
  for (int i = 0; i < 147 * 320; ++i) ASSERT_EQ(captured[8000 + i], state->fire.bytes[i]);
}

TEST(IntroDeterminism, SameKeysGiveTheSamePictures) {
  std::vector<uint64_t> hashes[2];
  for (auto& run : hashes) {
    FreshStart start;
    KeysAfterFrames keys{.key_after = {300}, .key = 1};
    keys.drive(*start.pc, [&](Pc& machine) {
      uint64_t hash = 1469598103934665603ull;
      for (uint8_t b : machine.vga.frame_buffer) hash = (hash ^ b) * 1099511628211ull;
      run.push_back(hash);
    });
    EXPECT_EQ(run_intro(*start.pc), 0);
  }
  // Without the expected length, two runs that recorded nothing would compare equal.
  EXPECT_EQ(hashes[0].size(), 300u + 129u);
  EXPECT_EQ(hashes[0], hashes[1]);
}
