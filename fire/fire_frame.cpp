#include "fire/fire.h"

using namespace fire_geometry;

void place_sparks(SharedState& s, RandState& rand_state) {
  for (Spark& spark : s.sparks) {
    spark.x = static_cast<int16_t>(rand(rand_state) % spark_positions);
    spark.countdown = static_cast<int16_t>(rand(rand_state) % spark_countdowns);
  }
}

namespace {
void seed_embers(FireBuffer& fire, RandState& rand_state) {
  for (int column = 0; column < FireBuffer::columns; ++column)
    fire.at(FireBuffer::seed_row, column) = (rand(rand_state) & 1) ? hot_ember : cool_ember;
}

void drop_spark_dots(SharedState& s, RandState& rand_state) {
  for (Spark& spark : s.sparks) {
    for (int dot = 0; dot < dots_per_spark; ++dot)
      s.fire.at(FireBuffer::seed_row, spark.x + (rand(rand_state) & 7)) = spark_dot;
    if (spark.countdown > 0) {
      --spark.countdown;
    } else {
      spark.x = static_cast<int16_t>(rand(rand_state) % spark_positions);
      spark.countdown = static_cast<int16_t>(rand(rand_state) % spark_countdowns);
    }
  }
}
}  // namespace

void fire_frame(SharedState& s, Pc& pc) {
  fire_update(s.fire, pc.vga.frame_buffer.data());
  seed_embers(s.fire, pc.rand_state);
  drop_spark_dots(s, pc.rand_state);
  stamp_message(s);
}
