#pragma once
// The window front end on a virtual X server of the test's own: the program
// started in it, its window found, its picture read, keys and the close
// button sent as a user would.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool) clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

// What SDL's disk audio driver wrote: interleaved 16-bit samples.
inline std::vector<int16_t> read_samples(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
  return samples;
}

// Xlib's default error handler ends the process, which would leave the
// children of a test running; an error here only makes a reading fail.
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct Colour {
  int r, g, b;
};

class WindowTest : public ::testing::Test {
 protected:
  Program server;
  Program program;
  Display* display = nullptr;
  std::string display_name;
  TempDir scratch;  // the files a run writes: figures, messages, sound

  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    start_server(server, "xvfb", {}, display_name);
    if (HasFatalFailure()) return;
    XSetErrorHandler(ignore_x_error);
    display = XOpenDisplay(display_name.c_str());
    ASSERT_NE(display, nullptr) << "no X server on " << display_name << ": " << read_file(scratch / "xvfb.log");
  }

  // Starts an X server of the test's own as `x_server`, with `options`
  // added (say "-auth FILE"); `name` is its display. The server picks a free
  // display number itself and writes it to fd 3 when it is ready. It
  // listens on the abstract socket only and keeps no lock file, so nothing
  // of it is written to /tmp; its files go into scratch, named `label`.
  void start_server(Program& x_server, const std::string& label, const std::vector<std::string>& options,
                    std::string& name) {
    const std::string number_file = scratch / (label + ".display");
    const std::string server_log = scratch / (label + ".log");
    std::vector<std::string> args = {"/bin/sh", "-c",
                                     "exec /usr/bin/Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix "
                                     "-nolock \"$@\" 3>\"$0\"",
                                     number_file};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_TRUE(x_server.start(args, {.errors_to = server_log}));
    std::string number;
    wait_for([&] { return !(number = read_file(number_file)).empty() && number.back() == '\n'; }, std::chrono::seconds(5));
    ASSERT_FALSE(number.empty()) << "the X server did not start: " << read_file(server_log);
    number.pop_back();
    name = ":" + number;
  }

  void TearDown() override {
    program.end(SIGKILL);
    if (display) XCloseDisplay(display);
    server.end(SIGTERM);
  }

  // Starts the program in the window with `arguments`; `setup` adds to its
  // environment. The sound goes to SDL's dummy driver unless a test (or the
  // environment) names another.
  void start(const std::vector<std::string>& arguments = {}, ProgramSetup setup = {}) {
    std::vector<std::string> args = {binary()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    bool driver_named = std::getenv("SDL_AUDIODRIVER") != nullptr;
    for (const auto& [name, value] : setup.set) driver_named = driver_named || name == "SDL_AUDIODRIVER";
    if (!driver_named) setup.set.push_back({"SDL_AUDIODRIVER", "dummy"});
    setup.set.push_back({"DISPLAY", display_name});
    // In a sanitized build: the X and GL libraries SDL loads and unloads
    // at run time keep allocations the leak checker cannot name, so leaks
    // are looked for in the headless runs only; every other check stays.
    setup.set.push_back({"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"});
    ASSERT_TRUE(program.start(args, setup));
  }

  Window find_window() {
    Window found = 0;
    wait_for(
        [&] {
          Window root_return, parent;
          Window* children = nullptr;
          unsigned count = 0;
          XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
          for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
              if (std::string(name) == "fireintro") found = children[i];
              XFree(name);
            }
          }
          if (children) XFree(children);
          return found != 0;
        },
        std::chrono::seconds(5));
    return found;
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

  // A user's handling of the window while the fire burns: resized wide,
  // full screen and back, unmapped and mapped again; then a key ends the
  // fire. The picture and the run hold through all of it, and SIGTERM ends
  // it afterwards as a signal does.
  void handle_the_burning_window_then_stop() {
    const Window window = find_window();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_for([&] { return fire_is_burning(window); }));
    resize_toggle_full_screen_and_unmap(window);
    program.signal(SIGTERM);
    EXPECT_EQ(program.exit_code_within(std::chrono::milliseconds(3000)), 128 + SIGTERM);
  }

  void resize_toggle_full_screen_and_unmap(Window window) {
    // Wide: the 4:3 picture sits in the middle, black bars at the sides.
    XResizeWindow(display, window, 1000, 400);
    XFlush(display);
    ASSERT_TRUE(wait_for([&] {
      XWindowAttributes a;
      XGetWindowAttributes(display, window, &a);
      return a.width == 1000 && a.height == 400;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int picture_width = 400 * 4 / 3, left = (1000 - picture_width) / 2;
    const Colour bar = pixel(window, left / 2, 380);
    const Colour base = pixel(window, 500, 400 * 170 / 200);
    EXPECT_EQ(bar.r + bar.g + bar.b, 0);
    EXPECT_GT(base.r, 150) << "the fire's base in the middle of the letterbox";

    // Full screen (Alt+Enter) and back. Without a window manager the X
    // server may not report the new size at once, so the picture is not
    // read here; had Alt+Enter reached the intro as a key, the first would
    // have ended the fire, and by the second the zoom would be over, so it
    // would quit.
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L), enter = XKeysymToKeycode(display, XK_Return);
    for (int toggle = 0; toggle < 2; ++toggle) {
      focus(window);
      XTestFakeKeyEvent(display, alt, True, 0);
      XTestFakeKeyEvent(display, enter, True, 0);
      XTestFakeKeyEvent(display, enter, False, 0);
      XTestFakeKeyEvent(display, alt, False, 0);
      XFlush(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      EXPECT_TRUE(program.runs_on_for(std::chrono::milliseconds(100))) << "toggle " << toggle;
    }

    // Unmapped (as minimised without a window manager): the run goes on at its pace.
    XUnmapWindow(display, window);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    XMapWindow(display, window);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    focus(window);
    press(XK_space);  // ends the fire: the zoom lasts 1.8 s, so the run goes on
    EXPECT_TRUE(program.runs_on_for(std::chrono::milliseconds(1000))) << "a key reached the intro before this one";
  }
};

// The figures --stats prints at the end of a window run.
struct PaceFigures {
  unsigned long long frames = 0, late_frames = 0, buffers = 0, late_buffers = 0;
  bool read = false;
};

// Reads our line from what the run wrote to standard error (SDL's disk
// driver adds one of its own, about where it writes).
inline PaceFigures pace_figures(const std::string& text) {
  // The pace line among the others --stats prints (the presentation's cost).
  PaceFigures f;
  for (size_t line = text.find("fireintro: "); line != std::string::npos && !f.read;
       line = text.find("fireintro: ", line + 1))
    f.read = std::sscanf(text.c_str() + line,
                         "fireintro: %llu frames, %llu late by more than a frame; %llu sound buffers, %llu late",
                         &f.frames, &f.late_frames, &f.buffers, &f.late_buffers) == 4;
  return f;
}
