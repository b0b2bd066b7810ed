#pragma once
// The 80x25 text screen as text for a terminal: 24-bit colour escape codes
// (SGR 38;2 / 48;2) and the Unicode characters closest to the glyphs.
#include <string>
#include <string_view>

#include "pc/vga.h"

// The whole text screen, 25 lines of 80 cells, each line ending in SGR 0 and
// a newline, so the terminal's own colours are back after it.
std::string ansi_screen(const Vga& vga);

// The Unicode text (UTF-8) one character code is shown as. A code with the
// font's own shape is its CP437 character (a blank shape is a space); a
// redefined shape becomes the block element nearest to it, dot for dot.
std::string_view cell_character(const Vga& vga, uint8_t code);

// Writes ansi_screen to standard output. False when it could not be written.
bool print_ansi_screen(const Vga& vga);
