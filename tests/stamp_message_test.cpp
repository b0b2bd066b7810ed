#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "fire/fire.h"
#include "tests/support/core.h"

namespace {
// Buffer columns covered by the drawn cells of message m.
std::set<int> drawn_cells(int m) {
  const char* text = messages[m];
  const int shift = text[0] == '@' ? -16 : 0;
  std::set<int> columns;
  for (int i = 0; i < 8; ++i)
    if (text[i] != '@' && text[i] != ' ')
      for (int x = 0; x < 32; ++x) columns.insert(shift + 32 + 32 * i + x);
  return columns;
}

// Stamps message m into a buffer filled with `background` and returns it.
FireBuffer stamped(int m, uint8_t background) {
  IntroState s;
  s.fire.bytes.fill(background);
  s.msg_index = static_cast<int16_t>(m - 1);
  s.msg_timer = 0;
  stamp_message(s);
  return s.fire;
}
}  // namespace

TEST(StampMessage, StampsInCalls51_101_151AndCyclesThroughTheFive) {
  IntroState s;
  std::vector<int> stamp_calls;
  std::vector<int> stamped_index;
  for (int call = 1; call <= 651; ++call) {
    const int16_t index_before = s.msg_index;
    stamp_message(s);
    if (s.msg_index != index_before) {
      stamp_calls.push_back(call);
      stamped_index.push_back(s.msg_index);
      EXPECT_EQ(s.msg_timer, 49);
    }
    ASSERT_GE(s.msg_index, -1);
    ASSERT_LE(s.msg_index, 4);
  }
  ASSERT_EQ(stamp_calls.size(), 13u);  // calls 51, 101, ..., 651
  for (size_t m = 0; m < stamp_calls.size(); ++m) {
    EXPECT_EQ(stamp_calls[m], 50 * static_cast<int>(m + 1) + 1);
    EXPECT_EQ(stamped_index[m], static_cast<int>(m % 5));
  }
}

TEST(StampMessage, FirstFiftyCallsOnlyCountDown) {
  IntroState s;
  for (int call = 1; call <= 50; ++call) {
    EXPECT_EQ(s.msg_timer, 51 - call);
    stamp_message(s);
  }
  for (uint8_t b : s.fire.bytes) ASSERT_EQ(b, 0);
  EXPECT_EQ(s.msg_timer, 0);
  EXPECT_EQ(s.msg_index, -1);
}

TEST(StampMessage, WritesRowPlusFiftyOnlyInsideTheDrawnCells) {
  for (int m = 0; m < 5; ++m) {
    for (uint8_t background : {uint8_t{0}, uint8_t{255}}) {
      const FireBuffer fire = stamped(m, background);
      const std::set<int> cells = drawn_cells(m);
      int written = 0;
      for (int row = 0; row < 150; ++row) {
        for (int column = 0; column < 320; ++column) {
          const uint8_t v = fire.at(row, column);
          if (v == background) continue;
          ++written;
          ASSERT_EQ(v, row + 50) << "message " << m << " row " << row << " column " << column;
          ASSERT_GE(row, 46);
          ASSERT_LE(row, 141);
          ASSERT_TRUE(cells.count(column)) << "message " << m << " column " << column;
        }
      }
      EXPECT_GT(written, 0) << "message " << m;
    }
  }
}

// Where every drawn character of every message lands: the left column of
// its 32-column cell, counted by hand from the texts (column 32 for the
// first character, 32 more for each after it, 16 fewer for a message that
// starts with "@"). The whole buffer must be those glyphs and nothing else.
TEST(StampMessage, EveryCharacterLandsOnItsOwnCellAndNowhereElse) {
  struct Placed {
    char c;
    int left;
  };
  const std::vector<std::vector<Placed>> placements = {
      {{'z', 48}, {'O', 80}},                                                   // "@zO     "
      {{'P', 192}, {'H', 224}, {'U', 256}},                                     // "     PHU"
      {{'R', 80}, {'i', 112}, {'N', 144}, {'X', 176}},                          // "@ RiNX  "
      {{'c', 128}, {'a', 160}, {'n', 192}},                                     // "   can  "
      {{'c', 32}, {'r', 64}, {'a', 96}, {'c', 128}, {'k', 160}, {'.', 224}, {'.', 256}},  // "crack .."
  };
  for (int m = 0; m < 5; ++m) {
    FireBuffer expected{};
    // Each glyph dot (j, k) of the ROM font is a 4 x 12 block from buffer
    // row 46, each byte its row + 50.
    for (const Placed& p : placements[m])
      for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
          if (rom_font_8x8[8 * p.c + k] & (0x80 >> j))
            for (int y = 46 + 12 * k; y < 58 + 12 * k; ++y)
              for (int x = p.left + 4 * j; x < p.left + 4 * j + 4; ++x) expected.at(y, x) = static_cast<uint8_t>(y + 50);
    const FireBuffer fire = stamped(m, 0);
    for (int row = 0; row < 150; ++row)
      for (int column = 0; column < 320; ++column)
        ASSERT_EQ(fire.at(row, column), expected.at(row, column))
            << "message " << m << " row " << row << " column " << column;
  }
}

TEST(StampMessage, AtSignShiftsTheMessageSixteenColumnsLeft) {
  // Message 0, "@zO     ": 'z' in columns 48..79 and 'O' in 80..111.
  const FireBuffer fire = stamped(0, 0);
  int lowest = 320, highest = -1;
  for (int row = 46; row <= 141; ++row)
    for (int column = 0; column < 320; ++column)
      if (fire.at(row, column)) {
        lowest = std::min(lowest, column);
        highest = std::max(highest, column);
      }
  EXPECT_GE(lowest, 48);
  EXPECT_LE(highest, 111);
  // Message 4 leaves the cell of its space (columns 192..223) alone.
  const FireBuffer crack = stamped(4, 7);
  for (int row = 0; row < 150; ++row)
    for (int column = 192; column < 224; ++column) ASSERT_EQ(crack.at(row, column), 7);
}
