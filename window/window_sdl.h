#pragma once
#include "app/options.h"

#include <string>

// What run_window returns when no window could be opened at all; the
// reason is in `no_window_reason` and nothing has been printed.
inline constexpr int window_unavailable = -1;

// Runs the intro in an SDL window and keeps the end screen up until a key
// or the window is closed. Returns the process's exit code.
int run_window(const Options& options, std::string& no_window_reason);
