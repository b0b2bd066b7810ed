#include "window/window_sdl.h"

#include "window/window.h"

#include <SDL.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "app/pacer.h"
#include "app/run.h"
#include "capture/screenshot.h"
#include "host/message_text.h"
#include "host/signals.h"
#include "pc/pc.h"
#include "pc/scanout.h"
#include "sound/audio_sdl.h"
#include "study/overlay.h"  // the study picture's size, for its window
#include "window/look_present.h"
#include "window/scale.h"
#include "window/surface_present.h"
#include "window/x11_watch.h"

namespace {
constexpr int initial_width = 960;
constexpr int initial_height = 720;
constexpr const char* window_title = "fireintro";
constexpr auto title_notice_time = std::chrono::seconds(3);  // a screenshot's name in the title

// SDL says when the window's contents were lost (exposed again) or its size
// changed; the next present then sends the whole picture even if unchanged.
int note_repaint(void* window, SDL_Event* event);
}  // namespace

void close_window(Window& w) {
  // With the display lost, nothing is destroyed: the library would wait on
  // the connection for an answer that never comes. The process ends soon.
  if (x11_connection_lost()) {
    w.texture = nullptr;
    w.renderer = nullptr;
    w.window = nullptr;
    return;
  }
  if (w.window) SDL_DelEventWatch(note_repaint, &w);
  close_gl_window_look(w.gl);
  destroy_sharp_texture(w.sharp);
  if (w.texture) SDL_DestroyTexture(w.texture);
  if (w.renderer) SDL_DestroyRenderer(w.renderer);
  if (w.window) SDL_DestroyWindow(w.window);
  w.texture = nullptr;
  w.renderer = nullptr;
  w.window = nullptr;
}

namespace {

// A desktop names its display in the environment. Without one there is no
// window to open, and probing for one only prints the display libraries'
// complaints (SDL_VIDEODRIVER still picks a driver by hand).
bool display_named() {
  return SDL_getenv("DISPLAY") || SDL_getenv("WAYLAND_DISPLAY") || SDL_getenv("SDL_VIDEODRIVER");
}

// SDL's drivers that draw nowhere: a window there shows nothing to anyone
// and would wait for a key no one can give, so it counts as no window.
bool draws_nowhere(const char* driver) {
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// SDL's video on a display that shows the window. False with the reason
// when there is none: no display named, a driver asked for that draws
// nowhere, or a named display that does not open, in its library's words.
bool start_video(std::string& reason, bool verbose) {
  if (!display_named()) {
    reason = "no display";
    return false;
  }
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if (draws_nowhere(asked)) {
    reason = "SDL_VIDEODRIVER=" + std::string(asked) + " shows nothing";
    return false;
  }
  catch_x11_errors();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) {
    if (!draws_nowhere(SDL_GetCurrentVideoDriver())) return true;
    reason = "no display";  // SDL fell back to a driver that draws nowhere
  } else {
    reason = SDL_GetError();
  }
  // X11 is what a named DISPLAY asks for: why it did not open says more
  // than SDL's fallback.
  if (!asked || std::strcmp(asked, "x11") == 0)
    if (const std::string x11 = x11_display_failure(verbose); !x11.empty()) reason = x11;
  return false;
}

int note_repaint(void* window, SDL_Event* event) {
  if (event->type == SDL_WINDOWEVENT) {
    switch (event->window.event) {
      case SDL_WINDOWEVENT_EXPOSED: case SDL_WINDOWEVENT_SIZE_CHANGED: case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_RESTORED: case SDL_WINDOWEVENT_MAXIMIZED:
        static_cast<Window*>(window)->repaint_asked = true;
        break;
      default:
        break;
    }
  }
  return 1;
}

// FIREINTRO_PRESENT=texture or =surface picks the way to the screen by
// hand; by default a GPU renderer draws a texture, and without one the
// picture goes on the window's own surface.
bool present_way_known(const char* asked) {
  return std::strcmp(asked, "texture") == 0 || std::strcmp(asked, "surface") == 0;
}

bool present_on_window_surface() {
  const char* asked = SDL_getenv("FIREINTRO_PRESENT");
  if (asked && std::strcmp(asked, "texture") == 0) return false;
  if (asked && std::strcmp(asked, "surface") == 0) return true;
  return !gpu_renderer_available();
}

// The CRT look goes through a GL context of the window's own where there
// is a GPU (FIREINTRO_PRESENT=texture: any GL, llvmpipe too). Without one,
// or with a driver that will not take the shader, it is drawn on the CPU
// into the window's surface (FIREINTRO_PRESENT=surface asks for that), and
// a line says so once the window is up: a GL driver that renders on the
// CPU spends many times what our own CPU path does.
bool open_look_window(Window& w, std::string& error, int width, int height, bool verbose) {
  const char* asked = SDL_getenv("FIREINTRO_PRESENT");
  bool try_gl = false;
  if (asked && std::strcmp(asked, "texture") == 0)
    try_gl = true;
  else if (!(asked && std::strcmp(asked, "surface") == 0))
    try_gl = gpu_renderer_available();
  if (!try_gl && !(asked && std::strcmp(asked, "surface") == 0))
    w.look_notice = "the " + std::string(look_name(w.look)) + " look is drawn on the CPU: no GPU";
  if (try_gl) ask_for_gl_look_context();
  w.window = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (try_gl ? SDL_WINDOW_OPENGL : 0));
  if (!w.window) {
    error = SDL_GetError();
    return false;
  }
  SDL_AddEventWatch(note_repaint, &w);
  if (try_gl) {
    std::string reason, driver_says;
    w.on_gl = open_gl_window_look(w.gl, w.window, reason, driver_says);
    if (w.on_gl) return true;
    w.look_notice = "the " + std::string(look_name(w.look)) + " look is drawn on the CPU: " + reason;
    if (verbose && !driver_says.empty()) w.look_notice += " (" + driver_says + ")";
  }
  w.on_surface = open_window_surface(w.surface, w.window);
  if (w.on_surface) return true;
  w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
  if (!w.renderer) {
    error = SDL_GetError();
    return false;
  }
  return true;
}

bool open_window(Window& w, std::string& error, int width = initial_width, int height = initial_height,
                 bool verbose = false) {
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (w.look != Look::plain) return open_look_window(w, error, width, height, verbose);
  const bool want_surface = present_on_window_surface();
  w.window = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!w.window) {
    error = SDL_GetError();
    return false;
  }
  SDL_AddEventWatch(note_repaint, &w);
  w.on_surface = want_surface && open_window_surface(w.surface, w.window);
  if (w.on_surface) return true;
  w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED);
  if (!w.renderer) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
  if (!w.renderer) {
    error = SDL_GetError();
    return false;
  }
  return true;
}

// The picture as a texture stretched over the largest 4:3 rectangle centred
// in the window; the rest black.
// Only the picture's rows [first, end) are new to a texture that has the rest.
void present_texture(Window& w, int first, int end) {
  int texture_width = 0, texture_height = 0;
  if (w.texture) SDL_QueryTexture(w.texture, nullptr, nullptr, &texture_width, &texture_height);
  if (!w.texture || texture_width != w.texture_width || texture_height != w.texture_height) {
    if (w.texture) SDL_DestroyTexture(w.texture);
    w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w.texture_width,
                                  w.texture_height);
    first = 0;
    end = w.texture_height;
  }
  if (first < end) {
    const SDL_Rect rows{0, first, w.texture_width, end - first};
    SDL_UpdateTexture(w.texture, &rows, w.pixels.data() + static_cast<size_t>(first) * w.texture_width,
                      w.texture_width * 4);
  }
  if (w.scaling == Scaling::nearest) {
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    SDL_RenderClear(w.renderer);
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(w.renderer, &width, &height);
    const PictureRect r = letterbox_rect(width, height);
    const SDL_Rect target{r.x, r.y, r.width, r.height};
    SDL_RenderCopy(w.renderer, w.texture, nullptr, &target);
  } else {
    render_scaled_texture(w.renderer, w.texture, w.texture_width, w.texture_height, w.scaling, w.sharp);
  }
  SDL_RenderPresent(w.renderer);
}

}  // namespace

void send_picture(Window& w, int first, int end) {
  if (w.on_gl) {
    present_gl_look(w.gl, w.window, w.pixels.data(), w.texture_width, w.texture_height, w.look, w.scaling);
    ++w.cost.sent;
  } else if (w.on_surface && (w.look != Look::plain || w.scaling != Scaling::nearest)) {
    w.cost.sent += present_look_on_surface(w.surface, w.painter, w.window, w.pixels.data(), w.texture_width,
                                           w.texture_height);
  } else if (w.on_surface) {
    w.cost.sent +=
        present_on_surface(w.surface, w.window, w.pixels.data(), w.texture_width, w.texture_height, first, end);
  } else {
    present_texture(w, first, end);
    ++w.cost.sent;
  }
}
void send_picture(Window& w) { send_picture(w, 0, w.texture_height); }

namespace {

// Scans the picture out and sends it to the window, unless the window
// already shows this very picture (the end screen between two blinks of
// the cursor) and has not lost it.
void present(Window& w, const Vga& vga, bool cursor) {
  const int64_t main_start = cpu_time_ns(CLOCK_THREAD_CPUTIME_ID);
  const int64_t process_start = cpu_time_ns(CLOCK_PROCESS_CPUTIME_ID);
  if (!w.look_notice.empty()) {
    std::fprintf(stderr, "fireintro: %s\n", w.look_notice.c_str());
    w.look_notice.clear();
  }
  const bool repaint = w.repaint_asked.exchange(false);
  if (repaint) w.surface.repaint = true;
  if (repaint || !w.scanned || !same_scan_out(vga, w.refreshes, *w.scanned, w.scanned_refresh, cursor)) {
    const int width = scan_out_width(vga);
    const int height = scan_out_height(vga);
    if (width != w.texture_width || height != w.texture_height) {
      w.texture_width = width;
      w.texture_height = height;
      w.pixels.assign(static_cast<size_t>(width) * height, 0);
    }
    if (vga.mode == vga::mode_13h)
      scan_out_graphics(vga, w.pixels.data());
    else
      scan_out_text(vga, w.pixels.data(), w.refreshes, cursor);
    if (!w.scanned) w.scanned = std::make_unique<Vga>();
    *w.scanned = vga;
    w.scanned_refresh = w.refreshes;
    send_picture(w);
  }
  ++w.refreshes;
  ++w.cost.refreshes;
  w.cost.main_cpu_ns += cpu_time_ns(CLOCK_THREAD_CPUTIME_ID) - main_start;
  w.cost.process_cpu_ns += cpu_time_ns(CLOCK_PROCESS_CPUTIME_ID) - process_start;
}

void print_presentation_cost(const Window& w) {
  const PresentationCost& c = w.cost;
  const double per_refresh = c.refreshes ? 1e-6 / static_cast<double>(c.refreshes) : 0;
  std::fprintf(stderr,
               "fireintro: presentation %s: %llu refreshes, %llu pictures sent; per refresh %.3f ms of CPU on the "
               "presenting thread, %.3f ms on all threads\n",
               w.on_gl ? "through the look's GL context"
               : w.on_surface ? "on the window's surface" : "through the renderer's texture",
               static_cast<unsigned long long>(c.refreshes), static_cast<unsigned long long>(c.sent),
               static_cast<double>(c.main_cpu_ns) * per_refresh, static_cast<double>(c.process_cpu_ns) * per_refresh);
}

// Keys the PC's keyboard BIOS never buffers on their own.
bool is_shift_or_lock_key(SDL_Keycode key) {
  switch (key) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LALT: case SDLK_RALT:
    case SDLK_LGUI: case SDLK_RGUI: case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK:
    case SDLK_MODE: case SDLK_PAUSE: case SDLK_PRINTSCREEN: case SDLK_SYSREQ:
      return true;
    default:
      return false;
  }
}

// A BIOS key word: scan code high, character low. The intro never looks at
// the value, so the scan code is SDL's (USB) one, which is close enough.
uint16_t bios_key_word(const SDL_Keysym& key) {
  uint8_t character = 0;
  if (key.sym >= 0x20 && key.sym < 0x7F) character = static_cast<uint8_t>(key.sym);
  if (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) character = 0x0D;
  if (key.sym == SDLK_ESCAPE) character = 0x1B;
  if (key.sym == SDLK_BACKSPACE) character = 0x08;
  if (key.sym == SDLK_TAB) character = 0x09;
  return static_cast<uint16_t>(((key.scancode & 0xFF) << 8) | character);
}

// Alt+S: the picture last shown, as a PNG in the current directory; its
// name goes into the title for a few seconds.
void save_picture(Window& w) {
  if (w.pixels.empty()) return;
  std::string error;
  // Saved as shown; study mode's picture as it always was.
  const std::string name =
      save_screenshot(w.pixels.data(), w.texture_width, w.texture_height, ".", std::time(nullptr), error,
                      w.study ? Look::plain : w.look, w.study ? Scaling::sharp : w.scaling);
  const std::string title = std::string(window_title) + " - " + (name.empty() ? error : "saved " + name);
  std::fprintf(stderr, "fireintro: %s\n", name.empty() ? error.c_str() : ("saved " + name).c_str());
  SDL_SetWindowTitle(w.window, title.c_str());
  w.title_reset = std::chrono::steady_clock::now() + title_notice_time;
  w.title_changed = true;
}

void toggle_full_screen(Window& w) {
  const bool full = SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(w.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}


// A screenshot's name leaves the title after a few seconds.
void expire_title_notice(Window& w) {
  if (w.title_changed && std::chrono::steady_clock::now() >= w.title_reset) {
    SDL_SetWindowTitle(w.window, window_title);
    w.title_changed = false;
  }
}

}  // namespace

void pump_window_events(Window& w, const std::function<void(const SDL_Event&)>& other) {
  expire_title_notice(w);
  // Destroyed by another program, or the display gone: as good as closed.
  if (x11_window_destroyed() || x11_connection_lost()) {
    w.quit = true;
    return;
  }
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) {
      w.quit = true;
    } else if (event.type == SDL_AUDIODEVICEREMOVED) {
      if (w.audio) handle_audio_device_removed(*w.audio, event.adevice);
    } else if (event.type == SDL_SYSWMEVENT) {
      // X11 hands each key press over just before SDL's event for it.
      if (const auto alt = x11_alt_held(*event.syswm.msg)) w.alt_at_key_press = *alt;
    } else if (event.type == SDL_KEYDOWN) {
      const SDL_Keysym& key = event.key.keysym;
      const bool alt = (key.mod & KMOD_ALT) || w.alt_at_key_press;
      w.alt_at_key_press = false;
      if (alt && (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER)) {
        if (!event.key.repeat) w.full_screen_flip = !w.full_screen_flip;
      } else if (alt && key.sym == SDLK_s) {
        if (!event.key.repeat) save_picture(w);
      } else {
        other(event);
      }
    } else {
      other(event);
    }
  }
  // The toggles that came together make one change or none: a burst of
  // them does not stall the run on a change per press.
  if (w.full_screen_flip) toggle_full_screen(w);
  w.full_screen_flip = false;
}

namespace {

// Handles pending window events; keys go to `keyboard` when given, and a
// key is reported through the result when not.
bool pump_events(Window& w, KeyboardBuffer* keyboard) {
  bool key_seen = false;
  pump_window_events(w, [&](const SDL_Event& event) {
    if (event.type != SDL_KEYDOWN || is_shift_or_lock_key(event.key.keysym.sym)) return;
    if (keyboard)
      push_key(*keyboard, bios_key_word(event.key.keysym));
    else
      key_seen = true;
  });
  return key_seen;
}

// SDL_AUDIODRIVER's names (a comma-separated list) that are no audio
// driver of this SDL, with the ones it has.
std::string unknown_audio_drivers(const std::string& asked) {
  std::string unknown, known;
  bool any_known = false;
  for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
    known += (known.empty() ? "" : ", ") + std::string(SDL_GetAudioDriver(i));
  size_t start = 0;
  while (start <= asked.size()) {
    const size_t comma = std::min(asked.find(',', start), asked.size());
    const std::string name = asked.substr(start, comma - start);
    bool found = false;
    for (int i = 0; i < SDL_GetNumAudioDrivers() && !found; ++i) found = SDL_strcasecmp(name.c_str(), SDL_GetAudioDriver(i)) == 0;
    if (!found) unknown += (unknown.empty() ? "" : ", ") + in_quotes(name);
    any_known = any_known || found;
    start = comma + 1;
  }
  if (unknown.empty()) return {};
  return "SDL_AUDIODRIVER names " + unknown + ", which this SDL does not have (it has " + known + ")" +
         (any_known ? "" : "; playing no sound");
}

// The window's settings from the environment that hold a value it does not
// know: one line each, saying what is taken instead.
void report_unknown_window_settings(const Options& options) {
  if (const char* present = SDL_getenv("FIREINTRO_PRESENT"); present && !present_way_known(present))
    std::fprintf(stderr, "fireintro: FIREINTRO_PRESENT=%s is neither texture nor surface; taking the default way\n",
                 in_quotes(present).c_str());
  if (const char* driver = SDL_getenv("SDL_AUDIODRIVER"); driver && !options.no_sound)
    if (const std::string unknown = unknown_audio_drivers(driver); !unknown.empty())
      std::fprintf(stderr, "fireintro: %s\n", unknown.c_str());
}

}  // namespace

int run_window(const Options& options, std::string& no_window_reason) {
  report_unknown_window_settings(options);
  Window w;
  w.study = options.study;
  if (!options.study) {
    w.look = options.look;
    w.scaling = options.scaling;
  }
  w.painter.look = w.look;
  w.painter.scaling = w.scaling;
  FrontEnd front;
  front.sound = SoundOutput::device;
  // The device is SDL's, as the window is: the window passes on its removal.
  front.open_audio = [&w](const SoundCardMaker& make_card) -> std::unique_ptr<AudioDevice> {
    std::unique_ptr<SdlAudio> audio = open_sdl_audio(make_card);
    w.audio = audio.get();
    return audio;
  };
  front.unavailable_code = window_unavailable;
  front.report_unavailable = false;  // the caller may try the terminal instead
  if (options.study) {
    // Study mode has no terminal to fall back on: no window ends the run.
    front.unavailable_code = 1;
    front.report_unavailable = true;
  }
  front.open = [&](Run& run, std::string&) {
    // Signals end the run through the frame loop, not through SDL's own
    // handlers, which would turn them into a closed window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!start_video(no_window_reason, options.verbose)) return false;
    const bool study = run.options.study;
    if (!open_window(w, no_window_reason, study ? study_layout::width : initial_width,
                     study ? study_layout::height : initial_height, options.verbose))
      return false;
    watch_x11_window(w.window);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);  // for x11_alt_held
    return true;
  };
  if (options.study) {
    // The study drives the intro itself; the end screen it was left on is
    // the one printed after.
    const auto open = front.open;
    front.open = [&, open](Run& run, std::string& error) {
      if (open(run, error)) return true;
      error = "study mode needs a window: " + no_window_reason;
      return false;
    };
    front.program = [&](Run& run) { return run_study_in_window(w, run); };
  }
  front.show_frame = [&](Run& run) {
    present(w, run.pc.vga, true);
    pump_events(w, &run.pc.keyboard);
    if (w.quit) throw PowerOff{};
  };
  // The picture just presented, scanned out once for both.
  front.shown_picture = [&](Run&, int& width, int& height) {
    width = w.texture_width;
    height = w.texture_height;
    return w.pixels.data();
  };
  // The end screen is up while a recording's last seconds are encoded.
  front.ended = [&](Run& run) {
    if (run.recording) present(w, run.pc.vga, true);
  };
  // The PC's display keeps the end screen after the program has ended; so
  // does the window, with the cursor blinking, until a key or close. It is
  // refreshed at the run's --fps rate; an unpaced run's too, since the hold
  // waits for a person and has nothing to hurry.
  if (!options.study) front.hold_end_screen = [&](Run& run) {
    pause_device_sound(run, true);
    Pacer refresh(run.options.fps);
    while (!w.quit && !pump_events(w, nullptr)) {
      check_stop_signal();
      present(w, run.pc.vga, true);
      refresh.wait_for_next_frame();
    }
  };
  front.close = [&](Run&) {
    if (options.stats && w.cost.refreshes) print_presentation_cost(w);
    w.audio = nullptr;
    // A lost display is left as it is: closing the window or the library
    // would wait on a connection that is gone.
    if (x11_connection_lost()) return;
    close_window(w);
    stop_watching_x11_window();
    SDL_Quit();
  };
  return run_front_end(options, front);
}
