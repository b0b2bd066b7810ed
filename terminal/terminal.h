#pragma once
// The terminal front end: the fire drawn with half-block characters in the
// colours the terminal has, keys read raw from the terminal.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "capture/terminal_caps.h"

// Keys found in bytes read from a raw terminal: one BIOS key word for each
// key, an escape sequence (arrows, function keys) or a UTF-8 character
// counting as one. Ctrl+C (03h) is no key but an interrupt, Ctrl+Z (1Ah)
// a request to suspend: either one and everything after it are dropped.
struct TerminalKeys {
  std::vector<uint16_t> keys;
  bool interrupt = false;
  bool suspend = false;
};
TerminalKeys terminal_keys(std::string_view bytes);

// The fire band (screen rows 25..171) as the terminal shows it now: two
// pixel rows a cell, each cell's upper and lower colour as the terminal
// shows them (terminal_colour), or one colour, or one shading character.
struct TerminalPicture {
  int columns = 0;  // terminal size the cells were drawn for
  int rows = 0;
  ColourDepth colours = ColourDepth::truecolor;  // and the terminal's abilities
  CharacterSet characters = CharacterSet::utf8;
  std::vector<uint64_t> cells;  // upper << 24 | lower; ~0: unknown
};

// Where the band goes on a terminal of columns x rows: the largest area of
// the band's 4:3 shape, taking a cell as twice as high as it is wide.
struct BandPlace {
  int left, top, columns, rows;
};
BandPlace place_band(int columns, int rows);

// The escape codes that bring the terminal from `shown` to the band of
// `pixels` (320x200, 0x00RRGGBB), scaled to fit columns x rows: only cells
// that changed are written. Updates `shown`. On a UTF-8 terminal each cell
// is '▀' in two colours at the terminal's depth; on another one a space in
// the cell's colour; without colours a shading character (" .:-=+*#%@").
std::string draw_fire_band(TerminalPicture& shown, const uint32_t* pixels, int columns, int rows,
                           const TerminalAbilities& terminal = {});

// True when standard input and standard output are both terminals.
bool stdio_is_terminal();

// Runs the intro in the terminal; `notice` (when not empty) is printed
// first as one line. On a dumb terminal (TERM=dumb or unset) prints one
// line instead and returns 1 before anything is drawn. Returns the
// process's exit code: 130 after Ctrl+C.
int run_terminal(const Options& options, const std::string& notice);
