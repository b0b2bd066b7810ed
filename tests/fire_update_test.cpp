/*
 * Checks fire_update against tables worked by hand and against a plain reference filter. The
 * fixture holds one fire buffer and one screen; a test fills the buffer, calls update(), which
 * rewrites it in place and copies it to the screen, then reads the result back. The tables pin the
 * edge columns, the cooling limits and which neighbours are read, while random buffers are
 * compared with the reference and with a snapshot taken before the call.
 */
#include <gtest/gtest.h>

#include <random>

#include "fire/fire.h"
#include "tests/support/core.h"

namespace {
// The filter written plainly, from a copy of the buffer, each output from its
// four terms; rows 150 and 151 read as zero.
FireBuffer filtered_from_copy(const FireBuffer& before) {
  // Dividing by four before adding keeps the largest sum at 4 * 63 = 252, so it fits a byte.
  auto at = [&](int position) { return position < FireBuffer::size ? before.bytes[position] >> 2 : 0; };
  FireBuffer after;
  for (int p = 0; p < FireBuffer::size; ++p) {
    const int column = p % FireBuffer::columns;
    // From column 319, p + 321 wraps to column 0 two rows down, not one. All four offsets point
    // forward, so a pass in rising order can work in place without reading its own output.
    int sum = at(p + 321) + at(p + 640);
    if (column >= 1) sum += at(p + 320);
    if (column >= 2) sum += at(p + 319);
    // The sum is judged as a signed byte: 2 to 127 lose one, while 128 to 252 turn negative and
    // stay, as do 0 and 1.
    if (static_cast<int8_t>(static_cast<uint8_t>(sum)) > 1) sum -= 1;
    after.bytes[p] = static_cast<uint8_t>(sum);
  }
  return after;
}

struct FireUpdate : ::testing::Test {
  std::unique_ptr<FireBuffer> fire = std::make_unique<FireBuffer>();
  std::vector<uint8_t> screen = std::vector<uint8_t>(vga::frame_buffer_size, 0);
  void update() { fire_update(best_simd_path(), *fire, screen.data()); }
};
}  // namespace

// Column 0 adds two terms, column 1 three and the rest four. For 200 a term is 50: 100 cools to
// 99, but 150 and 200 are negative as signed bytes and stay.
struct UniformCase {
  uint8_t value;
  uint8_t column0, column1, rest;
};

class FireUpdateUniform : public FireUpdate, public ::testing::WithParamInterface<UniformCase> {};

TEST_P(FireUpdateUniform, GivesTheColumnRulesOnRowsAboveTheBottom) {
  const UniformCase c = GetParam();
  fire->bytes.fill(c.value);
  update();
  // Row 147 is the last whose terms all lie within row 149; row 148 would already read zeros from
  // row 150.
  for (int row = 0; row <= 147; ++row) {
    ASSERT_EQ(fire->at(row, 0), c.column0) << "row " << row;
    ASSERT_EQ(fire->at(row, 1), c.column1) << "row " << row;
    for (int column = 2; column < FireBuffer::columns; ++column)
      ASSERT_EQ(fire->at(row, column), c.rest) << "row " << row << " column " << column;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FireUpdateUniform,
                         ::testing::Values(UniformCase{0, 0, 0, 0}, UniformCase{200, 99, 150, 200},
                                           UniformCase{255, 125, 189, 252}, UniformCase{128, 63, 95, 128},
                                           UniformCase{127, 61, 92, 123}, UniformCase{8, 3, 5, 7},
                                           UniformCase{3, 0, 0, 0}));

TEST_F(FireUpdate, CoolsOnlySumsFromTwoTo127) {
  // The four terms of (50, 2): left (51, 1), centre (51, 2), right (51, 3),
  // lower (52, 2). Each byte is 4q + 3, so the dropped remainders show too.
  struct Bound {
    int left, centre, right, lower;
    int stored;
  };
  const Bound bounds[] = {
      {0, 0, 0, 0, 0},       {0, 0, 0, 1, 1},        {0, 0, 1, 1, 1},       {1, 1, 0, 1, 2},
      {63, 63, 1, 0, 126},   {63, 63, 2, 0, 128},    {63, 63, 63, 63, 252}, {50, 50, 50, 50, 200},
  };
  for (const Bound& b : bounds) {
    // The previous update has rewritten the buffer, so it is cleared for every case.
    fire->bytes.fill(0);
    auto term = [](int quarter) { return static_cast<uint8_t>(quarter ? 4 * quarter + 3 : 0); };
    fire->at(51, 1) = term(b.left);
    fire->at(51, 2) = term(b.centre);
    fire->at(51, 3) = term(b.right);
    fire->at(52, 2) = term(b.lower);
    update();
    EXPECT_EQ(fire->at(50, 2), b.stored) << "sum " << b.left + b.centre + b.right + b.lower;
  }
}

struct DotCase {
  int column;
  std::vector<std::pair<int, int>> lit;  // (row, column) that become 62
};

class FireUpdateSingleDot : public FireUpdate, public ::testing::WithParamInterface<DotCase> {};

// Relies on the fixture's buffer starting at zero. A lone 255 gives 63, cooled to 62, wherever it
// is read.
TEST_P(FireUpdateSingleDot, SpreadsToTheBytesThatReadIt) {
  const DotCase c = GetParam();
  fire->at(100, c.column) = 255;
  update();
  for (int row = 0; row <= 147; ++row) {
    for (int column = 0; column < FireBuffer::columns; ++column) {
      bool lit = false;
      for (auto [r, col] : c.lit) lit |= (r == row && col == column);
      ASSERT_EQ(fire->at(row, column), lit ? 62 : 0) << "row " << row << " column " << column;
    }
  }
}

// A dot in column 0 is skipped by the column rules in row 99, yet (98, 319) reads it through the
// wrap of p + 321.
INSTANTIATE_TEST_SUITE_P(Table, FireUpdateSingleDot,
                         ::testing::Values(DotCase{5, {{99, 4}, {99, 5}, {99, 6}, {98, 5}}},
                                           DotCase{0, {{98, 0}, {98, 319}}},
                                           DotCase{1, {{99, 0}, {99, 1}, {99, 2}, {98, 1}}},
                                           DotCase{319, {{99, 318}, {99, 319}, {98, 319}}}));

TEST_F(FireUpdate, InPlaceEqualsComputingFromACopy) {
  std::mt19937 random(12345);
  for (int trial = 0; trial < 8; ++trial) {
    for (uint8_t& b : fire->bytes) b = static_cast<uint8_t>(random());
    // Terms are now at least 32, so four of them reach 128; columns 0 and 1 add fewer and can
    // still cool.
    if (trial == 1) for (uint8_t& b : fire->bytes) b |= 0x80;  // all hot: no cooling
    if (trial == 2) for (uint8_t& b : fire->bytes) b &= 0x1F;  // all cool
    const FireBuffer expected = filtered_from_copy(*fire);
    update();
    // Row 149 is replaced by the seed step, so only rows 0..148 count.
    for (int p = 0; p < FireBuffer::seed_row * FireBuffer::columns; ++p)
      ASSERT_EQ(fire->bytes[p], expected.bytes[p]) << "trial " << trial << " position " << p;
  }
}

TEST_F(FireUpdate, CopiesTheBufferAsItWasBeforeTheFilter) {
  std::mt19937 random(7);
  for (uint8_t& b : fire->bytes) b = static_cast<uint8_t>(random());
  const FireBuffer before = *fire;
  // A marker fill, so that untouched screen rows can be told from written ones.
  std::fill(screen.begin(), screen.end(), 0xEE);
  update();
  for (int row = 0; row < FireBuffer::shown_rows; ++row)
    for (int column = 0; column < FireBuffer::columns; ++column)
      ASSERT_EQ(screen[(row + 25) * 320 + column], before.at(row, column));
  // Screen rows 0..24 and 172..199 are never written.
  for (int i = 0; i < 25 * 320; ++i) ASSERT_EQ(screen[i], 0xEE);
  for (int i = 172 * 320; i < 64000; ++i) ASSERT_EQ(screen[i], 0xEE);
}
