// Windows has no X11 below SDL: nothing to watch, and SDL's own events
// carry the modifiers held at a key press.
#include "window/x11_watch.h"

void catch_x11_errors() {}
void watch_x11_window(SDL_Window*) {}
void stop_watching_x11_window() {}
bool x11_window_destroyed() { return false; }
bool x11_connection_lost() { return false; }
std::optional<bool> x11_alt_held(const SDL_SysWMmsg&) { return std::nullopt; }
std::string x11_display_failure(bool) { return {}; }
