// random(3) as libadplug's DOSBox and MAME cores draw it for their rhythm
// noise (rand() is random() in glibc). On Linux this is glibc's own, and
// the values below were read off it (glibc 2.36); on Windows it is our
// replacement, which must give them too for a core to sound the same.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>
#ifdef _WIN32
#include "sound/glibc_random.h"
#endif

namespace {
struct Buffer {
  alignas(4) std::array<char, 128> bytes{};
};

std::vector<long> draws(int count) {
  std::vector<long> values;
  for (int i = 0; i < count; ++i) values.push_back(random());
  return values;
}

TEST(GlibcRandom, ASeedGivesGlibcsSequenceAndZeroSeedsAsOne) {
  struct Case {
    unsigned seed;
    int skip;
    std::vector<long> values;
  };
  const Case cases[] = {
      {1, 0, {1804289383, 846930886, 1681692777, 1714636915, 1957747793}},
      {0, 0, {1804289383, 846930886, 1681692777}},
      {7, 0, {1045618677, 1863967299, 1272579899, 461085871}},
      // Past the 31 words' first round, where every word has been drawn anew.
      {123456789, 400, {1996047736, 1801434933}},
  };
  for (const Case& c : cases) {
    Buffer state;
    char* outer = initstate(c.seed, state.bytes.data(), state.bytes.size());
    ASSERT_NE(outer, nullptr);
    draws(c.skip);
    EXPECT_EQ(draws(static_cast<int>(c.values.size())), c.values) << "seed " << c.seed;
    setstate(outer);
  }
}

TEST(GlibcRandom, EachStateGoesOnWhereItWasLeftAndRandIsRandom) {
  Buffer a, b;
  char* outer = initstate(7, a.bytes.data(), a.bytes.size());
  EXPECT_EQ(random(), 1045618677);
  initstate(1, b.bytes.data(), b.bytes.size());
  EXPECT_EQ(random(), 1804289383);
  EXPECT_EQ(setstate(a.bytes.data()), b.bytes.data());  // the one left
  EXPECT_EQ(random(), 1863967299);
  EXPECT_EQ(rand(), 1272579899);
  setstate(b.bytes.data());
  EXPECT_EQ(random(), 846930886);
  setstate(outer);
}
}  // namespace
