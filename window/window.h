#pragma once
// The window as its two users see it: the plain run's frame loop
// (window_sdl.cpp) and study mode (study_window.cpp). Inside the window
// folder only.
#include <SDL.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "pc/vga.h"
#include "sound/audio_sdl.h"
#include "window/look_present.h"
#include "window/surface_present.h"

// What presenting costs, for --stats.
struct PresentationCost {
  uint64_t refreshes = 0;      // calls of present
  uint64_t sent = 0;           // pictures that went to the window
  int64_t main_cpu_ns = 0;     // CPU time of the presenting thread inside present
  int64_t process_cpu_ns = 0;  // CPU time of all threads while present ran
};

inline int64_t cpu_time_ns(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

struct Window;
void close_window(Window& w);

struct Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_width = 0;  // the size of `pixels`, the picture last scanned out
  int texture_height = 0;
  std::vector<uint32_t> pixels;
  uint64_t refreshes = 0;  // display frames shown, for the text-mode blinking
  bool quit = false;
  SdlAudio* audio = nullptr;  // the sound card's device, while there is one
  std::chrono::steady_clock::time_point title_reset{};  // when a title notice ends
  bool title_changed = false;
  bool alt_at_key_press = false;        // the X server's word on Alt for the next key press
  bool full_screen_flip = false;        // an odd number of Alt+Enter came in these events
  bool on_surface = false;              // presenting on the window's own surface, not a renderer
  SurfacePresenter surface;             // that surface's state
  std::unique_ptr<Vga> scanned;         // the VGA as it was when `pixels` was scanned out
  uint64_t scanned_refresh = 0;         // and the display frame it was scanned out at
  std::atomic<bool> repaint_asked{true};  // exposed or resized: present all of it again
  PresentationCost cost;
  Look look = Look::plain;              // how the picture looks in the window
  Scaling scaling = Scaling::nearest;   // and how it is scaled there
  bool study = false;                   // study mode: the plain picture, nearest pixels
  bool on_gl = false;                   // the look drawn by a GL context of the window's own
  GlWindowLook gl;                      // that context and its shaders
  LookPainter painter;                  // the look on the CPU
  SharpTexture sharp;                   // the renderer's sharp scaling
  std::string look_notice;              // said once the window is up: why the look is on the CPU

  ~Window() { close_window(*this); }
};

// Sends `pixels` to the window, the picture's own way there. Rows outside
// [first, end) are the ones last sent.
void send_picture(Window& w, int first, int end);
void send_picture(Window& w);

// The window's own events, alike in every mode: closing, a window
// destroyed, a removed audio device, Alt as the X server saw it at a key
// press, Alt+Enter and Alt+S, which never reach the intro. Every other
// event goes to `other`.
void pump_window_events(Window& w, const std::function<void(const SDL_Event&)>& other);

// Study mode on the window: the study draws its own picture, and waits
// for the window's keys and pointer between frames. Returns whether it was
// left on the end screen, which it leaves in run.pc.vga.
bool run_study_in_window(Window& w, Run& run);
