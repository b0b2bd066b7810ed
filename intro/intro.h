#pragma once
#include "intro_state/intro_state.h"
#include "pc/pc.h"

// The whole intro as one straight sequence: fire until a key, zoom, end
// screen. Returns the exit code, 0.
int run_intro(Pc& pc, IntroState& intro);

// The same on a fresh program start.
int run_intro(Pc& pc);
