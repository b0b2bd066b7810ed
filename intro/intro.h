#pragma once
#include "pc/pc.h"
#include "intro/shared_state.h"

inline constexpr uint8_t top_line_attribute = vga::text_attribute(vga::red, vga::white);

// The whole intro as one straight sequence: fire until a key, zoom, end
// screen. Returns the exit code, 0.
int run_intro(Pc& pc, SharedState& s);

// The same on a fresh program start.
int run_intro(Pc& pc);
