// The window front end as a user meets it, on a virtual X server: the fire
// shows in a 4:3 picture, keys end the fire and the zoom, the end screen
// stays up, and closing the window ends the run with exit code 0.
#include <gtest/gtest.h>

#include "intro/intro.h"
#include "pc/scanout.h"
#include "window/scale.h"
// Xlib after GoogleTest: its macros (None, Bool) clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {
using namespace std::chrono_literals;

// A whole small file as text; empty when it is not there.
std::string read_text(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Xlib's default error handler ends the process, which would leave the
// children of a test running; an error here only makes a reading fail.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct Colour {
  int r, g, b;
};

class WindowTest : public ::testing::Test {
 protected:
  pid_t server = -1;
  pid_t program = -1;
  Display* display = nullptr;
  std::string display_name;

  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    const int number = 70 + getpid() % 200;
    display_name = ":" + std::to_string(number);
    XSetErrorHandler(ignore_x_error);
    server = fork();
    if (server == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
      execl("/usr/bin/Xvfb", "Xvfb", display_name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !display; ++i) {
      std::this_thread::sleep_for(50ms);
      display = XOpenDisplay(display_name.c_str());
    }
    ASSERT_NE(display, nullptr) << "no X server on " << display_name;
  }

  void TearDown() override {
    if (program > 0) {
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
    }
    if (display) XCloseDisplay(display);
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }

  // `shell_setup` runs in the program's shell before it starts (a ulimit).
  void start(const std::string& arguments = "", const std::string& shell_setup = "") {
    const char* binary = std::getenv("FIREINTRO_BINARY");
    ASSERT_NE(binary, nullptr);
    program = fork();
    if (program == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setenv("DISPLAY", display_name.c_str(), 1);
      if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
      // In a sanitized build: the X and GL libraries SDL loads and unloads
      // at run time keep allocations the leak checker cannot name, so leaks
      // are looked for in the headless runs only; every other check stays.
      setenv("ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1", 1);
      const std::string command = shell_setup + std::string(" exec ") + binary + " " + arguments;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  Window find_window() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      Window root_return, parent;
      Window* children = nullptr;
      unsigned count = 0;
      XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
      Window found = 0;
      for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
          if (std::string(name) == "fireintro") found = children[i];
          XFree(name);
        }
      }
      if (children) XFree(children);
      if (found) return found;
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }

  Colour pixel(Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }

  void press(KeySym key) {
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XFlush(display);
  }

  // What a window manager sends when the user clicks the close button.
  void close_window(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  }

  std::optional<int> exit_code_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(program, &status, WNOHANG) == program) {
        program = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Polls until `ready` holds; a loaded machine may be slow to draw.
  template <typename Predicate>
  bool wait_for(Predicate ready, std::chrono::milliseconds limit = 15000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Pixel (x, y) of the 320x200 or 720x400 picture, which fills the largest
  // 4:3 rectangle in the middle of the window.
  Colour picture_pixel(Window window, int x, int y, int width, int height) {
    XWindowAttributes a;
    XGetWindowAttributes(display, window, &a);
    int w = a.width, h = a.height, left = 0, top = 0;
    if (w * 3 > h * 4) {
      w = h * 4 / 3;
      left = (a.width - w) / 2;
    } else {
      h = w * 3 / 4;
      top = (a.height - h) / 2;
    }
    return pixel(window, left + w * (2 * x + 1) / (2 * width), top + h * (2 * y + 1) / (2 * height));
  }

  bool fire_is_burning(Window window) { return picture_pixel(window, 160, 170, 320, 200).r > 150; }
  // The end screen's top row is the red bar (42, 0, 0) widened; column 5
  // of it holds a space.
  bool end_screen_is_up(Window window) {
    const Colour bar = picture_pixel(window, 5 * 9 + 4, 8, 720, 400);
    return bar.r == 170 && bar.g == 0 && bar.b == 0;
  }

  void focus(Window window) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XFlush(display);
  }
};
}  // namespace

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
  EXPECT_FALSE(exit_code_within(500ms)) << "the end screen stays up until a key";

  press(XK_a);
  EXPECT_EQ(exit_code_within(5000ms), 0);
}

TEST_F(WindowTest, ClosingTheWindowDuringTheFireEndsTheRunWithZero) {
  start();
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  close_window(window);
  EXPECT_EQ(exit_code_within(3000ms), 0);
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
  EXPECT_EQ(exit_code_within(3000ms), 0);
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
  const std::string raw = "/tmp/fireintro-window-audio-" + std::to_string(getpid()) + ".raw";
  std::remove(raw.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  start();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  std::this_thread::sleep_for(1500ms);
  close_window(window);
  EXPECT_EQ(exit_code_within(3000ms), 0);
  const std::vector<int16_t> samples = read_samples(raw);
  std::remove(raw.c_str());
  ASSERT_GT(samples.size(), 2u * 20000) << "about a second of sound or more";
  int loud = 0;
  for (int16_t s : samples) loud += std::abs(s) > 2000;
  EXPECT_GT(loud, 1000);
}

TEST_F(WindowTest, ClosingTheWindowDuringTheZoomOrOnTheEndScreenEndsWithZero) {
  for (const bool on_end_screen : {false, true}) {
    // A slow zoom (5 frames a second) is still under way when the window closes.
    start(on_end_screen ? "" : "--fps 5");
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
    EXPECT_EQ(exit_code_within(3000ms), 0) << (on_end_screen ? "end screen" : "zoom");
  }
}

TEST_F(WindowTest, ASignalEndsTheRunWith128PlusIt) {
  start();
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  kill(program, SIGTERM);
  EXPECT_EQ(exit_code_within(3000ms), 128 + SIGTERM);
}

TEST_F(WindowTest, AnAudioDeviceThatFailsToOpenLeavesTheRunSilentAndQuiet) {
  // An unknown driver, and the disk driver with nowhere to write.
  for (const auto& [driver, file] : {std::pair{"no-such-driver", ""}, std::pair{"disk", "/nonexistent/dir/out.raw"}}) {
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (*file) setenv("SDL_DISKAUDIOFILE", file, 1);
    start("2>" + std::string("/tmp/fireintro-audio-fail-") + std::to_string(getpid()) + ".txt");
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    const Window window = find_window();
    ASSERT_NE(window, 0u) << driver;
    ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); })) << driver;
    focus(window);
    press(XK_space);
    press(XK_space);
    ASSERT_TRUE(wait_for([&] { return end_screen_is_up(window); })) << driver;
    press(XK_a);
    EXPECT_EQ(exit_code_within(3000ms), 0) << driver;
    const std::string messages = "/tmp/fireintro-audio-fail-" + std::to_string(getpid()) + ".txt";
    ASSERT_TRUE(std::filesystem::exists(messages));
    EXPECT_EQ(read_text(messages), "") << driver << ": no message about the missing sound";
    std::remove(messages.c_str());
  }
}

TEST_F(WindowTest, UnderLoadTheWindowKeepsItsPaceAndTheSoundHasNoGaps) {
  // Every core busy with other work for the whole run. SDL raises its
  // sound thread's priority, which only root (or a desktop's rtkit) may
  // do; without it, the other work runs at a lower priority, as background
  // jobs do, so that the test still measures the intro's own sound path.
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const bool may_raise_priority = geteuid() == 0;
  std::vector<pid_t> load;
  for (long i = 0; i < cores; ++i) {
    const pid_t busy = fork();
    if (busy == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (!may_raise_priority && nice(10) == -1) _exit(1);
      std::atomic<uint64_t> spin{0};
      for (;;) spin.fetch_add(1, std::memory_order_relaxed);
    }
    load.push_back(busy);
  }
  const std::string figures = "/tmp/fireintro-load-" + std::to_string(getpid()) + ".txt";
  // The disk driver stands in for a sound card; a delay a little under its
  // buffer's 20.6 ms keeps the driver itself from falling behind, so a late
  // buffer is one the intro's sound path was late with.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "19", 1);
  start("--stats 2>" + figures);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  const Window window = find_window();
  // Ten seconds of the run, counted from its first fire on the screen.
  if (window) wait_for([&] { return fire_is_burning(window); }, 20s);
  std::this_thread::sleep_for(10s);
  kill(program, SIGTERM);
  const auto code = exit_code_within(5000ms);
  for (pid_t busy : load) kill(busy, SIGKILL);
  for (pid_t busy : load) waitpid(busy, nullptr, 0);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(code, 128 + SIGTERM);

  unsigned long long frames = 0, late_frames = 0, buffers = 0, late_buffers = 0;
  // SDL's disk driver says where it writes; the figures are the line of ours.
  const std::string text = read_text(figures);
  std::remove(figures.c_str());
  const size_t line = text.find("fireintro: ");
  ASSERT_NE(line, std::string::npos) << text;
  const int read = std::sscanf(text.c_str() + line,
                               "fireintro: %llu frames, %llu late by more than a frame; %llu sound buffers, %llu late",
                               &frames, &late_frames, &buffers, &late_buffers);
  ASSERT_EQ(read, 4);
  RecordProperty("frames", std::to_string(frames));
  RecordProperty("late_frames", std::to_string(late_frames));
  RecordProperty("sound_buffers", std::to_string(buffers));
  RecordProperty("late_sound_buffers", std::to_string(late_buffers));
  EXPECT_GT(frames, 650u) << "70 frames a second";
  EXPECT_GT(buffers, 450u) << "48 buffers a second";
  EXPECT_EQ(late_buffers, 0u);
  EXPECT_LE(late_frames * 10, frames) << "no more than 10% of frames late by more than a frame";
}

TEST_F(WindowTest, ResizedFullScreenOrUnmappedItKeepsThePictureAndItsPace) {
  const std::string figures = "/tmp/fireintro-resize-" + std::to_string(getpid()) + ".txt";
  start("--stats 2>" + figures);
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));

  // Wide: the 4:3 picture sits in the middle, black bars at the sides.
  XResizeWindow(display, window, 1000, 400);
  XFlush(display);
  ASSERT_TRUE(wait_for([&] {
    XWindowAttributes a;
    XGetWindowAttributes(display, window, &a);
    return a.width == 1000 && a.height == 400;
  }));
  std::this_thread::sleep_for(300ms);
  const int picture_width = 400 * 4 / 3, left = (1000 - picture_width) / 2;
  const Colour bar = pixel(window, left / 2, 380);
  const Colour base = pixel(window, 500, 400 * 170 / 200);
  EXPECT_EQ(bar.r + bar.g + bar.b, 0);
  EXPECT_GT(base.r, 150) << "the fire's base in the middle of the letterbox";

  // Full screen (Alt+Enter) and back. Without a window manager the X server
  // may not report the new size at once, so the picture is not read here;
  // had Alt+Enter reached the intro as a key, the first would have ended
  // the fire, and by the second the zoom would be over, so it would quit.
  const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L), enter = XKeysymToKeycode(display, XK_Return);
  for (int toggle = 0; toggle < 2; ++toggle) {
    focus(window);
    XTestFakeKeyEvent(display, alt, True, 0);
    XTestFakeKeyEvent(display, enter, True, 0);
    XTestFakeKeyEvent(display, enter, False, 0);
    XTestFakeKeyEvent(display, alt, False, 0);
    XFlush(display);
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(exit_code_within(100ms)) << "toggle " << toggle;
  }

  // Unmapped (as minimised without a window manager): the run goes on at its pace.
  XUnmapWindow(display, window);
  XFlush(display);
  std::this_thread::sleep_for(2s);
  XMapWindow(display, window);
  XFlush(display);
  std::this_thread::sleep_for(500ms);
  focus(window);
  press(XK_space);  // ends the fire: the zoom lasts 1.8 s, so the run goes on
  EXPECT_FALSE(exit_code_within(1000ms)) << "a key reached the intro before this one";
  kill(program, SIGTERM);
  EXPECT_EQ(exit_code_within(3000ms), 128 + SIGTERM);

  const std::string text = read_text(figures);
  std::remove(figures.c_str());
  unsigned long long frames = 0, late = 0;
  const size_t line = text.find("fireintro: ");
  ASSERT_NE(line, std::string::npos) << text;
  ASSERT_EQ(std::sscanf(text.c_str() + line, "fireintro: %llu frames, %llu late", &frames, &late), 2);
  EXPECT_LE(late * 20, frames) << late << " of " << frames << " frames late";
}

TEST_F(WindowTest, AnAudioDeviceThatGoesAwayMidRunLeavesTheIntroRunningSilently) {
  // SDL's disk driver counts as unplugged when a write fails: a file size
  // limit of 200 blocks of 512 bytes ends it after about half a second.
  const std::string raw = "/tmp/fireintro-unplugged-" + std::to_string(getpid()) + ".raw";
  const std::string messages = raw + ".txt";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  start("--stats 2>" + messages, "ulimit -f 200;");
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
  std::this_thread::sleep_for(2500ms);  // well past the device's end
  EXPECT_TRUE(fire_is_burning(window));
  focus(window);
  press(XK_space);
  press(XK_space);
  ASSERT_TRUE(wait_for([&] { return end_screen_is_up(window); }));
  press(XK_a);
  EXPECT_EQ(exit_code_within(3000ms), 0);
  struct stat sound {};
  ASSERT_EQ(stat(raw.c_str(), &sound), 0);
  EXPECT_LE(sound.st_size, 200 * 512) << "the device ended at the limit";
  EXPECT_GT(sound.st_size, 100 * 512);
  const std::string text = read_text(messages);
  std::remove(raw.c_str());
  std::remove(messages.c_str());
  // The only lines are SDL's own about the disk driver and our figures.
  EXPECT_NE(text.find("fireintro: "), std::string::npos) << text;
  EXPECT_EQ(text.find("rror"), std::string::npos) << text;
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
    setenv("FIREINTRO_PRESENT", way, 1);
    start();
    unsetenv("FIREINTRO_PRESENT");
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
    EXPECT_EQ(exit_code_within(3000ms), 0) << way;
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
  EXPECT_EQ(exit_code_within(3000ms), 0);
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
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("fireintro-destroyed-" + std::to_string(getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string messages = (dir / "messages.txt").string();
    start("--record " + (dir / "run.gif").string() + " 2>" + messages);
    const Window window = find_window();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
    if (c.exit_code == 0)
      XDestroyWindow(display, window);
    else
      XKillClient(display, window);
    XSync(display, False);
    EXPECT_EQ(exit_code_within(5000ms), c.exit_code);
    program = -1;
    std::string text = read_text(messages);
    if (c.exit_code == 0) {
      // Closing before the end records nothing, and says so.
      EXPECT_EQ(text, "fireintro: window closed before the end; nothing recorded\n");
    } else {
      EXPECT_EQ(text, c.message);
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename() != "messages.txt") left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
  }
  std::filesystem::remove_all(dir);
}
