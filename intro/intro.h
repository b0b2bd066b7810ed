#pragma once
#include "pc/pc.h"
#include "intro/shared_state.h"

inline constexpr uint8_t top_line_attribute = 0x4F;  // bright white on red

// The whole intro as one straight sequence: fire until a key, zoom, end
// screen. Returns the exit code, 0.
int run_intro(Pc& pc, SharedState& s);

// The same on a fresh program start.
int run_intro(Pc& pc);
