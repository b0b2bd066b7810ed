#pragma once
// The fire band in a terminal's cells: where it goes on a terminal of a
// given size, and the escape codes that bring the screen up to date.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_draw/terminal_caps.h"

// A cell of the band as the terminal shows it: the colours it sets, at the
// terminal's depth, and its character.
struct BandCell {
  std::optional<uint32_t> foreground;  // the upper half's colour, under '▀'
  std::optional<uint32_t> background;  // the lower half's colour, or the whole cell's
  std::string_view character;          // '▀', a space or a shading character
  bool operator==(const BandCell&) const = default;
};

// The screen as the last drawing left it: the size and abilities it was
// drawn for, and each cell (empty where it is not known: after a clear).
struct TerminalPicture {
  int columns = 0;
  int rows = 0;
  ColourDepth colours = ColourDepth::truecolor;
  CharacterSet characters = CharacterSet::utf8;
  std::vector<std::optional<BandCell>> cells;
  // The colours the terminal draws in now; unset when not known.
  std::optional<uint32_t> foreground, background;
};

// Where the band goes on a terminal of columns x rows: the largest area of
// the band's 4:3 shape, taking a cell as twice as high as it is wide.
struct BandPlace {
  int left, top, columns, rows;
};
BandPlace place_band(int columns, int rows);

// The escape codes that bring the terminal from `shown` to the band (screen
// rows 25..171) of `pixels` (320x200, 0x00RRGGBB), scaled to fit columns x
// rows: only cells that changed are written, each in the way that needs the
// fewest bytes ('▀', or '▄' with the colours swapped; a cell of one colour
// as a space in the background, or '█'), after the shortest cursor move;
// where the terminal has REP, a run of cells written alike as one cell and
// a repeat. Updates `shown`; a new size or
// other abilities clear the screen first. On a UTF-8 terminal each cell is
// '▀' in two colours at the terminal's depth, two pixel rows a cell; on
// another one a space in the cell's colour; without colours a shading
// character (" .:-=+*#%@").
std::string draw_fire_band(TerminalPicture& shown, const uint32_t* pixels, int columns, int rows,
                           const TerminalAbilities& terminal = {});

// The same picture written the straightforward way: every changed cell in
// raster order as '▀', an absolute cursor move after each gap, each colour
// in an SGR of its own when it changes. The oracle of draw_fire_band's
// ordering and the baseline of its figures.
std::string draw_fire_band_reference(TerminalPicture& shown, const uint32_t* pixels, int columns, int rows,
                                     const TerminalAbilities& terminal = {});

// SGR 0, the background black in the terminal's colours (its own
// background without colours), the whole screen cleared.
std::string clear_screen_sequence(ColourDepth depth);
