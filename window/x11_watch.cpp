#include "window/x11_watch.h"

#include "app/library_chatter.h"
#include "host/message_text.h"
#include "host/signals.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::atomic<unsigned long> watched{0};  // the window's XID, 0 when none
std::atomic<unsigned long> closed{0};   // the window's XID once it is closed
std::atomic<bool> destroyed{false};
Display* display_of_window = nullptr;
XErrorHandler previous_error = nullptr;
XIOErrorHandler previous_io_error = nullptr;

// An error about our window means it is gone; any other goes where it
// went before. Requests about the window may still be on their way after
// it is closed (the input method's last events to it, sent as the library
// shuts down): their errors are no news, and Xlib's own handler would end
// the process on them.
int on_x_error(Display* display, XErrorEvent* event) {
  const bool about_window = event->error_code == BadWindow || event->error_code == BadDrawable;
  const unsigned long window = watched.load();
  if (about_window && window != 0 && event->resourceid == window) {
    destroyed = true;
    return 0;
  }
  if (about_window && closed.load() != 0 && event->resourceid == closed.load()) return 0;
  return previous_error ? previous_error(display, event) : 0;
}

std::atomic<bool> lost{false};

// The connection is gone: one line, once. The run ends as a closed
// window's does, keeping what a recording holds, on its next frame.
int on_io_error(Display*) {
  if (!lost.exchange(true)) {
    constexpr char line[] = "fireintro: the connection to the display was lost\n";
    ssize_t ignored = ::write(STDERR_FILENO, line, sizeof line - 1);
    (void)ignored;
  }
  return 0;
}

// Where Xlib would end the process after the handler above: it returns
// instead, and Xlib leaves the broken connection alone from then on.
void on_io_exit(Display*, void*) {}

// True when `count` more descriptors can be opened.
bool descriptors_left(int count) {
  std::vector<int> taken;
  bool enough = true;
  for (int i = 0; i < count && enough; ++i) {
    const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    enough = fd >= 0 || errno != EMFILE;
    if (fd >= 0) taken.push_back(fd);
  }
  for (int fd : taken) ::close(fd);
  return enough;
}

// The last line of `text` that holds anything, its control characters left out.
std::string last_line(const std::string& text) {
  std::string line, last;
  for (char c : text + "\n") {
    if (c == '\n') {
      if (line.find_first_not_of(' ') != std::string::npos) last = line;
      line.clear();
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      line += c;
    }
  }
  while (!last.empty() && last.back() == ' ') last.pop_back();
  return last;
}
}  // namespace

std::string x11_display_failure(bool verbose) {
  const char* name = std::getenv("DISPLAY");
  if (!name) return {};
  const std::string failed = "display " + in_quotes(name) + ": ";
  // The connection, the authority file and what SDL opens beside them take
  // a descriptor each: near the limit, the limit is the reason whatever the
  // library would make of it.
  rlimit limit{};
  if (!descriptors_left(4) && ::getrlimit(RLIMIT_NOFILE, &limit) == 0)
    return failed + std::strerror(EMFILE) + " (the open-files limit is " + std::to_string(limit.rlim_cur) + ")";
  LibraryChatter chatter;
  hold_library_chatter(chatter);
  errno = 0;
  Display* display = XOpenDisplay(nullptr);
  const int error = errno;
  const std::string said = last_line(held_library_chatter(chatter));
  release_library_chatter(chatter, verbose);
  if (display) {
    XCloseDisplay(display);
    return {};
  }
  if (!said.empty()) return failed + said;
  return failed + (error != 0 ? std::strerror(error) : "the X library gives no reason");
}

void watch_x11_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  watched = info.info.x11.window;
  closed = 0;
  display_of_window = info.info.x11.display;
  destroyed = false;
  catch_x11_errors();
  previous_io_error = XSetIOErrorHandler(on_io_error);
  XSetIOErrorExitHandler(display_of_window, on_io_exit, nullptr);
}

bool x11_connection_lost() { return lost.load(); }

void catch_x11_errors() {
  const XErrorHandler before = XSetErrorHandler(on_x_error);
  if (before != on_x_error) previous_error = before;  // set once: the handler stays ours
}

void stop_watching_x11_window() {
  if (watched.load() == 0) return;
  if (lost.load()) {
    watched = 0;
    display_of_window = nullptr;
    return;
  }
  // The errors of requests still on their way (destroying a window that
  // is gone already) come in here, while our handler takes them.
  XSync(display_of_window, False);
  // The error handler stays (see catch_x11_errors).
  XSetIOErrorHandler(previous_io_error);
  closed = watched.load();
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
