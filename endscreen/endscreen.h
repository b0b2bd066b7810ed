#pragma once
// The text-mode picture left behind at exit: a tiled pattern of block
// characters, two of them redefined, below the top line.
#include "intro_state/intro_state.h"
#include "pc/pc.h"

inline constexpr uint8_t top_line_attribute = vga::text_attribute(vga::red, vga::white);

// Writes one byte (character or attribute) at text_ptr and moves it on.
void write_text_byte(IntroState& intro, Vga& vga, uint8_t value);

// Row 0: the 80 characters of the top line, each bright white on red.
void write_top_line(IntroState& intro, Vga& vga);

// Loads one 16-row shape for `code` through the video BIOS.
void set_glyph(Vga& vga, const uint8_t* shape, uint16_t code);

// Redefines DCh and DFh, then fills rows 1..24 through text_ptr.
void end_screen(IntroState& intro, Pc& pc);
