#include "window/x11_watch.h"

#include "app/signals.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<unsigned long> watched{0};  // the window's XID, 0 when none
std::atomic<bool> destroyed{false};
Display* display_of_window = nullptr;
XErrorHandler previous_error = nullptr;
XIOErrorHandler previous_io_error = nullptr;

// An error about our window means it is gone; any other goes where it
// went before.
int on_x_error(Display* display, XErrorEvent* event) {
  const unsigned long window = watched.load();
  if (window != 0 && event->resourceid == window &&
      (event->error_code == BadWindow || event->error_code == BadDrawable)) {
    destroyed = true;
    return 0;
  }
  return previous_error ? previous_error(display, event) : 0;
}

// Xlib ends the process when this returns, and nothing can unwind from
// here: one line, then what a crash does (its hooks stop the encoder and
// remove unfinished files, the terminal would be put back).
int on_io_error(Display*) {
  constexpr char line[] = "fireintro: the connection to the display was lost\n";
  ssize_t ignored = ::write(STDERR_FILENO, line, sizeof line - 1);
  (void)ignored;
  run_crash_hooks();
  ::_exit(1);
}
}  // namespace

void watch_x11_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  watched = info.info.x11.window;
  display_of_window = info.info.x11.display;
  destroyed = false;
  previous_error = XSetErrorHandler(on_x_error);
  previous_io_error = XSetIOErrorHandler(on_io_error);
}

void stop_watching_x11_window() {
  if (watched.load() == 0) return;
  // The errors of requests still on their way (destroying a window that
  // is gone already) come in here, while our handler takes them.
  XSync(display_of_window, False);
  XSetErrorHandler(previous_error);
  XSetIOErrorHandler(previous_io_error);
  watched = 0;
  display_of_window = nullptr;
}

bool x11_window_destroyed() { return destroyed.load(); }

std::optional<bool> x11_alt_held(const SDL_SysWMmsg& message) {
  if (message.subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& event = message.msg.x11.event;
  if (event.type != KeyPress) return std::nullopt;
  // Alt is the modifier whose keys are the Alt keys; Mod1 on any usual map.
  unsigned alt_mask = Mod1Mask;
  if (XModifierKeymap* map = XGetModifierMapping(event.xkey.display)) {
    const KeyCode alt_l = XKeysymToKeycode(event.xkey.display, XK_Alt_L);
    for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (alt_l != 0 && map->modifiermap[modifier * map->max_keypermod + k] == alt_l) alt_mask = 1u << modifier;
    XFreeModifiermap(map);
  }
  return (event.xkey.state & alt_mask) != 0;
}
