#pragma once
// The 80x25 text screen as text for a terminal: colour escape codes (SGR) at
// the depth the terminal has, and the characters closest to the glyphs in
// its character set.
#include <string>
#include <string_view>

#include "terminal_draw/terminal_caps.h"
#include "pc/vga.h"

// The whole text screen, 25 lines, each ending in a newline. On a terminal
// with colours each line ends in SGR 0, so the terminal's own colours are
// back after it; without colours (or with NO_COLOR) there are no escape
// codes at all, only the characters. A line is cut to `terminal.columns`
// when that is narrower than 80 cells. The defaults give 24-bit colour and
// UTF-8 at the full 80 cells.
std::string ansi_screen(const Vga& vga, const TerminalAbilities& terminal = {});

// The text one character code is shown as. In UTF-8, a code with the font's
// own shape is its CP437 character (a blank shape is a space) and a
// redefined shape becomes the block element nearest to it, dot for dot. In
// ASCII, the nearest ASCII character to either, or '?'.
std::string_view cell_character(const Vga& vga, uint8_t code, CharacterSet characters = CharacterSet::utf8);

// Writes ansi_screen to standard output, for the terminal the environment
// describes. False when it could not be written.
bool print_ansi_screen(const Vga& vga);
