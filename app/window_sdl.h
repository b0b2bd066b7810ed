#pragma once
#include "options.h"

// Runs the intro in an SDL window and keeps the end screen up until a key
// or the window is closed. Returns the process's exit code.
int run_window(const Options& options);
