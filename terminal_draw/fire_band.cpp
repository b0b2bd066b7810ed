#include "terminal_draw/fire_band.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <unordered_map>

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
constexpr std::string_view lower_half_block = "▄";
constexpr std::string_view full_block = "█";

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

// The digits of a number up to 255.
int digits(uint32_t n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// The length of sgr_colour(depth, layer, colour), without making it.
int sgr_length(ColourDepth depth, uint32_t colour) {
  switch (depth) {
    case ColourDepth::truecolor:
      return 5 + 2 + digits(colour >> 16 & 0xFF) + digits(colour >> 8 & 0xFF) + digits(colour & 0xFF);
    case ColourDepth::xterm256: return 5 + digits(colour);
    case ColourDepth::sixteen: return colour & 8 ? 3 : 2;
    case ColourDepth::none: break;
  }
  return 0;
}

// A cell as it may be written: its character and the colours that must be
// set for it (unset: whatever the terminal has).
struct CellWriting {
  std::string_view character;
  std::optional<uint32_t> foreground, background;
};

// What setting the colours of `w` costs from the terminal's colours now:
// the bytes of one SGR holding both, or nothing.
int colour_cost(ColourDepth depth, const CellWriting& w, const std::optional<uint32_t>& foreground,
                const std::optional<uint32_t>& background) {
  const bool set_fg = w.foreground && w.foreground != foreground;
  const bool set_bg = w.background && w.background != background;
  if (!set_fg && !set_bg) return 0;
  return 3 + (set_fg ? sgr_length(depth, *w.foreground) : 0) + (set_bg ? sgr_length(depth, *w.background) : 0) +
         (set_fg && set_bg ? 1 : 0);
}

// What writing `w` costs from the terminal's colours now: its colours'
// SGR and its character.
int writing_cost(ColourDepth depth, const CellWriting& w, const std::optional<uint32_t>& foreground,
                 const std::optional<uint32_t>& background) {
  return colour_cost(depth, w, foreground, background) + static_cast<int>(w.character.size());
}

// The cheapest way to write `cell` from the terminal's colours now. A
// half-block cell shows the same with its halves swapped under '▄', and
// one of a single colour as a space in the background alone (one byte) or
// as '█' in the foreground alone: whichever costs the fewest bytes. Ties
// keep '▀'.
CellWriting cheapest_writing(ColourDepth depth, const BandCell& cell, const std::optional<uint32_t>& foreground,
                             const std::optional<uint32_t>& background) {
  CellWriting best{cell.character, cell.foreground, cell.background};
  if (cell.character != upper_half_block) return best;
  int best_cost = writing_cost(depth, best, foreground, background);
  auto consider = [&](const CellWriting& w) {
    const int cost = writing_cost(depth, w, foreground, background);
    if (cost < best_cost) {
      best = w;
      best_cost = cost;
    }
  };
  consider({lower_half_block, cell.background, cell.foreground});
  if (cell.foreground == cell.background) {
    consider({" ", std::nullopt, cell.background});
    consider({full_block, cell.foreground, std::nullopt});
  }
  return best;
}

void append_number(std::string& out, int n) {
  char digits_text[12];
  int length = 0;
  do {
    digits_text[length++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (length > 0) out += digits_text[--length];
}

// One SGR that sets what `w` needs of the colours and records them as the
// terminal's.
void append_colours(std::string& out, ColourDepth depth, const CellWriting& w, std::optional<uint32_t>& foreground,
                    std::optional<uint32_t>& background) {
  const bool set_fg = w.foreground && w.foreground != foreground;
  const bool set_bg = w.background && w.background != background;
  if (!set_fg && !set_bg) return;
  out += "\x1b[";
  if (set_fg) out += sgr_colour(depth, ColourLayer::foreground, *w.foreground);
  if (set_fg && set_bg) out += ';';
  if (set_bg) out += sgr_colour(depth, ColourLayer::background, *w.background);
  out += 'm';
  if (set_fg) foreground = w.foreground;
  if (set_bg) background = w.background;
}

// The shortest way from where the cursor is (row `from_row`, column
// `from_column`; -1 when not known) to (row, column), all 0-based: an
// absolute move (CUP), or up or down (CUU, CUD) and then along the row
// (CUF, CUB, CHA, or a backspace a column for a short step back). No LF
// or CR: a shell may put output processing back under us, which would
// turn LF into CR LF; a backspace goes through it unchanged.
struct CursorMove {
  int length = 0;         // bytes written
  bool absolute = false;  // CUP
  int down = 0;           // rows down; up when below 0
  int along = 0;          // columns right; left when below 0
  enum class Along { by_distance, to_column, backspaces } how = Along::by_distance;
};

constexpr char backspace = '\b';

// The bytes of a relative move of `n` (above 0) with the final byte of the
// escape code: "\x1b[" and the count when above 1.
int relative_length(int n) { return 3 + (n > 1 ? digits(static_cast<uint32_t>(n)) : 0); }

CursorMove plan_cursor_move(int from_row, int from_column, int row, int column) {
  if (from_row == row && from_column == column) return {};
  CursorMove best{.length = 4 + digits(row + 1) + digits(column + 1), .absolute = true};
  if (from_column < 0) return best;
  CursorMove relative{.down = row - from_row, .along = column - from_column};
  if (relative.down != 0) relative.length += relative_length(std::abs(relative.down));
  if (relative.along != 0) {
    const int distance = std::abs(relative.along);
    int along = relative_length(distance);
    if (relative.along < 0 && distance < along) {
      along = distance;
      relative.how = CursorMove::Along::backspaces;
    }
    const int by_column = 3 + (column > 0 ? digits(column + 1) : 0);
    if (by_column < along) {
      along = by_column;
      relative.how = CursorMove::Along::to_column;
    }
    relative.length += along;
  }
  return relative.length < best.length ? relative : best;
}

void append_cursor_move(std::string& out, const CursorMove& move, int row, int column) {
  if (move.length == 0) return;
  if (move.absolute) {
    out += "\x1b[";
    append_number(out, row + 1);
    out += ';';
    append_number(out, column + 1);
    out += 'H';
    return;
  }
  if (move.down != 0) {
    out += "\x1b[";
    if (std::abs(move.down) > 1) append_number(out, std::abs(move.down));
    out += move.down > 0 ? 'B' : 'A';
  }
  if (move.along == 0) return;
  const int distance = std::abs(move.along);
  switch (move.how) {
    case CursorMove::Along::backspaces: out.append(static_cast<size_t>(distance), backspace); return;
    case CursorMove::Along::to_column:
      out += "\x1b[";
      if (column > 0) append_number(out, column + 1);
      out += 'G';
      return;
    case CursorMove::Along::by_distance:
      out += "\x1b[";
      if (distance > 1) append_number(out, distance);
      out += move.along > 0 ? 'C' : 'D';
      return;
  }
}

// The changed cells of a picture, in the order they are written. Raster
// order needs no cursor moves between neighbours, but in 24-bit colour
// nearly every cell then sets both its colours; so from each cell the next
// one is the cheapest of: the next one along the rows, and the nearest
// still to write (after the cursor, and from just before it on its row and
// the rows next to it) that shares both colours with the terminal's now,
// or one of them (any half can go in either layer, see cheapest_writing).
struct PendingCell {
  int index;  // row * columns + column on the screen
  BandCell cell;
};

uint64_t colour_pair(uint32_t a, uint32_t b) {
  return a < b ? uint64_t{a} << 32 | b : uint64_t{b} << 32 | a;
}

// The cells to write that hold a colour (or a pair), in raster order.
struct CellsOf {
  std::vector<int> pending;  // indices into the picture's list of changed cells
  // For each place in `pending`, a place at or before the next one still
  // to write; written ones are passed over once, the links shortened as
  // they are followed.
  std::vector<size_t> skip;
};

// The first place in `of.pending` at or after `k` whose cell is still to
// write; pending.size() when none is.
size_t next_unwritten(CellsOf& of, size_t k, const std::vector<bool>& written) {
  if (of.skip.empty())
    for (size_t i = 0; i <= of.pending.size(); ++i) of.skip.push_back(i);
  size_t at = k;
  while (at < of.pending.size() && (of.skip[at] != at || written[static_cast<size_t>(of.pending[at])])) {
    if (of.skip[at] == at) of.skip[at] = at + 1;
    at = of.skip[at];
  }
  while (k != at) {
    const size_t next = of.skip[k];
    of.skip[k] = at;
    k = next;
  }
  return at;
}

// The nearest cell of `of` at or after `from` in raster order (else the
// first one), skipping those written; -1 when none is left.
int nearest_of(CellsOf& of, const std::vector<PendingCell>& cells, const std::vector<bool>& written, int from) {
  const size_t first = next_unwritten(of, 0, written);
  if (first == of.pending.size()) return -1;
  const auto at = std::lower_bound(of.pending.begin() + static_cast<std::ptrdiff_t>(first), of.pending.end(), from,
                                   [&](int i, int index) { return cells[static_cast<size_t>(i)].index < index; });
  const size_t next = next_unwritten(of, static_cast<size_t>(at - of.pending.begin()), written);
  return of.pending[next < of.pending.size() ? next : first];
}
}  // namespace

namespace {
// How far back along a row the search for a cell in the colours now starts.
constexpr int look_back = 3;

// The changed cells written, the next one chosen each time as PendingCell
// says when `follow_colours` (half blocks in colour), else in raster order.
void write_cells(std::string& out, const std::vector<PendingCell>& cells, int columns, ColourDepth depth,
                 bool follow_colours, bool repeats, TerminalPicture& shown) {
  std::unordered_map<uint32_t, CellsOf> by_colour;
  std::unordered_map<uint64_t, CellsOf> by_pair;
  if (follow_colours) {
    by_colour.reserve(2 * cells.size());
    by_pair.reserve(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
      const BandCell& c = cells[i].cell;
      by_colour[*c.foreground].pending.push_back(static_cast<int>(i));
      if (c.background != c.foreground) by_colour[*c.background].pending.push_back(static_cast<int>(i));
      by_pair[colour_pair(*c.foreground, *c.background)].pending.push_back(static_cast<int>(i));
    }
  }
  std::vector<bool> written(cells.size());
  // The first cell still to write at or after each: a cell written points
  // past itself, and the chains are shortened as they are followed.
  std::vector<size_t> unwritten_from(cells.size() + 1);
  for (size_t i = 0; i <= cells.size(); ++i) unwritten_from[i] = i;
  auto first_unwritten = [&](size_t i) {
    while (unwritten_from[i] != i) {
      unwritten_from[i] = unwritten_from[unwritten_from[i]];
      i = unwritten_from[i];
    }
    return i;
  };
  // Where the cursor stands; the column is -1 when not known (at first, and
  // after the last column, where it stays put).
  int cursor_row = -1, cursor_column = -1;
  // The character written last, and how many times it is still to be
  // written again right after it: as REP where that is shorter.
  std::string_view last_character;
  int run = 0;
  auto end_run = [&] {
    if (run == 0) return;
    if (relative_length(run) < run * static_cast<int>(last_character.size())) {
      out += "\x1b[";
      if (run > 1) append_number(out, run);
      out += 'b';
    } else {
      for (int i = 0; i < run; ++i) out += last_character;
    }
    run = 0;
  };
  for (size_t done = 0; done < cells.size(); ++done) {
    int best = -1, best_cost = 0;
    bool best_free = false;  // the best needs no cursor move and no colour
    auto consider = [&](int i) {
      if (i < 0 || i == best || written[static_cast<size_t>(i)]) return;
      const PendingCell& c = cells[static_cast<size_t>(i)];
      const CellWriting w = cheapest_writing(depth, c.cell, shown.foreground, shown.background);
      const int extra = plan_cursor_move(cursor_row, cursor_column, c.index / columns, c.index % columns).length +
                        colour_cost(depth, w, shown.foreground, shown.background);
      const int cost = extra + static_cast<int>(w.character.size());
      if (best < 0 || cost < best_cost) {
        best = i;
        best_cost = cost;
        best_free = extra == 0;
      }
    };
    // The next one along the rows from the cursor; else the first one
    // left. (Looking further along leaves cells behind that cost more
    // later: fewer bytes in all with one.)
    const int cursor_index = cursor_column < 0 ? -1 : cursor_row * columns + cursor_column;
    const auto after_cursor = std::lower_bound(cells.begin(), cells.end(), cursor_index,
                                               [](const PendingCell& c, int index) { return c.index < index; });
    const size_t along = first_unwritten(static_cast<size_t>(after_cursor - cells.begin()));
    if (along < cells.size()) consider(static_cast<int>(along));
    if (best < 0) consider(static_cast<int>(first_unwritten(0)));
    if (follow_colours && !best_free) {
      // Near the cursor a relative move is short: look from a little
      // before it on its row and on the rows above and below it too.
      int from[4] = {std::max(cursor_index, 0), -1, -1, -1};
      if (cursor_index >= 0) {
        const int before = std::max(cursor_column - look_back, 0);
        from[1] = cursor_row * columns + before;
        if (cursor_row > 0) from[2] = (cursor_row - 1) * columns + before;
        from[3] = (cursor_row + 1) * columns + before;
      }
      // The cells in both colours now, and in each of them.
      CellsOf* in_colours[3] = {nullptr, nullptr, nullptr};
      if (shown.foreground && shown.background)
        if (auto pair = by_pair.find(colour_pair(*shown.foreground, *shown.background)); pair != by_pair.end())
          in_colours[0] = &pair->second;
      if (shown.foreground)
        if (auto of = by_colour.find(*shown.foreground); of != by_colour.end()) in_colours[1] = &of->second;
      if (shown.background && shown.background != shown.foreground)
        if (auto of = by_colour.find(*shown.background); of != by_colour.end()) in_colours[2] = &of->second;
      for (int start : from)
        for (CellsOf* of : in_colours)
          if (start >= 0 && of) consider(nearest_of(*of, cells, written, start));
    }
    const PendingCell& c = cells[static_cast<size_t>(best)];
    written[static_cast<size_t>(best)] = true;
    unwritten_from[static_cast<size_t>(best)] = static_cast<size_t>(best) + 1;
    const int row = c.index / columns, column = c.index % columns;
    const CursorMove move = plan_cursor_move(cursor_row, cursor_column, row, column);
    const CellWriting writing = cheapest_writing(depth, c.cell, shown.foreground, shown.background);
    if (repeats && move.length == 0 && writing.character == last_character &&
        colour_cost(depth, writing, shown.foreground, shown.background) == 0) {
      ++run;
    } else {
      end_run();
      append_cursor_move(out, move, row, column);
      append_colours(out, depth, writing, shown.foreground, shown.background);
      out += writing.character;
      last_character = writing.character;
    }
    cursor_row = row;
    cursor_column = column + 1 < columns ? column + 1 : -1;
  }
  end_run();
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

namespace {
// The band's cells that differ from `shown`, in raster order, with `shown`
// brought up to date; a new size or other abilities clear the screen first
// (into `out`).
std::vector<PendingCell> changed_cells(std::string& out, TerminalPicture& shown, const uint32_t* pixels, int columns,
                                       int rows, const TerminalAbilities& terminal) {
  const ColourDepth depth = terminal.colours;
  const BandStyle style = band_style(terminal);
  if (shown.columns != columns || shown.rows != rows || shown.colours != depth ||
      shown.characters != terminal.characters) {
    out += clear_screen_sequence(depth);
    shown = {.columns = columns,
             .rows = rows,
             .colours = depth,
             .characters = terminal.characters,
             .cells = std::vector<std::optional<BandCell>>(static_cast<size_t>(columns) * rows),
             .foreground = std::nullopt,
             .background = depth == ColourDepth::none ? std::nullopt
                                                      : std::optional<uint32_t>(terminal_colour(depth, 0))};
  }
  const BandPlace band = place_band(columns, rows);
  const int pixel_rows = 2 * band.rows;
  std::vector<PendingCell> changed;
  for (int cy = 0; cy < band.rows; ++cy) {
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
      const int index = (band.top + cy) * columns + band.left + cx;
      std::optional<BandCell>& was = shown.cells[static_cast<size_t>(index)];
      if (was == cell) continue;
      was = cell;
      changed.push_back({index, cell});
    }
  }
  return changed;
}

void append_colour(std::string& out, ColourDepth depth, ColourLayer layer, uint32_t colour) {
  out += "\x1b[" + sgr_colour(depth, layer, colour) + "m";
}
}  // namespace

std::string draw_fire_band(TerminalPicture& shown, const uint32_t* pixels, int columns, int rows,
                           const TerminalAbilities& terminal) {
  std::string out;
  const std::vector<PendingCell> changed = changed_cells(out, shown, pixels, columns, rows, terminal);
  write_cells(out, changed, columns, terminal.colours, band_style(terminal) == BandStyle::half_blocks,
              terminal.repeats, shown);
  return out;
}

std::string draw_fire_band_reference(TerminalPicture& shown, const uint32_t* pixels, int columns, int rows,
                                     const TerminalAbilities& terminal) {
  const ColourDepth depth = terminal.colours;
  std::string out;
  const std::vector<PendingCell> changed = changed_cells(out, shown, pixels, columns, rows, terminal);
  std::optional<uint32_t> foreground, background;  // the terminal's colours now; not known at first
  int cursor = -1;                                 // the cell the cursor stands at, -1 when unknown
  for (const PendingCell& c : changed) {
    const int row = c.index / columns, column = c.index % columns;
    if (cursor != c.index) out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
    if (c.cell.foreground && c.cell.foreground != foreground)
      append_colour(out, depth, ColourLayer::foreground, *c.cell.foreground);
    if (c.cell.background && c.cell.background != background)
      append_colour(out, depth, ColourLayer::background, *c.cell.background);
    if (c.cell.foreground) foreground = c.cell.foreground;
    if (c.cell.background) background = c.cell.background;
    out += c.cell.character;
    cursor = column + 1 < columns ? c.index + 1 : -1;
  }
  return out;
}
