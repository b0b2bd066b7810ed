// The window in the CRT look on a virtual X server: through a GL context
// of its own (Mesa's llvmpipe, as FIREINTRO_PRESENT=texture asks) and on
// the CPU into its surface, it shows the picture the CPU path draws of the
// end screen, at the size the window has; without OpenGL ES 3 it says so
// in one line and draws on the CPU, never a black window.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "intro/intro.h"
#include "look/paint.h"
#include "pc/scanout.h"
#include "tests/support/files.h"
#include "tests/support/window.h"

using namespace std::chrono_literals;

namespace {
// The end screen as the window scans it out, with the cursor shown and hidden.
std::vector<std::vector<uint32_t>> end_screen_pictures() {
  auto pc = std::make_unique<Pc>();
  push_key(pc->keyboard, key_word::enter);
  push_key(pc->keyboard, key_word::enter);
  run_intro(*pc);
  std::vector<std::vector<uint32_t>> pictures;
  for (const uint64_t frame : {0, 16}) {
    pictures.emplace_back(static_cast<size_t>(vga::text_width) * vga::text_height);
    scan_out_text(pc->vga, pictures.back().data(), frame, true);
  }
  return pictures;
}

struct Agreement {
  double psnr = 0;
  int worst = 255;
};

// The window's pixels against the CPU path's look of a picture at the
// window's size.
Agreement agreement(XImage* image, int width, int height, const std::vector<uint32_t>& picture, Look look) {
  std::vector<uint32_t> expected(static_cast<size_t>(width) * height);
  LookPainter painter;
  painter.look = look;
  paint_look(painter, picture.data(), vga::text_width, vga::text_height, {expected.data(), width, height, width});
  double squares = 0;
  Agreement a;
  a.worst = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long shown = XGetPixel(image, x, y);
      const uint32_t want = expected[static_cast<size_t>(y) * width + x];
      for (int shift = 0; shift <= 16; shift += 8) {
        const int d = int((shown >> shift) & 0xFF) - int((want >> shift) & 0xFF);
        squares += d * d;
        a.worst = std::max(a.worst, std::abs(d));
      }
    }
  const double mean = squares / (3.0 * width * height);
  a.psnr = mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
  return a;
}

class LookWindowTest : public WindowTest {
 protected:
  // The best agreement with either end-screen picture the window reaches
  // within a few seconds at width x height (the window put there first).
  Agreement shown_end_screen(Window window, int width, int height, Look look, bool exact) {
    static const std::vector<std::vector<uint32_t>> pictures = end_screen_pictures();
    XMoveResizeWindow(display, window, 0, 0, width, height);
    XFlush(display);
    Agreement best;
    wait_for(
        [&] {
          XWindowAttributes a;
          XGetWindowAttributes(display, window, &a);
          if (a.width != width || a.height != height || a.map_state != IsViewable) return false;
          XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
          if (!image) return false;
          for (const auto& picture : pictures) {
            const Agreement now = agreement(image, width, height, picture, look);
            if (now.psnr > best.psnr) best = now;
          }
          XDestroyImage(image);
          return exact ? best.worst == 0 : best.psnr >= 40;
        },
        8s);
    return best;
  }

  // Starts a run in `look`, ends the fire and the zoom, and waits for the
  // end screen in the window.
  Window run_to_end_screen(const std::string& look, ProgramSetup setup) {
    start({"--look", look}, setup);
    const Window window = find_window();
    if (!window) return 0;
    std::this_thread::sleep_for(500ms);
    focus(window);
    press(XK_space);
    press(XK_space);
    std::this_thread::sleep_for(1500ms);  // the zoom: 60 frames at 70 a second, and a little more
    return window;
  }
};
}  // namespace

TEST_F(LookWindowTest, TheGlAndTheCpuWayShowTheCpuPathsPictureAtAnySize) {
  for (const char* way : {"texture", "surface"}) {
    const bool gl = std::string(way) == "texture";
    const std::string messages = scratch / (std::string(way) + ".txt");
    for (const auto& [look, kind] : {std::pair{"crt", Look::crt}, std::pair{"crt-flat", Look::crt_flat}}) {
      const Window window = run_to_end_screen(look, {.set = {{"FIREINTRO_PRESENT", way}}, .errors_to = messages});
      ASSERT_NE(window, 0u) << way;
      for (const auto& [width, height] : {std::pair{960, 720}, std::pair{1001, 751}, std::pair{333, 555}}) {
        const Agreement a = shown_end_screen(window, width, height, kind, !gl);
        // The GL way within the shader's float rounding; the CPU way exactly.
        if (gl) {
          EXPECT_GE(a.psnr, 40) << way << " " << look << " " << width << "x" << height;
          EXPECT_LE(a.worst, 2) << way << " " << look << " " << width << "x" << height;
        } else {
          EXPECT_EQ(a.worst, 0) << way << " " << look << " " << width << "x" << height;
        }
      }
      press(XK_a);
      EXPECT_EQ(program.exit_code_within(3000ms), 0) << way;
      // The GL context was had (llvmpipe draws it): no line about the CPU.
      EXPECT_EQ(read_file(messages).find("drawn on the CPU"), std::string::npos) << read_file(messages);
    }
  }
}

// The plain look's default scaling, sharp: on the window's surface the
// saved pictures' own scaler at the window's size, exactly; through the
// renderer (whole multiples, then the GL driver's bilinear) within the
// rounding of the driver's weights.
TEST_F(LookWindowTest, TheSharpScalingIsTheSavedPicturesOwnAtTheWindowsSize) {
  for (const char* way : {"surface", "texture"}) {
    const bool exact = std::string(way) == "surface";
    const Window window = run_to_end_screen("plain", {.set = {{"FIREINTRO_PRESENT", way}}});
    ASSERT_NE(window, 0u) << way;
    for (const auto& [width, height] : {std::pair{960, 720}, std::pair{1001, 751}}) {
      const Agreement a = shown_end_screen(window, width, height, Look::plain, exact);
      if (exact)
        EXPECT_EQ(a.worst, 0) << way << " " << width << "x" << height;
      else
        EXPECT_GE(a.psnr, 35) << way << " " << width << "x" << height;
    }
    press(XK_a);
    EXPECT_EQ(program.exit_code_within(3000ms), 0) << way;
  }
}

TEST_F(LookWindowTest, WithoutOpenGlEs3ItSaysSoInOneLineAndDrawsOnTheCpu) {
  const std::string messages = scratch / "messages.txt";
  // Mesa offering OpenGL ES 2 at most: the context asked for cannot be made.
  const Window window = run_to_end_screen(
      "crt", {.set = {{"FIREINTRO_PRESENT", "texture"}, {"MESA_GLES_VERSION_OVERRIDE", "2.0"}}, .errors_to = messages});
  ASSERT_NE(window, 0u);
  const Agreement a = shown_end_screen(window, 960, 720, Look::crt, true);
  EXPECT_EQ(a.worst, 0) << "the CPU's picture, not a black window";
  press(XK_a);
  EXPECT_EQ(program.exit_code_within(3000ms), 0);
  const std::string text = read_file(messages);
  EXPECT_EQ(text.rfind("fireintro: the crt look is drawn on the CPU: no OpenGL ES 3 context\n", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}
