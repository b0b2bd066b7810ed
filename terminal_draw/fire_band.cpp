#include "terminal_draw/fire_band.h"

#include <algorithm>

#include "fire/fire.h"
#include "pc/vga.h"

namespace {
constexpr int band_top = fire_geometry::band_first_screen_row;  // screen rows 25..171
constexpr int band_height = FireBuffer::shown_rows;
constexpr int band_width = vga::screen_width;
// The band's shape on a 4:3 monitor: 320 wide by 147 * 1.2 high, as the
// ratio 800:441.
constexpr int band_aspect_width = 800;
constexpr int band_aspect_height = 441;
// Without colours the band is drawn in these, darkest first, one a cell.
constexpr std::string_view shading_ramp = " .:-=+*#%@";
constexpr std::string_view upper_half_block = "▀";

// Mean colour of the pixels [x0, x1) x [y0, y1).
uint32_t mean_colour(const uint32_t* pixels, int x0, int x1, int y0, int y1) {
  uint32_t r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint32_t c = pixels[y * vga::screen_width + x];
      r += (c >> 16) & 0xFF;
      g += (c >> 8) & 0xFF;
      b += c & 0xFF;
      ++n;
    }
  return ((r / n) << 16) | ((g / n) << 8) | (b / n);
}

uint32_t blend(uint32_t a, uint32_t b) {
  return (((a >> 16 & 0xFF) + (b >> 16 & 0xFF)) / 2) << 16 | (((a >> 8 & 0xFF) + (b >> 8 & 0xFF)) / 2) << 8 |
         ((a & 0xFF) + (b & 0xFF)) / 2;
}

// The shading character for a colour's brightness (ITU-R BT.601 weights).
std::string_view shade(uint32_t c) {
  const uint32_t luma = (299 * (c >> 16 & 0xFF) + 587 * (c >> 8 & 0xFF) + 114 * (c & 0xFF)) / 1000;
  return shading_ramp.substr(luma * shading_ramp.size() / 256, 1);
}

// How the band is drawn on a terminal: two pixel rows a cell as '▀' in two
// colours; on a terminal that is not UTF-8 one row a cell as a space in the
// background colour; without colours one row a cell as a shading character.
enum class BandStyle { half_blocks, coloured_spaces, shading };

BandStyle band_style(const TerminalAbilities& terminal) {
  if (terminal.colours == ColourDepth::none) return BandStyle::shading;
  return terminal.characters == CharacterSet::utf8 ? BandStyle::half_blocks : BandStyle::coloured_spaces;
}

// The cell whose upper and lower halves have these mean colours.
BandCell band_cell(BandStyle style, ColourDepth depth, uint32_t upper, uint32_t lower) {
  switch (style) {
    case BandStyle::half_blocks:
      return {terminal_colour(depth, upper), terminal_colour(depth, lower), upper_half_block};
    case BandStyle::coloured_spaces: return {std::nullopt, terminal_colour(depth, blend(upper, lower)), " "};
    case BandStyle::shading: break;
  }
  return {std::nullopt, std::nullopt, shade(blend(upper, lower))};
}

void append_colour(std::string& out, ColourDepth depth, ColourLayer layer, uint32_t colour) {
  out += "\x1b[" + sgr_colour(depth, layer, colour) + "m";
}
}  // namespace

BandPlace place_band(int columns, int rows) {
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  // Each cell holds two square pixels; the band is 800:441 in pixels.
  int width = std::min(columns, 2 * rows * band_aspect_width / band_aspect_height);
  width = std::max(width, 1);
  int height = (width * band_aspect_height + band_aspect_width) / (2 * band_aspect_width);
  height = std::clamp(height, 1, rows);
  return {(columns - width) / 2, (rows - height) / 2, width, height};
}

std::string clear_screen_sequence(ColourDepth depth) {
  if (depth == ColourDepth::none) return "\x1b[0m\x1b[2J";
  return "\x1b[0;" + sgr_colour(depth, ColourLayer::background, terminal_colour(depth, 0)) + "m\x1b[2J";
}

std::string draw_fire_band(TerminalPicture& shown, const uint32_t* pixels, int columns, int rows,
                           const TerminalAbilities& terminal) {
  const ColourDepth depth = terminal.colours;
  const BandStyle style = band_style(terminal);
  std::string out;
  if (shown.columns != columns || shown.rows != rows || shown.colours != depth ||
      shown.characters != terminal.characters) {
    out += clear_screen_sequence(depth);
    shown = {.columns = columns,
             .rows = rows,
             .colours = depth,
             .characters = terminal.characters,
             .cells = std::vector<std::optional<BandCell>>(static_cast<size_t>(columns) * rows)};
  }
  const BandPlace band = place_band(columns, rows);
  const int pixel_rows = 2 * band.rows;
  std::optional<uint32_t> foreground, background;  // the terminal's colours now; not known at first
  for (int cy = 0; cy < band.rows; ++cy) {
    int cursor_x = -1;  // column the cursor stands at, -1 when unknown
    for (int cx = 0; cx < band.columns; ++cx) {
      const int x0 = cx * band_width / band.columns;
      const int x1 = std::max(x0 + 1, (cx + 1) * band_width / band.columns);
      uint32_t half[2];
      for (int h = 0; h < 2; ++h) {
        const int py = 2 * cy + h;
        const int y0 = band_top + py * band_height / pixel_rows;
        const int y1 = std::max(y0 + 1, band_top + (py + 1) * band_height / pixel_rows);
        half[h] = mean_colour(pixels, x0, x1, y0, y1);
      }
      const BandCell cell = band_cell(style, depth, half[0], half[1]);
      const int column = band.left + cx, row = band.top + cy;
      std::optional<BandCell>& was = shown.cells[static_cast<size_t>(row) * columns + column];
      if (was == cell) continue;
      was = cell;
      if (cursor_x != column) out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
      if (cell.foreground && cell.foreground != foreground)
        append_colour(out, depth, ColourLayer::foreground, *cell.foreground);
      if (cell.background && cell.background != background)
        append_colour(out, depth, ColourLayer::background, *cell.background);
      if (cell.foreground) foreground = cell.foreground;
      if (cell.background) background = cell.background;
      out += cell.character;
      cursor_x = column + 1 < columns ? column + 1 : -1;
    }
  }
  return out;
}
