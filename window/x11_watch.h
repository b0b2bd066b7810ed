#pragma once
// A window that another program destroys, or a display connection that is
// cut, is not a fault of ours to report with Xlib's own five lines and an
// exit code of 1. A destroyed window counts as a closed one; a cut
// connection ends the run with one line, cleaning up as a crash would.
#include <SDL.h>

// Watches the X11 window behind `window` (nothing for other video drivers).
void watch_x11_window(SDL_Window* window);
// After the window is destroyed and before SDL closes the display.
void stop_watching_x11_window();

// True once the watched window was destroyed by someone else.
bool x11_window_destroyed();
