/*
 * Checks whole fire frames by replaying their random draws. A frame copies the buffer to the
 * screen, filters it and writes a new seed row with spark dots, so the screen runs one frame
 * behind the buffer. Several tests copy the generator before a frame and draw from the copy in the
 * same order, which makes the number and order of draws part of what is tested.
 */
#include <gtest/gtest.h>

#include "fire/fire.h"
#include "tests/support/core.h"

namespace {
struct FireFrame : ::testing::Test, FreshStart {
  void SetUp() override { place_sparks(*state, pc->rand_state); }
  void frame() { fire_frame(*state, *pc); }
};
}  // namespace

TEST(PlaceSparks, TakesTheFirstThirtyDrawsXThenCountdown) {
  FreshStart start;
  place_sparks(*start.state, start.pc->rand_state);
  RandState expected;
  for (const Spark& spark : start.state->sparks) {
    EXPECT_EQ(spark.x, rand(expected) % 310);
    EXPECT_EQ(spark.countdown, rand(expected) % 20);
  }
  // Equal states show that placement took no draws beyond these pairs.
  EXPECT_EQ(start.pc->rand_state.state, expected.state);
}

TEST_F(FireFrame, SeedRowHoldsOnlyEmbersAndSparkDots) {
  for (int n = 0; n < 300; ++n) {
    frame();
    for (int column = 0; column < FireBuffer::columns; ++column) {
      const uint8_t v = state->fire.at(FireBuffer::seed_row, column);
      // A dot lies at most 7 right of its spark, and x is at most 309, so column 316 is the last
      // it can reach.
      ASSERT_TRUE(v == 55 || v == 155 || (v == 255 && column <= 316)) << "frame " << n << " column " << column;
    }
    for (const Spark& spark : state->sparks) {
      ASSERT_GE(spark.x, 0);
      ASSERT_LE(spark.x, 309);
      ASSERT_GE(spark.countdown, 0);
      ASSERT_LE(spark.countdown, 19);
    }
  }
}

TEST_F(FireFrame, DrawsThreeHundredSixtyFivePlusTwoPerJump) {
  for (int n = 0; n < 200; ++n) {
    int jumps = 0;
    // Jumps are counted before the frame because the frame changes the countdowns. The fixed 365
    // draws are 320 for the seed row and 3 for each of 15 sparks.
    for (const Spark& spark : state->sparks) jumps += spark.countdown == 0;
    const RandState before = pc->rand_state;
    frame();
    ASSERT_EQ(draws_between(before, pc->rand_state), 365 + 2 * jumps) << "frame " << n;
  }
}

TEST_F(FireFrame, SeedRowFollowsTheLowBitOfEachDraw) {
  RandState draws = pc->rand_state;
  frame();
  // Undo the dots: replay the spark draws to know which columns they hit.
  std::array<uint8_t, 320> embers;
  for (int column = 0; column < 320; ++column) embers[column] = (rand(draws) & 1) ? 155 : 55;
  std::array<bool, 320> dotted{};
  // Placing sparks again from a fresh generator gives back their positions before the frame, which
  // a jump may have overwritten in state.
  IntroState placed;
  RandState placement;
  place_sparks(placed, placement);
  for (const Spark& spark : placed.sparks) {
    for (int d = 0; d < 3; ++d) dotted[spark.x + (rand(draws) & 7)] = true;
    if (spark.countdown == 0) {
      rand(draws);
      rand(draws);
    }
  }
  for (int column = 0; column < 320; ++column)
    EXPECT_EQ(state->fire.at(149, column), dotted[column] ? 255 : embers[column]) << "column " << column;
}

TEST_F(FireFrame, SparkJumpsAfterCountdownPlusOneFrames) {
  // Spark 0 set by hand: countdown 0 dots at the old x this frame, then moves.
  state->sparks[0] = {100, 0};
  RandState draws = pc->rand_state;
  // Skips the seed row and the three dots of spark 0; its next two draws are the new x and then
  // the new countdown.
  for (int i = 0; i < 320 + 3; ++i) rand(draws);
  const int new_x = rand(draws) % 310;
  const int new_countdown = rand(draws) % 20;
  frame();
  EXPECT_EQ(state->sparks[0].x, new_x);
  EXPECT_EQ(state->sparks[0].countdown, new_countdown);

  state->sparks[0] = {200, 19};
  // Nineteen frames bring the countdown from 19 to 0 without a move; the jump would come in the
  // twentieth.
  for (int n = 0; n < 19; ++n) {
    frame();
    ASSERT_EQ(state->sparks[0].x, 200) << "frame " << n;
  }
  EXPECT_EQ(state->sparks[0].countdown, 0);
}

TEST_F(FireFrame, ScreenShowsTheBufferThePreviousFrameLeft) {
  frame();
  for (int i = 25 * 320; i < 172 * 320; ++i) ASSERT_EQ(pc->vga.frame_buffer[i], 0) << "first frame shows black";
  for (int n = 0; n < 60; ++n) {
    // The copy must be taken before the frame, which filters the buffer after showing it.
    const FireBuffer before = state->fire;
    frame();
    for (int i = 0; i < 147 * 320; ++i) ASSERT_EQ(pc->vga.frame_buffer[25 * 320 + i], before.bytes[i]);
  }
}
