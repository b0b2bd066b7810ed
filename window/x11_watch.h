#pragma once
// What the window learns from X11 itself, below SDL.
//
// A window that another program destroys, or a display connection that is
// cut, is not a fault of ours to report with Xlib's own five lines and an
// exit code of 1. A destroyed window counts as a closed one; so does a cut
// connection, with one line that says so.
#include <SDL.h>

#include <optional>
#include <string>

// Takes the X library's errors, before SDL's video starts: SDL keeps the
// handler it finds and puts it back as it quits, before it closes the
// display, and errors about our window may still come then (the last
// events sent to it as the library shuts down).
void catch_x11_errors();

// Watches the X11 window behind `window` (nothing for other video drivers).
void watch_x11_window(SDL_Window* window);
// After the window is destroyed and before SDL closes the display.
void stop_watching_x11_window();

// True once the watched window was destroyed by someone else.
bool x11_window_destroyed();

// True once the connection to the display was lost (the server gone, the
// client killed): nothing more can be drawn, and the run ends as a closed
// window's does. The display must not be closed then.
bool x11_connection_lost();

// Whether Alt was held when the key of an X11 key press went down, as the
// X server saw it then; empty for any other event. SDL's own record of the
// held modifiers is dropped when the window loses the focus (as it may
// while going full screen) and read again from the keyboard as it is when
// the focus comes back, not as it was when a key queued meanwhile went
// down: an Alt+Enter typed fast would reach SDL as a plain Enter.
std::optional<bool> x11_alt_held(const SDL_SysWMmsg& message);

// Why the X display that DISPLAY names does not open, in the words of the
// X library: the line it printed of its own accord (the server's refusal
// of an unauthorised client), else the system's reason for the failed
// connection; or the open-files limit, when it leaves too few descriptors.
// Empty when the display opens. What the library printed is passed on to
// standard error only when `verbose`.
std::string x11_display_failure(bool verbose);
