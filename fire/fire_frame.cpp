#include <cstring>

#include "fire.h"

using namespace fire_geometry;

namespace {
// The quarter of a heat value; each term is quartered before the terms are
// added, so four bytes of 3 add up to 0.
inline int quarter(uint8_t v) { return v >> 2; }

// The buffer ends at row 149, but outputs on rows 148 and 149 name rows 150
// and 151 (their lower terms, and the right term of (148, 319)). Those two
// rows stand in as zero bytes. Row 149 is rewritten by the seed step anyway,
// so only row 148 sees them.
inline uint8_t byte_or_zero(const FireBuffer& fire, int position) {
  return position < FireBuffer::size ? fire.bytes[position] : 0;
}
}  // namespace

void fire_update(FireBuffer& fire, uint8_t* frame_buffer) {
  // The copy first: the screen shows the buffer as the previous frame left it.
  std::memcpy(frame_buffer + band_offset, fire.bytes.data(), band_bytes);

  // The filter, in place, as a running window over the row below. The output
  // at p reads p + 319, p + 320, p + 321 and p + 640, all at or after p, so
  // no read sees a value this pass has written.
  constexpr int width = FireBuffer::columns;
  for (int row = 0; row < FireBuffer::rows; ++row) {
    int left = 0;    // quarter of (row + 1, column - 1)
    int centre = 0;  // quarter of (row + 1, column)
    for (int column = 0; column < width; ++column) {
      const int p = row * width + column;
      // (row + 1, column + 1), next in row-major order: for column 319 it is
      // (row + 2, 0), which is what the right term of that column is.
      const int right = quarter(byte_or_zero(fire, p + width + 1));
      const int lower = quarter(byte_or_zero(fire, p + 2 * width));
      int sum = left + centre + right + lower;
      // The cooling test compares the sum as a signed byte against 1: 2..127
      // cool by one, while 128..252 count as negative and stay as they are.
      if (sum >= 2 && sum <= 127) --sum;
      fire.bytes[p] = static_cast<uint8_t>(sum);
      left = centre;
      centre = right;
    }
  }
}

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
