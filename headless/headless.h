#pragma once
#include "app/options.h"

// Runs the intro with no display and no audio device: scripted keys, the
// sound rendered offline into the run's files. Returns the exit code.
int run_headless(const Options& options);
