#pragma once
// The text-mode picture left behind at exit: a tiled pattern of block
// characters, two of them redefined, below the top line.
#include "pc/pc.h"
#include "intro/shared_state.h"

// Writes one byte (character or attribute) at text_ptr and moves it on.
void write_text_byte(SharedState& s, Vga& vga, uint8_t value);

// Loads one 16-row shape for `code` through the video BIOS.
void set_glyph(Vga& vga, const uint8_t* shape, uint16_t code);

// Redefines DCh and DFh, then fills rows 1..24 through text_ptr.
void end_screen(SharedState& s, Pc& pc);
