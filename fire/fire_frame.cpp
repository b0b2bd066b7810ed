/*
 * Feeds the fire from below: each frame shows and filters the buffer first, then puts fresh heat
 * into it, which therefore reaches the screen one call later at the earliest. place_sparks must
 * run beforehand.
 */
#include "fire/fire.h"

using namespace fire_geometry;

void place_sparks(IntroState& intro, RandState& rand_state) {
  for (Spark& spark : intro.sparks) {
    spark.x = static_cast<int16_t>(rand(rand_state) % spark_positions);
    spark.countdown = static_cast<int16_t>(rand(rand_state) % spark_countdowns);
  }
}

namespace {
void seed_embers(FireBuffer& fire, RandState& rand_state) {
  for (int column = 0; column < FireBuffer::columns; ++column)
    fire.at(FireBuffer::seed_row, column) = (rand(rand_state) & 1) ? hot_ember : cool_ember;
}

void drop_spark_dots(IntroState& intro, RandState& rand_state) {
  for (Spark& spark : intro.sparks) {
    // x is at most 309 and the offset at most 7, so column 316 is the furthest hit; dots may
    // coincide.
    for (int dot = 0; dot < dots_per_spark; ++dot)
      intro.fire.at(FireBuffer::seed_row, spark.x + (rand(rand_state) & 7)) = spark_dot;
    // A countdown of 2 keeps the spark in place for three frames.
    if (spark.countdown > 0) {
      --spark.countdown;
    } else {
      spark.x = static_cast<int16_t>(rand(rand_state) % spark_positions);
      spark.countdown = static_cast<int16_t>(rand(rand_state) % spark_countdowns);
    }
  }
}
}  // namespace

void fire_frame(IntroState& intro, Pc& pc) {
  fire_update(pc.simd, intro.fire, pc.vga.frame_buffer.data());
  seed_embers(intro.fire, pc.rand_state);
  drop_spark_dots(intro, pc.rand_state);
  stamp_message(intro);
}
