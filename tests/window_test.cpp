// The window front end as a user meets it, on a virtual X server: the fire
// shows in a 4:3 picture, keys end the fire and the zoom, the end screen
// stays up, and closing the window ends the run with exit code 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "intro/intro.h"
#include "pc/scanout.h"
#include "window/scale.h"
#include "tests/support/stand_in.h"
#include "tests/support/window.h"

using namespace std::chrono_literals;

TEST_F(WindowTest, ShowsTheFireThenTheEndScreenAndQuitsOnAKey) {
  start();
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  // The 4:3 picture: screen row 170 of 200 lies in the hot base of the
  // fire; screen row 10, above the band, stays black.
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  const Colour top = picture_pixel(window, 160, 10, 320, 200);
  EXPECT_EQ(top.r + top.g + top.b, 0);

  focus(window);
  press(XK_space);  // ends the fire
  press(XK_space);  // ends the zoom at once
  ASSERT_TRUE(wait_for([&] { return end_screen_is_up(window); }));
  EXPECT_TRUE(program.runs_on_for(500ms)) << "the end screen stays up until a key";

  press(XK_a);
  EXPECT_EQ(program.exit_code_within(5000ms), 0);
}

TEST_F(WindowTest, ClosingTheWindowDuringTheFireEndsTheRunWithZero) {
  start();
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  close_window(window);
  EXPECT_EQ(program.exit_code_within(3000ms), 0);
}

TEST_F(WindowTest, ModifierKeysAloneDoNotEndTheFire) {
  start();
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  focus(window);
  press(XK_Shift_L);
  press(XK_Control_L);
  press(XK_Caps_Lock);
  press(XK_Caps_Lock);
  // Long enough for a zoom of 129 frames to have reached the end screen.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(fire_is_burning(window));
  EXPECT_FALSE(end_screen_is_up(window));
  close_window(window);
  EXPECT_EQ(program.exit_code_within(3000ms), 0);
}

namespace {
// Reads what SDL's disk audio driver wrote: interleaved 16-bit samples.
std::vector<int16_t> read_samples(const std::string& path) {
  std::vector<int16_t> samples;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return samples;
  int16_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, sizeof(int16_t), 4096, f)) > 0) samples.insert(samples.end(), buffer, buffer + n);
  std::fclose(f);
  return samples;
}
}  // namespace

TEST_F(WindowTest, PlaysTheSongThroughTheAudioDevice) {
  const std::string raw = scratch / "sound.raw";
  start({}, {.set = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}}});
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  std::this_thread::sleep_for(1500ms);
  // A busy machine may have written less by now: give it the time it needs.
  const uintmax_t enough = 2 * 20000 * sizeof(int16_t);
  wait_for([&] { return std::filesystem::exists(raw) && std::filesystem::file_size(raw) > enough; });
  close_window(window);
  EXPECT_EQ(program.exit_code_within(3000ms), 0);
  const std::vector<int16_t> samples = read_samples(raw);
  ASSERT_GT(samples.size(), 2u * 20000) << "about a second of sound or more";
  int loud = 0;
  for (int16_t s : samples) loud += std::abs(s) > 2000;
  EXPECT_GT(loud, 1000);
}

TEST_F(WindowTest, ClosingTheWindowDuringTheZoomOrOnTheEndScreenEndsWithZero) {
  for (const bool on_end_screen : {false, true}) {
    // A slow zoom (5 frames a second) is still under way when the window closes.
    start(on_end_screen ? std::vector<std::string>{} : std::vector<std::string>{"--fps", "5"});
    const Window window = find_window();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
    focus(window);
    press(XK_space);
    if (on_end_screen) {
      press(XK_space);
      ASSERT_TRUE(wait_for([&] { return end_screen_is_up(window); }));
    } else {
      std::this_thread::sleep_for(500ms);
      EXPECT_FALSE(end_screen_is_up(window));
    }
    close_window(window);
    EXPECT_EQ(program.exit_code_within(3000ms), 0) << (on_end_screen ? "end screen" : "zoom");
  }
}

TEST_F(WindowTest, ASignalEndsTheRunWith128PlusIt) {
  start();
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  program.signal(SIGTERM);
  EXPECT_EQ(program.exit_code_within(3000ms), 128 + SIGTERM);
}

TEST_F(WindowTest, AnAudioDeviceThatFailsToOpenLeavesTheRunSilentAndQuiet) {
  // An unknown driver, and the disk driver with nowhere to write.
  const std::string nowhere = scratch / "no-such-dir" / "out.raw";
  for (const auto& [driver, file] : {std::pair{"no-such-driver", ""}, std::pair{"disk", nowhere.c_str()}}) {
    const std::string messages = scratch / (std::string(driver) + ".txt");
    ProgramSetup setup{.set = {{"SDL_AUDIODRIVER", driver}}, .errors_to = messages};
    if (*file) setup.set.push_back({"SDL_DISKAUDIOFILE", file});
    start({}, setup);
    const Window window = find_window();
    ASSERT_NE(window, 0u) << driver;
    ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); })) << driver;
    focus(window);
    press(XK_space);
    press(XK_space);
    ASSERT_TRUE(wait_for([&] { return end_screen_is_up(window); })) << driver;
    press(XK_a);
    EXPECT_EQ(program.exit_code_within(3000ms), 0) << driver;
    ASSERT_TRUE(std::filesystem::exists(messages));
    EXPECT_EQ(read_text(messages), "") << driver << ": no message about the missing sound";
  }
}

// How well it keeps its pace through this is measured in window_timing_test.
TEST_F(WindowTest, ResizedFullScreenOrUnmappedItKeepsThePicture) {
  start();
  handle_the_burning_window_then_stop();
}

TEST_F(WindowTest, AnAudioDeviceThatGoesAwayMidRunLeavesTheIntroRunningSilently) {
  // SDL's disk driver counts as unplugged when a write fails: a file size
  // limit of 200 blocks of 512 bytes ends it after about half a second.
  const std::string raw = scratch / "sound.raw", messages = scratch / "messages.txt";
  start({"--stats"}, {.set = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}},
                      .file_size_limit = 200 * 512,
                      .errors_to = messages});
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  // The device under way (a busy machine may be slower to fill the file),
  // then well past its end.
  wait_for([&] { return std::filesystem::exists(raw) && std::filesystem::file_size(raw) > 100 * 512; });
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(fire_is_burning(window));
  focus(window);
  press(XK_space);
  press(XK_space);
  ASSERT_TRUE(wait_for([&] { return end_screen_is_up(window); }));
  press(XK_a);
  EXPECT_EQ(program.exit_code_within(3000ms), 0);
  struct stat sound {};
  ASSERT_EQ(stat(raw.c_str(), &sound), 0);
  EXPECT_LE(sound.st_size, 200 * 512) << "the device ended at the limit";
  EXPECT_GT(sound.st_size, 100 * 512);
  const std::string text = read_text(messages);
  // The only lines are SDL's own about the disk driver and our figures.
  EXPECT_NE(text.find("fireintro: "), std::string::npos) << text;
  EXPECT_EQ(text.find("rror"), std::string::npos) << text;
}

TEST_F(WindowTest, AStuckEncoderEndsTheRunInOneLineOrOnASignal) {
  if (real_ffmpeg().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* what;
    int signal_number;  // sent while the encoder holds the run up; 0: none
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {{"given up", 0, 1, "ffmpeg took nothing for 5 seconds; it seems stuck\n"},
                                   {"a signal", SIGTERM, 128 + SIGTERM, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // A stand-in for ffmpeg that never reads a frame.
    const std::string path = stand_in_ffmpeg(dir.path, "sleep 1000");
    const std::string messages = dir / "messages.txt", file = dir / "run.mp4";
    start({"--record", file}, {.set = {{"PATH", path}}, .errors_to = messages});
    ASSERT_NE(find_window(), 0u);
    if (c.signal_number) {
      // Past the queue's few seconds of frames, before the stall limit.
      std::this_thread::sleep_for(4s);
      program.signal(c.signal_number);
    }
    EXPECT_EQ(program.exit_code_within(20s), c.exit_code);
    EXPECT_EQ(read_text(messages), c.message.empty() ? "" : "fireintro: cannot write '" + file + "': " + c.message);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
      if (e.path().filename() != "messages.txt" && e.path().filename() != "bin" && e.path().filename() != "pids")
        left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
  }
}

TEST_F(WindowTest, AWindowDestroyedOrADisplayCutOffEndsTheRunInOneLineAtMost) {
  struct Case {
    const char* what;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Destroyed by another program (a window manager's "destroy"): as closed.
      {"destroyed", 0, ""},
      // The client's connection killed (xkill): one line, and nothing left.
      {"connection killed", 1, "fireintro: the connection to the display was lost\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string messages = dir / "messages.txt";
    start({"--record", dir / "run.gif"}, {.errors_to = messages});
    const Window window = find_window();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
    if (c.exit_code == 0)
      XDestroyWindow(display, window);
    else
      XKillClient(display, window);
    XSync(display, False);
    EXPECT_EQ(program.exit_code_within(5000ms), c.exit_code);
    std::string text = read_text(messages);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
      if (e.path().filename() != "messages.txt") left.push_back(e.path().filename().string());
    if (c.exit_code == 0) {
      // Closed before the end: the recording holds the run up to the close,
      // a complete file, and says so.
      EXPECT_EQ(text, "fireintro: window closed before the end; '" + (dir / "run.gif").string() +
                          "' holds the run up to then\n");
      EXPECT_EQ(left, std::vector<std::string>{"run.gif"});
      const Ran probe = run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                     "stream=codec_name,nb_read_frames", "-of", "csv=p=0", dir / "run.gif"});
      EXPECT_EQ(probe.status, 0);
      EXPECT_EQ(probe.output.rfind("gif,", 0), 0u) << probe.output;
      EXPECT_GT(std::atoi(probe.output.c_str() + 4), 0) << probe.output;
    } else {
      EXPECT_EQ(text, c.message);
      EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
    }
  }
}

namespace {
// The end screen as the window scans it out, with the cursor shown and hidden.
std::vector<std::vector<uint32_t>> end_screen_pictures() {
  auto pc = std::make_unique<Pc>();
  push_key(pc->keyboard, 0x1C0D);
  push_key(pc->keyboard, 0x1C0D);
  run_intro(*pc);
  std::vector<std::vector<uint32_t>> pictures;
  for (const uint64_t frame : {0, 16}) {
    pictures.emplace_back(static_cast<size_t>(vga::text_width) * vga::text_height);
    scan_out_text(pc->vga, pictures.back().data(), frame, true);
  }
  return pictures;
}

// How far a window's pixels are from the reference scaling of a picture:
// pixels that differ, and of those, pixels that match neither picture pixel
// beside a boundary that the pixel's centre falls exactly on. There both
// are equally near, and a GL driver's rounding takes either.
struct Difference {
  long pixels = 0;
  long beyond_ties = 0;
};

Difference difference(XImage* image, int width, int height, const std::vector<uint32_t>& picture) {
  std::vector<uint32_t> expected(static_cast<size_t>(width) * height, 0x123456);
  const WindowPixels target{expected.data(), width, height, width};
  const PictureRect rect = letterbox_rect(width, height);
  clear_outside(target, rect);
  scale_picture_rows_reference(vga::text_width, vga::text_height, rect, picture.data(), 0, vga::text_height, target);
  // The picture pixel under a window pixel's centre, and whether that
  // centre lies on the boundary with the one before.
  const auto source = [](int i, int span, int picture_span, bool& tie) {
    const long n = (2L * i + 1) * picture_span, d = 2L * span;
    tie = n % d == 0 && n > 0;
    return static_cast<int>(n / d);
  };
  Difference diff;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t shown = XGetPixel(image, x, y) & 0xFFFFFF;
      if (shown == expected[static_cast<size_t>(y) * width + x]) continue;
      ++diff.pixels;
      bool tie_x = false, tie_y = false;
      const bool inside = x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
      bool explained = false;
      if (inside) {
        const int sx = source(x - rect.x, rect.width, vga::text_width, tie_x);
        const int sy = source(y - rect.y, rect.height, vga::text_height, tie_y);
        for (int dy = 0; dy <= int{tie_y}; ++dy)
          for (int dx = 0; dx <= int{tie_x}; ++dx)
            explained |= shown == picture[static_cast<size_t>(sy - dy) * vga::text_width + sx - dx];
      }
      diff.beyond_ties += !explained;
    }
  return diff;
}
}  // namespace

// The window's own surface shows the reference scaling exactly. A GPU's
// texture shows it too, except that where a window pixel's centre falls
// exactly between two picture pixels, the driver's rounding picks either
// (in a 960x720 or a 640x480 window no centre does).
TEST_F(WindowTest, EachWayToTheScreenShowsTheReferenceScaling) {
  const std::vector<std::vector<uint32_t>> pictures = end_screen_pictures();
  struct Size {
    int width, height;
  };
  // The first is the window as it opens; then odd sizes, bars at the sides
  // and bars above and below.
  const Size sizes[] = {{960, 720}, {640, 480}, {1001, 751}, {641, 479}, {333, 555}, {1023, 401}, {719, 767}};
  for (const char* way : {"texture", "surface"}) {
    const bool texture = std::string(way) == "texture";
    start({}, {.set = {{"FIREINTRO_PRESENT", way}}});
    const Window window = find_window();
    ASSERT_NE(window, 0u) << way;
    ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); })) << way;
    focus(window);
    press(XK_space);
    press(XK_space);
    ASSERT_TRUE(wait_for([&] { return end_screen_is_up(window); })) << way;
    for (const Size size : sizes) {
      // At the top left, where all of it is on the screen for XGetImage.
      XMoveResizeWindow(display, window, 0, 0, size.width, size.height);
      XFlush(display);
      const bool no_ties = (size.width == 960 && size.height == 720) || (size.width == 640 && size.height == 480);
      // The cursor blinks: the window shows one of the two pictures.
      Difference least{-1, -1};
      wait_for([&] {
        XWindowAttributes a;
        XGetWindowAttributes(display, window, &a);
        if (a.width != size.width || a.height != size.height) return false;
        XImage* image = XGetImage(display, window, 0, 0, size.width, size.height, AllPlanes, ZPixmap);
        if (!image) return false;
        least = {-1, -1};
        for (const auto& picture : pictures) {
          const Difference d = difference(image, size.width, size.height, picture);
          if (least.pixels < 0 || d.beyond_ties < least.beyond_ties ||
              (d.beyond_ties == least.beyond_ties && d.pixels < least.pixels))
            least = d;
        }
        XDestroyImage(image);
        return texture && !no_ties ? least.beyond_ties == 0 : least.pixels == 0;
      }, 5000ms);
      const std::string where = std::string(way) + " at " + std::to_string(size.width) + "x" + std::to_string(size.height);
      if (texture && !no_ties) {
        EXPECT_EQ(least.beyond_ties, 0) << where;
        RecordProperty("ties_" + std::to_string(size.width) + "x" + std::to_string(size.height),
                       std::to_string(least.pixels));
      } else {
        EXPECT_EQ(least.pixels, 0) << where;
      }
    }
    close_window(window);
    EXPECT_EQ(program.exit_code_within(3000ms), 0) << way;
  }
}

// Unmapped and mapped again, the window has lost its contents: the end
// screen, which no longer changes but for the cursor, must come back whole.
TEST_F(WindowTest, MappedAgainOnTheEndScreenItShowsThePictureAgain) {
  const std::vector<std::vector<uint32_t>> pictures = end_screen_pictures();
  start();
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  focus(window);
  press(XK_space);
  press(XK_space);
  ASSERT_TRUE(wait_for([&] { return end_screen_is_up(window); }));
  XMoveWindow(display, window, 0, 0);
  XUnmapWindow(display, window);
  XFlush(display);
  std::this_thread::sleep_for(300ms);
  XMapWindow(display, window);
  XFlush(display);
  long fewest_wrong = -1;
  wait_for([&] {
    XWindowAttributes a;
    XGetWindowAttributes(display, window, &a);
    if (a.map_state != IsViewable) return false;
    XImage* image = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return false;
    fewest_wrong = -1;
    for (const auto& picture : pictures) {
      const long wrong = difference(image, a.width, a.height, picture).pixels;
      if (fewest_wrong < 0 || wrong < fewest_wrong) fewest_wrong = wrong;
    }
    XDestroyImage(image);
    return fewest_wrong == 0;
  }, 3000ms);
  EXPECT_EQ(fewest_wrong, 0);
  press(XK_a);
  EXPECT_EQ(program.exit_code_within(3000ms), 0);
}
