// The monitor's look on the CPU: the CRT formula at pixels worked by hand,
// and the scalings' geometry (sharp pixels equally wide, integer scales
// exact multiples).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "look/crt.h"
#include "look/look.h"
#include "look/paint.h"
#include "look/picture_4x3.h"
#include "pc/simd_path.h"

namespace {
constexpr int picture_width = 320, picture_height = 200;

std::vector<uint32_t> filled(uint32_t colour) {
  return std::vector<uint32_t>(static_cast<size_t>(picture_width) * picture_height, colour);
}

CrtSource prepared(const std::vector<uint32_t>& picture) {
  CrtSource s;
  prepare_crt_source(s, picture.data(), picture_width, picture_height);
  return s;
}

// The hand-worked values: a grey of 128 is light (128/255)^2.4 = 0.1912527;
// its glow (a blur of an even picture is the picture) kept in 8 bits is
// 49/255. A beam of light c has half-width w = 0.55 + 0.25c scan lines and
// gives c(1 - d²/w²)² at d lines from its centre; the sum is lit 1.4 times
// and passed by the grille (the column's own primary whole, the others
// times 0.75); the glow adds 0.12 of itself.
constexpr float tolerance = 2e-5f;
}  // namespace

TEST(CrtFormula, AScanLineIsBrightAtItsCentreAndDarkInTheGap) {
  const CrtSource grey = prepared(filled(0x808080));
  // 1200 rows: three to a scan line, so row 601 sits on line 200's centre,
  // where the line beyond (a whole line away) adds nothing.
  const Light centre = crt_light(grey, 0, 601, 320, 1200, false);
  EXPECT_NEAR(centre.r, 0.2908126f, tolerance);  // 1.4c + 0.12g, column 0 passes red
  EXPECT_NEAR(centre.g, 0.2238741f, tolerance);  // 1.4c * 0.75 + 0.12g
  EXPECT_NEAR(centre.b, 0.2238741f, tolerance);
  // 600 rows: row 301 falls on the gap between lines 200 and 201, half a
  // line from each.
  const Light gap = crt_light(grey, 0, 301, 320, 600, false);
  EXPECT_NEAR(gap.r, 0.0714042f, tolerance);
  EXPECT_NEAR(gap.g, 0.0593179f, tolerance);
  // Column 1 passes green whole.
  const Light next = crt_light(grey, 1, 301, 320, 600, false);
  EXPECT_NEAR(next.r, 0.0593179f, tolerance);
  EXPECT_NEAR(next.g, 0.0714042f, tolerance);
  EXPECT_NEAR(next.b, 0.0593179f, tolerance);
}

TEST(CrtFormula, ABrighterBeamIsWiderAndFillsMoreOfTheGap) {
  const CrtSource white = prepared(filled(0xFFFFFF));
  // w = 0.8: each line gives (1 - 0.25/0.64)² = 0.3713379 at the gap.
  const Light gap = crt_light(white, 0, 301, 320, 600, false);
  EXPECT_NEAR(gap.g, 0.8998096f, tolerance);  // 1.4 * 0.7426758 * 0.75 + 0.12
  EXPECT_EQ(gap.r, 1.0f);                     // 1.04 + 0.12, clipped
  // Against its centre the white gap keeps far more than the grey one.
  const CrtSource grey = prepared(filled(0x808080));
  const float grey_ratio = crt_light(grey, 1, 301, 320, 600, false).g / crt_light(grey, 1, 601, 320, 1200, false).g;
  EXPECT_LT(grey_ratio, 0.25f);
}

TEST(CrtFormula, TheGlowSpreadsThreePixelsAroundAWhitePixel) {
  std::vector<uint32_t> picture = filled(0);
  picture[100 * picture_width + 160] = 0xFFFFFF;
  const CrtSource dot = prepared(picture);
  // 320x400: one screen column a picture column, one row a scan line. Row
  // 200 is line 200 (picture row 100), its glow read a quarter from row 99
  // and three quarters from row 100. At column 161 the beam is black (the
  // sharp step across leaves nothing of the white pixel at the next
  // pixel's centre); the glow there is 15·15/4096 and 15·20/4096 of white,
  // 14/255 and 19/255 in 8 bits: 0.12 (14/4 + 19·3/4)/255.
  const Light beside = crt_light(dot, 161, 200, 320, 400, false);
  EXPECT_NEAR(beside.r, 0.0083529f, tolerance);
  EXPECT_NEAR(beside.g, 0.0083529f, tolerance);
  EXPECT_NEAR(beside.b, 0.0083529f, tolerance);
  // Four pixels away the blur's taps have ended.
  const Light far = crt_light(dot, 164, 200, 320, 400, false);
  EXPECT_EQ(far.r, 0.0f);
  EXPECT_EQ(far.g, 0.0f);
  // Sent to the display with gamma 2.2: 255 · l^(1/2.2).
  EXPECT_EQ(crt_encode(0.0083529f), 29);
  EXPECT_EQ(crt_encode(0.5f), 186);
  EXPECT_EQ(crt_encode(0.0f), 0);
  EXPECT_EQ(crt_encode(1.0f), 255);
}

TEST(CrtFormula, TheCurvedTubeIsBlackInItsCornersAndUnmovedAtItsCentre) {
  const CrtSource grey = prepared(filled(0x808080));
  const Light corner = crt_light(grey, 0, 0, 1440, 1080, true);
  EXPECT_EQ(corner.r + corner.g + corner.b, 0.0f);
  // The middle of an odd-sized rectangle is the tube's centre, which the
  // bulge leaves where it is.
  const Light curved = crt_light(grey, 720, 540, 1441, 1081, true);
  const Light flat = crt_light(grey, 720, 540, 1441, 1081, false);
  EXPECT_EQ(curved.r, flat.r);
  EXPECT_EQ(curved.g, flat.g);
}

// The fast path against the per-pixel reference, on noise (every pixel
// unlike its neighbours), for both tubes, on every SIMD path this CPU runs:
// the paths give the same pixels, and those within one step of the
// reference's (the order of a few float sums differs).
// The 320x200 picture is drawn on two scan lines a row, the 720x400 end
// screen on one. The third picture has black bands as the fire screen has
// (its top and bottom, and a few rows near the middle, which the glow
// reaches from either side), whose rows the fast path fills black.
TEST(CrtFormula, TheRowsAtATimePathGivesTheReferencesPixelsOnEverySimdPath) {
  for (const auto& [pw, ph, banded] : {std::tuple{picture_width, picture_height, false}, std::tuple{720, 400, false},
                                       std::tuple{picture_width, picture_height, true}}) {
    std::vector<uint32_t> picture(static_cast<size_t>(pw) * ph);
    for (size_t i = 0; i < picture.size(); ++i) {
      const size_t row = i / static_cast<size_t>(pw);
      const bool black = banded && (row < 25 || row >= 172 || (row >= 90 && row < 100));
      picture[i] = black ? 0 : static_cast<uint32_t>((i * 2654435761u) >> 8) & 0xFFFFFF;
    }
    CrtSource s;
    prepare_crt_source(s, picture.data(), pw, ph);
    for (const bool curved : {false, true})
      for (const auto& [w, h] : {std::pair{1440, 1080}, std::pair{1001, 751}, std::pair{320, 200}}) {
        std::vector<uint32_t> reference(static_cast<size_t>(w) * h);
        const PictureRect rect = letterbox_rect(w, h);
        draw_crt_reference(s, curved, rect, {reference.data(), w, h, w});
        std::vector<uint32_t> first;
        for (const SimdPath path : all_simd_paths) {
          if (!simd_path_supported(path)) continue;
          std::vector<uint32_t> fast(reference.size());
          draw_crt(s, curved, rect, {fast.data(), w, h, w}, path);
          int worst = 0;
          for (size_t i = 0; i < fast.size(); ++i)
            for (int shift = 0; shift <= 16; shift += 8)
              worst = std::max(worst, std::abs(int((fast[i] >> shift) & 0xFF) - int((reference[i] >> shift) & 0xFF)));
          EXPECT_LE(worst, 1) << pw << "x" << ph << " at " << w << "x" << h << (curved ? " curved " : " flat ")
                              << simd_path_name(path);
          if (first.empty()) first = fast;
          EXPECT_EQ(fast, first) << w << "x" << h << (curved ? " curved " : " flat ") << simd_path_name(path);
        }
      }
  }
}

namespace {
struct WindowSize {
  int width, height;
};

// Each picture column's width on the screen: the light it puts into one
// row, in screen pixels, with every third column white so that no two
// meet; and the pixels each lights only in part.
struct Widths {
  std::vector<double> width;
  int most_partial = 0;
};
Widths column_widths(Scaling scaling, WindowSize size) {
  std::vector<uint32_t> picture = filled(0);
  for (int y = 0; y < picture_height; ++y)
    for (int x = 0; x < picture_width; x += 3) picture[static_cast<size_t>(y) * picture_width + x] = 0xFFFFFF;
  std::vector<uint32_t> window(static_cast<size_t>(size.width) * size.height);
  LookPainter painter;
  painter.scaling = scaling;
  paint_look(painter, picture.data(), picture_width, picture_height, {window.data(), size.width, size.height, size.width});
  const PictureRect r = picture_rect(scaling, picture_width, picture_height, size.width, size.height);
  const uint32_t* row = window.data() + static_cast<size_t>(r.y + r.height / 2) * size.width + r.x;
  Widths w;
  // Each lit run is one white column (between, two black ones).
  for (int x = 0; x < r.width;) {
    if ((row[x] & 0xFF) == 0) {
      ++x;
      continue;
    }
    double light = 0;
    int partial = 0;
    for (; x < r.width && (row[x] & 0xFF) != 0; ++x) {
      light += (row[x] & 0xFF) / 255.0;
      partial += (row[x] & 0xFF) != 255;
    }
    w.width.push_back(light);
    w.most_partial = std::max(w.most_partial, partial);
  }
  return w;
}
}  // namespace

TEST(SharpScaling, EveryPictureColumnIsAsWideAsEveryOtherWithinAScreenPixel) {
  for (const WindowSize size : {WindowSize{1920, 1080}, WindowSize{1366, 768}, WindowSize{1280, 1024}}) {
    const Widths sharp = column_widths(Scaling::sharp, size);
    const double ideal = letterbox_rect(size.width, size.height).width / double(picture_width);
    ASSERT_EQ(sharp.width.size(), size_t{(picture_width + 2) / 3}) << size.width << "x" << size.height;
    const auto [least, most] = std::minmax_element(sharp.width.begin(), sharp.width.end());
    EXPECT_LE(*most - *least, 1.0) << size.width << "x" << size.height;
    // Each as wide as the ideal share, to a fraction of a pixel, with its
    // edges each blurred over a step of the whole multiple (at most two
    // pixels in part).
    EXPECT_NEAR(*least, ideal, 0.1) << size.width << "x" << size.height;
    EXPECT_NEAR(*most, ideal, 0.1) << size.width << "x" << size.height;
    EXPECT_LE(sharp.most_partial, 4) << size.width << "x" << size.height;
    // Nearest pixels are whole: at 1920x1080 they come 4 and 5 pixels wide,
    // never the 4.5 of the ideal.
    if (size.width == 1920) {
      const Widths nearest = column_widths(Scaling::nearest, size);
      const auto [a, b] = std::minmax_element(nearest.width.begin(), nearest.width.end());
      EXPECT_EQ(*a, 4.0);
      EXPECT_EQ(*b, 5.0);
    }
  }
}

TEST(IntegerScaling, TheLargestWholeMultipleNearFourToThreeWithBlackAround) {
  // Worked by hand: 5x6 (1600x1200) is the only shape within 1% of 4:3 up
  // to 10x12; at 1920x1200 it fits, at 1920x1080 nothing within 1% does and
  // 4x5 (1280x1000, 4% off) is the nearest.
  const PictureRect a = integer_rect(320, 200, 1920, 1200);
  EXPECT_EQ(a.x, 160);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.width, 1600);
  EXPECT_EQ(a.height, 1200);
  const PictureRect b = integer_rect(320, 200, 1920, 1080);
  EXPECT_EQ(b.width, 1280);
  EXPECT_EQ(b.height, 1000);
  EXPECT_EQ(b.x, 320);
  EXPECT_EQ(b.y, 40);
  // A window smaller than the picture gets the 4:3 rectangle.
  const PictureRect small = integer_rect(320, 200, 300, 200);
  EXPECT_EQ(small.width, 266);

  // Its pixels are exact copies: picture pixel (x, y) fills a 5x6 block.
  std::vector<uint32_t> picture(static_cast<size_t>(picture_width) * picture_height);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint32_t>(i * 40503u) & 0xFFFFFF;
  std::vector<uint32_t> window(static_cast<size_t>(1920) * 1200, 0x123456);
  LookPainter painter;
  painter.scaling = Scaling::integer;
  paint_look(painter, picture.data(), picture_width, picture_height, {window.data(), 1920, 1200, 1920});
  long wrong = 0;
  for (int y = 0; y < 1200; ++y)
    for (int x = 0; x < 1920; ++x) {
      const bool inside = x >= 160 && x < 1760;
      const uint32_t expected = inside ? picture[static_cast<size_t>(y / 6) * picture_width + (x - 160) / 5] : 0;
      wrong += window[static_cast<size_t>(y) * 1920 + x] != expected;
    }
  EXPECT_EQ(wrong, 0);
}

// The plain look is what saved pictures and recordings always held: the
// 4:3 presentation's reference, byte for byte, smooth by default and
// nearest with --scale nearest; integer scaling is whole multiples with
// black around in the same frame.
TEST(PlainLook, SavedPicturesAreThePresentationsReferenceByteForByte) {
  for (const auto& [width, height] : {std::pair{320, 200}, std::pair{720, 400}}) {
    std::vector<uint32_t> picture(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint32_t>(i * 2246822519u) & 0xFFFFFF;
    for (const Scaling scaling : {Scaling::sharp, Scaling::nearest}) {
      std::vector<uint8_t> painted(1440 * 1080 * 3), reference(painted.size());
      LookPainter painter;
      painter.scaling = scaling;
      paint_look_rgb(painter, picture.data(), width, height, painted.data(), 1440, 1080);
      present_4x3_reference(picture.data(), width, height, reference.data(), 1440, 1080, scaling == Scaling::sharp);
      EXPECT_EQ(painted, reference) << width << "x" << height << " " << scaling_name(scaling);
    }
  }
}
