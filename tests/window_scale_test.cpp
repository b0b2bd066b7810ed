// The window's own scaler: the fast version gives the reference's pixels for
// both picture sizes and many window sizes, writes nothing outside the rows
// it is given, and the letterbox is the largest centred 4:3 rectangle.
#include <gtest/gtest.h>

#include <vector>

#include "window/scale.h"

namespace {
// A picture whose every pixel differs from every other.
std::vector<uint32_t> numbered_picture(int width, int height) {
  std::vector<uint32_t> picture(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint32_t>(i + 1);
  return picture;
}

constexpr uint32_t untouched = 0xDEADBEEF;

// A window with a few spare pixels at the end of each row, as surfaces have.
struct TestWindow {
  std::vector<uint32_t> pixels;
  WindowPixels view;
  TestWindow(int width, int height) : pixels(static_cast<size_t>(width + 7) * height, untouched) {
    view = {pixels.data(), width, height, width + 7};
  }
};

struct Size {
  int width, height;
};
constexpr Size picture_sizes[] = {{320, 200}, {720, 400}};
// Exact multiples, odd sizes, bars at the sides or above and below, and
// windows smaller than the picture.
constexpr Size window_sizes[] = {{960, 720}, {1440, 1080}, {1000, 750}, {1001, 751}, {641, 479}, {333, 555},
                                 {1023, 401}, {1920, 1080}, {320, 240}, {719, 541}, {100, 75}, {7, 3},
                                 {1, 1}, {2561, 1439}};
}  // namespace

TEST(WindowScale, TheFastVersionEqualsTheReferenceForEveryPictureAndWindowSize) {
  for (const Size picture_size : picture_sizes) {
    const std::vector<uint32_t> picture = numbered_picture(picture_size.width, picture_size.height);
    for (const Size window_size : window_sizes) {
      const PictureRect rect = letterbox_rect(window_size.width, window_size.height);
      TestWindow fast(window_size.width, window_size.height), reference(window_size.width, window_size.height);
      const ScaleMap map = make_scale_map(picture_size.width, picture_size.height, rect);
      scale_picture_rows(map, picture.data(), 0, picture_size.height, fast.view);
      scale_picture_rows_reference(picture_size.width, picture_size.height, rect, picture.data(), 0,
                                   picture_size.height, reference.view);
      ASSERT_EQ(fast.pixels, reference.pixels)
          << picture_size.width << "x" << picture_size.height << " into " << window_size.width << "x"
          << window_size.height;
      // Every pixel of the rectangle came from the picture, none outside it.
      for (int y = 0; y < window_size.height; ++y)
        for (int x = 0; x < window_size.width; ++x) {
          const bool inside = x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
          ASSERT_EQ(fast.pixels[static_cast<size_t>(y) * fast.view.pitch + x] != untouched, inside)
              << window_size.width << "x" << window_size.height << " at " << x << "," << y;
        }
    }
  }
}

TEST(WindowScale, ARunOfRowsChangesOnlyTheWindowRowsTheyCover) {
  const std::vector<uint32_t> picture = numbered_picture(320, 200);
  for (const Size window_size : {Size{960, 720}, Size{1001, 751}, Size{333, 555}}) {
    const PictureRect rect = letterbox_rect(window_size.width, window_size.height);
    const ScaleMap map = make_scale_map(320, 200, rect);
    TestWindow whole(window_size.width, window_size.height), part(window_size.width, window_size.height);
    scale_picture_rows(map, picture.data(), 0, 200, whole.view);
    scale_picture_rows(map, picture.data(), 25, 172, part.view);  // the fire band
    for (int y = 0; y < window_size.height; ++y) {
      const bool covered = y >= rect.y + map.row_start[25] && y < rect.y + map.row_start[172];
      for (int x = rect.x; x < rect.x + rect.width; ++x) {
        const size_t i = static_cast<size_t>(y) * whole.view.pitch + x;
        ASSERT_EQ(part.pixels[i], covered ? whole.pixels[i] : untouched) << x << "," << y;
      }
    }
  }
}

TEST(WindowScale, ThePictureRowsCoverTheRectangleInOrderWithoutGaps) {
  for (const Size window_size : window_sizes) {
    const PictureRect rect = letterbox_rect(window_size.width, window_size.height);
    const ScaleMap map = make_scale_map(720, 400, rect);
    ASSERT_EQ(map.row_start.size(), 401u);
    EXPECT_EQ(map.row_start.front(), 0);
    EXPECT_EQ(map.row_start.back(), rect.height);
    for (int r = 0; r < 400; ++r) EXPECT_LE(map.row_start[r], map.row_start[r + 1]) << r;
  }
}

TEST(WindowScale, TheLetterboxIsTheLargestCentred4x3Rectangle) {
  struct Case {
    int window_width, window_height;
    PictureRect expected;
  };
  const Case cases[] = {
      {960, 720, {0, 0, 960, 720}},     // 4:3 already
      {1000, 400, {233, 0, 533, 400}},  // wide: bars at the sides
      {400, 1000, {0, 350, 400, 300}},  // tall: bars above and below
      {1001, 751, {0, 0, 1001, 750}},   // a row to spare
      {5, 3, {0, 0, 4, 3}},
  };
  for (const Case& c : cases) {
    const PictureRect r = letterbox_rect(c.window_width, c.window_height);
    EXPECT_EQ(r.x, c.expected.x) << c.window_width << "x" << c.window_height;
    EXPECT_EQ(r.y, c.expected.y) << c.window_width << "x" << c.window_height;
    EXPECT_EQ(r.width, c.expected.width) << c.window_width << "x" << c.window_height;
    EXPECT_EQ(r.height, c.expected.height) << c.window_width << "x" << c.window_height;
  }
}

TEST(WindowScale, ClearingOutsideBlackensTheBarsAndLeavesThePicture) {
  TestWindow window(1000, 400);
  const PictureRect rect = letterbox_rect(1000, 400);
  clear_outside(window.view, rect);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 1000; ++x) {
      const bool inside = x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
      ASSERT_EQ(window.pixels[static_cast<size_t>(y) * window.view.pitch + x], inside ? untouched : 0u) << x << "," << y;
    }
}
