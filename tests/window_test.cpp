// The window front end as a user meets it, on a virtual X server: the fire
// shows in a 4:3 picture, keys end the fire and the zoom, the end screen
// stays up, and closing the window ends the run with exit code 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  // The disk driver with nowhere to write. (A driver SDL does not have is
  // a setting the user got wrong: UnknownSettingsAreOneLineEach.)
  const std::string nowhere = scratch / "no-such-dir" / "out.raw";
  for (const auto& [driver, file] : {std::pair{"disk", nowhere.c_str()}}) {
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
    EXPECT_EQ(read_file(messages), "") << driver << ": no message about the missing sound";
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
  const std::string text = read_file(messages);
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
    EXPECT_EQ(read_file(messages), c.message.empty() ? "" : "fireintro: cannot write '" + file + "': " + c.message);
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
      // The client's connection killed (xkill): as closed, the recording
      // kept; a line may say that the connection was lost.
      {"connection killed", 0, "fireintro: the connection to the display was lost\n"},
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
    std::string text = read_file(messages);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
      if (e.path().filename() != "messages.txt") left.push_back(e.path().filename().string());
    if (c.exit_code == 0) {
      // Closed before the end: the recording holds the run up to the close,
      // a complete file, and says so.
      // A lost connection may say so first, in a line of its own.
      const std::string note =
          "fireintro: window closed before the end; '" + (dir / "run.gif").string() + "' holds the run up to then\n";
      if (!c.message.empty() && text.starts_with(c.message)) text.erase(0, c.message.size());
      EXPECT_EQ(text, note);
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

TEST_F(WindowTest, AnXServerThatGoesAwayKeepsWhatWasRecorded) {
  // The display lost as the server dies: as a closed window, the recording
  // holds the run up to then, complete.
  TempDir dir;
  const std::string messages = dir / "messages.txt";
  start({"--no-sound", "--record", dir / "run.mp4"}, {.errors_to = messages});
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  std::this_thread::sleep_for(500ms);
  XCloseDisplay(display);  // the test's own connection would go with the server
  display = nullptr;
  server.end(SIGKILL);
  EXPECT_EQ(program.exit_code_within(20000ms), 0) << read_file(messages);
  const std::string note =
      "fireintro: window closed before the end; '" + (dir / "run.mp4").string() + "' holds the run up to then\n";
  EXPECT_TRUE(read_file(messages).ends_with(note)) << read_file(messages);
  const Ran probe = run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                 "stream=codec_name,nb_read_frames", "-of", "csv=p=0", dir / "run.mp4"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.output.rfind("h264,", 0), 0u) << probe.output;
  EXPECT_GT(std::atoi(probe.output.c_str() + 5), 0) << probe.output;
}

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

// With --scale nearest, the window's own surface shows the reference scaling exactly. A GPU's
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
    start({"--scale", "nearest"}, {.set = {{"FIREINTRO_PRESENT", way}}});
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
  start({"--scale", "nearest"});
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

// The full-screen requests the program sent the window manager since the
// last call: +1 for full screen, -1 for back to the window.
std::vector<int> full_screen_requests(Display* display) {
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom full = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
  std::vector<int> requests;
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == state &&
        static_cast<Atom>(event.xclient.data.l[1]) == full)
      requests.push_back(event.xclient.data.l[0] == 1 ? 1 : -1);  // _NET_WM_STATE_ADD is 1, REMOVE 0
  }
  return requests;
}

// Alt+Enter toggles full screen and is no key for the intro, however fast
// it comes. A window manager takes the focus away and gives it back while
// the window goes full screen and back, and a fast typist's next Enter may
// come while Alt is still held from before that: the test moves the focus
// the same way between each Alt and its Enter. A hundred such presses
// without a pause leave the fire burning and the window as it was (the
// requests alternate and end back in the window); one more then asks for
// full screen.
TEST_F(WindowTest, AltEnterAHundredTimesFastNeverReachesTheIntro) {
  start();
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);  // sees the requests
  focus(window);
  full_screen_requests(display);
  const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L), enter = XKeysymToKeycode(display, XK_Return);
  auto alt_enter = [&] {
    XTestFakeKeyEvent(display, alt, True, 0);
    XSetInputFocus(display, DefaultRootWindow(display), RevertToParent, CurrentTime);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(display, enter, True, 0);
    XTestFakeKeyEvent(display, enter, False, 0);
    XTestFakeKeyEvent(display, alt, False, 0);
    XFlush(display);
  };
  for (int toggle = 0; toggle < 100; ++toggle) alt_enter();
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(program.runs_on_for(100ms));
  EXPECT_FALSE(end_screen_is_up(window)) << "Alt+Enter reached the intro: the fire and the zoom ended";
  EXPECT_TRUE(fire_is_burning(window));
  const std::vector<int> burst = full_screen_requests(display);
  for (size_t i = 0; i < burst.size(); ++i) EXPECT_EQ(burst[i], i % 2 == 0 ? 1 : -1) << "request " << i;
  EXPECT_EQ(burst.size() % 2, 0u) << "the window was left full screen";
  alt_enter();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(full_screen_requests(display), std::vector<int>{1}) << "one more Alt+Enter goes full screen";
  // The fire was still burning: one key now ends it, the zoom follows,
  // and then the end screen.
  focus(window);
  press(XK_space);
  EXPECT_TRUE(wait_for([&] { return end_screen_is_up(window); }));
}

// An X authority file holding one cookie for any display: a server started
// with it lets in only the clients that show that cookie.
void write_authority(const std::string& path) {
  auto counted = [](const std::string& text) {
    return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF)} + text;
  };
  const std::string family = {'\xFF', '\xFF'};  // FamilyWild
  const std::string entry = family + counted("") + counted("") + counted("MIT-MAGIC-COOKIE-1") +
                            counted(std::string("0123456789abcdef"));
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(entry.data(), 1, entry.size(), f), entry.size());
  std::fclose(f);
}

// A window that cannot be had is one line saying what failed, in the
// words of the display's own library, and (with no terminal to draw in
// instead) the run ends with 1. A driver that draws nowhere would show the
// run to no one and wait for a key forever: it is no window either.
TEST_F(WindowTest, NoWindowIsOneLineSayingWhatFailed) {
  const std::string authority = scratch / "authority";
  write_authority(authority);
  Program guarded;
  std::string guarded_name;
  start_server(guarded, "guarded", {"-auth", authority}, guarded_name);
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string limit;  // a shell command run before the program
    std::string says;
  };
  const Case cases[] = {
      {"no server", {{"DISPLAY", ":65432"}}, "", "display ':65432': " + std::string(std::strerror(ECONNREFUSED))},
      {"unauthorised", {{"DISPLAY", guarded_name}, {"XAUTHORITY", "/dev/null"}}, "",
       "display '" + guarded_name + "': Authorization required, but no authorization protocol specified"},
      {"too few descriptors", {{"DISPLAY", display_name}}, "ulimit -n 6",
       "display '" + display_name + "': Too many open files (the open-files limit is 6)"},
      {"dummy driver", {{"SDL_VIDEODRIVER", "dummy"}}, "", "SDL_VIDEODRIVER=dummy shows nothing"},
      {"offscreen driver", {{"DISPLAY", display_name}, {"SDL_VIDEODRIVER", "offscreen"}}, "",
       "SDL_VIDEODRIVER=offscreen shows nothing"},
  };
  for (const Case& c : cases) {
    ProgramSetup setup{.set = c.environment, .timeout = 20s};
    setup.set.push_back({"SDL_AUDIODRIVER", "dummy"});
    setup.set.push_back({"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"});  // as start() runs it
    const std::string script = (c.limit.empty() ? "" : c.limit + "; ") + "exec \"$0\" \"$@\"";
    const Ran ran = run_program({"/bin/sh", "-c", script, binary(), "--no-sound"}, Output::with_errors, setup);
    EXPECT_EQ(ran.status, 1) << c.what << ": " << ran.output;
    EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << c.what << ": " << ran.output;
    EXPECT_NE(ran.output.find("fireintro: cannot open a window (" + c.says + ")"), std::string::npos)
        << c.what << ": " << ran.output;
  }
  guarded.end(SIGTERM);
}

// A setting of the environment with a value the program does not know is
// one line naming it and what is taken instead; the run goes on as by
// default.
TEST_F(WindowTest, UnknownSettingsAreOneLineEach) {
  struct Case {
    std::string name, value, line;
  };
  const Case cases[] = {
      {"FIREINTRO_PRESENT", "gpu", "fireintro: FIREINTRO_PRESENT='gpu' is neither texture nor surface; taking the default way\n"},
      {"FIREINTRO_SIMD", "avx9", "fireintro: FIREINTRO_SIMD='avx9' is not one of reference, portable, sse2, avx2; taking "},
      {"SDL_AUDIODRIVER", "no-such-driver", "fireintro: SDL_AUDIODRIVER names 'no-such-driver', which this SDL does not have (it has "},
  };
  for (const Case& c : cases) {
    const std::string messages = scratch / (c.name + ".txt");
    start({}, {.set = {{c.name, c.value}}, .errors_to = messages});
    const Window window = find_window();
    ASSERT_NE(window, 0u) << c.name;
    ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); })) << c.name;
    focus(window);
    press(XK_space);
    press(XK_space);
    ASSERT_TRUE(wait_for([&] { return end_screen_is_up(window); })) << c.name;
    press(XK_a);
    EXPECT_EQ(program.exit_code_within(3000ms), 0) << c.name;
    const std::string said = read_file(messages);
    EXPECT_EQ(said.rfind(c.line, 0), 0u) << c.name << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.name << ": " << said;
  }
}
