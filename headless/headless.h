#pragma once
#include "app/options.h"

// Runs the intro with no window and no sound: scripted keys, optional dump
// of every frame. Returns the process's exit code.
int run_headless(const Options& options);
