/*
 * Draws the study picture into a 32-bit pixel array: the doubled frame or the heat view at the top
 * left, the magnifier below it and the text panel at the right. draw_study_rows paints all of this
 * for one band of rows through a clipping Canvas, so a band comes out the same as in a full
 * drawing. draw_study_picture asks for the whole height, while update_study_picture compares the
 * session and view with what StudyPictureMemory says was drawn last and repaints just the bands
 * that differ. The pointer is turned into a cell by pointed_cell, which the mark, the magnifier
 * and the palette line share.
 */
#include "study/overlay.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fire/fire.h"
#include "pc/fonts.h"
#include "pc/scanout.h"
#include "study/study_keys.h"

using namespace study_layout;

namespace {
constexpr uint32_t black = 0x000000, white = 0xFFFFFF, grey = 0x808080, dark = 0x202020, yellow = 0xFFFF40,
                   panel_text = 0xD0D0D0;
constexpr int glyph = 8;       // the ROM font's cell
constexpr int line_step = 11;  // panel lines
constexpr int panel_left = picture_width + 8;
constexpr int panel_top = 8;
constexpr int magnifier_top = picture_height + 8;
// Nine cells of 64 pixels take 576 of the picture's 640, which leaves a margin of 32 on each side.
constexpr int grid_columns = 9, grid_rows = 5;  // around the cell: one row above, the two it reads below
constexpr int grid_cell_width = 64, grid_cell_height = 32;
constexpr int heat_rows_end = heat_top + FireBuffer::rows * picture_zoom;  // 350

// Draws into the picture rows [top, bottom) only: any rows drawn this way
// come out as the whole picture has them.
struct Canvas {
  // Points at the start of the whole picture, not of the band, so coordinates mean the same
  // whatever band is drawn.
  uint32_t* pixels;
  int top = 0, bottom = height;
  void put(int x, int y, uint32_t colour) {
    if (x >= 0 && x < width && y >= top && y < bottom) pixels[y * width + x] = colour;
  }
  // The rectangle is cut to the band and to the picture's width before the loops, so it may start
  // at a negative x or y or run past the edges.
  void fill(int x, int y, int w, int h, uint32_t colour) {
    for (int j = std::max(y, top); j < std::min(y + h, bottom); ++j)
      for (int i = std::max(x, 0); i < std::min(x + w, width); ++i) pixels[j * width + i] = colour;
  }
  void frame(int x, int y, int w, int h, uint32_t colour) {
    fill(x, y, w, 1, colour);
    fill(x, y + h - 1, w, 1, colour);
    fill(x, y, 1, h, colour);
    fill(x + w - 1, y, 1, h, colour);
  }
  void text(int x, int y, const std::string& s, uint32_t colour) {
    // Skips text that lies wholly outside the band; text partly inside goes on, and put() cuts it
    // row by row.
    if (y + glyph <= top || y >= bottom) return;
    for (const char ch : s) {
      // char may be signed, and a code from 128 up would then turn into a negative index.
      const auto code = static_cast<unsigned char>(ch);
      // The font is read for codes below 128 only; any other character leaves a blank cell, as x
      // still moves on.
      if (code < 128)
        for (int row = 0; row < glyph; ++row)
          for (int dot = 0; dot < glyph; ++dot)
            if (rom_font_8x8[code * glyph + row] & (0x80 >> dot)) put(x + dot, y + row, colour);
      x += glyph;
    }
  }
  // The picture rows of [from, to) that this canvas draws.
  int first(int from) const { return std::max(from, top); }
  int end(int to) const { return std::min(to, bottom); }
};

// Red ends up in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, the layout of the colour
// constants above. The entry must be 0..255.
uint32_t dac_colour(const Vga& vga, int entry) {
  const uint8_t* c = &vga.dac[3 * entry];
  return uint32_t{widen_dac(c[0])} << 16 | uint32_t{widen_dac(c[1])} << 8 | widen_dac(c[2]);
}

// A false-colour ramp: black, blue, cyan, green, yellow, red, white in six
// even steps, so that neighbouring values stay apart.
uint32_t false_colour(int v) {
  static constexpr std::array<uint32_t, 7> stops = {0x000000, 0x0000FF, 0x00FFFF, 0x00FF00,
                                                    0xFFFF00, 0xFF0000, 0xFFFFFF};
  // For v 100: 600 / 256 picks segment 2, cyan to green, and t is 600 - 512 = 88. Blue falls from
  // 255 by 87 to 168, giving 0x00FFA8. The min keeps segment + 1 inside the seven stops.
  const int segment = std::min(v * 6 / 256, 5);
  const int t = v * 6 - segment * 256;  // 0..255 within the segment
  const uint32_t a = stops[segment], b = stops[segment + 1];
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    // Done in signed ints, since a channel may fall as well as rise across a segment.
    out |= static_cast<uint32_t>(ca + (cb - ca) * t / 256) << shift;
  }
  return out;
}

// The values the buffer holds, lowest and highest.
struct HeatRange {
  int low = 0, high = 255;
};

HeatRange heat_range(const FireBuffer& fire) {
  // The scan covers the seed row and the hidden rows too, so a single spark dot of 255 is enough
  // to set the top of the range.
  const auto [low, high] = std::minmax_element(fire.bytes.begin(), fire.bytes.end());
  return {*low, *high};
}

// The grey ramp is stretched from the lowest value the buffer holds (black)
// to the highest (white): the fire rarely passes 190, and unstretched it
// is mostly dark.
uint32_t heat_colour(HeatView view, int v, HeatRange range) {
  if (view != HeatView::grey) return false_colour(v);
  // A buffer with one value throughout would give a span of 0, and the division below needs at
  // least 1.
  const int span = std::max(range.high - range.low, 1);
  // With a range of 20..180, heat 100 gives 80 * 255 / 160 = 127. The clamp is for the legend and
  // the colour tables, which ask for all of 0..255, values outside the range included.
  const int grey = std::clamp((v - range.low) * 255 / span, 0, 255);
  return static_cast<uint32_t>(grey * 0x010101);
}

// The frame, every pixel twice as wide and high.
void draw_frame(Canvas& c, const StudySession& s, const StudyView& view) {
  const Vga& vga = s.machine->pc.vga;
  // Leaves before the palette table or the text scan is made when the band lies wholly below the
  // frame.
  if (c.first(0) >= c.end(picture_height)) return;
  if (vga.mode == vga::mode_13h) {
    static_assert(picture_zoom == 2);
    std::array<uint32_t, 256> colours;
    for (int e = 0; e < 256; ++e) colours[e] = dac_colour(vga, e);
    for (int y = c.first(0); y < c.end(picture_height); ++y) {
      const uint8_t* from = &vga.frame_buffer[y / picture_zoom * vga::screen_width];
      uint32_t* row = c.pixels + y * width;
      // Each source pixel is written twice across; the division of y above gives the doubling
      // down, as picture rows 20 and 21 both read frame row 10.
      for (int x = 0; x < vga::screen_width; ++x) row[2 * x] = row[2 * x + 1] = colours[from[x]];
    }
    return;
  }
// The end screen's 720 dots a line into 640.
  std::vector<uint32_t> text(vga::text_width * vga::text_height);
  // The whole text screen is scanned out even for a narrow band. The loop below then picks dot x *
  // 720 / 640: x 7 takes dot 7 and x 8 takes dot 9, so one dot in nine is dropped. Rows are taken
  // one for one.
  scan_out_text(vga, text.data(), view.refresh, true);
  for (int y = c.first(0); y < c.end(picture_height); ++y)
    for (int x = 0; x < picture_width; ++x)
      c.pixels[y * width + x] = text[y * vga::text_width + x * vga::text_width / picture_width];
}

// The heat ramp's legend: its colours from 0 to 255, the ends named.
void draw_legend(Canvas& c, HeatView view, HeatRange range) {
  constexpr int left = 368, top = 8;
  for (int v = 0; v < 256; ++v) c.fill(left + v, top, 1, 10, heat_colour(view, v, range));
  c.frame(left - 1, top - 1, 258, 12, grey);
  if (view == HeatView::grey) {
    c.text(left, top + 14, std::to_string(range.low) + ".." + std::to_string(range.high) + " stretched", white);
  } else {
    c.text(left, top + 14, "0", white);
    // The label is three glyphs, 24 pixels, wide: 12 to the left centres it under value 128, and
    // the 24 below ends "255" with the ramp.
    c.text(left + 128 - 12, top + 14, "128", white);
    c.text(left + 256 - 24, top + 14, "255", white);
  }
}

// The whole buffer the frame shows, its hidden rows and seed row included
// and marked at its right, and the sparks under it where their next dots
// fall, each named by its number, the names in lanes so that none covers
// another.
void draw_heat(Canvas& c, const StudySession& s, HeatView view) {
  const StudyMachine& m = *s.machine;
  // The buffer before the step is the one drawn, the same that cell_step and the palette line
  // read, so the heat under the pointer agrees with the text.
  const FireBuffer& fire = m.before.fire;
  c.fill(0, 0, picture_width, picture_height, black);
  const HeatRange range = heat_range(fire);
  std::array<uint32_t, 256> colours;
  for (int v = 0; v < 256; ++v) colours[v] = heat_colour(view, v, range);
  static_assert(picture_zoom == 2);
  for (int y = c.first(heat_top); y < c.end(heat_rows_end); ++y) {
    uint32_t* out = c.pixels + y * width;
    // Two picture rows a buffer row, with row 0 at heat_top: y 50 and 51 give row 0, and y 348 and
    // 349 give row 149, the seed row.
    const int row = (y - heat_top) / picture_zoom;
    for (int column = 0; column < FireBuffer::columns; ++column)
      out[2 * column] = out[2 * column + 1] = colours[fire.at(row, column)];
  }
  c.text(8, 8, view == HeatView::grey ? "heat view, grey" : "heat view, false colour", white);
  c.text(8, 24, "rows 0-146 shown, 147-148 hidden, 149 seed", white);
  draw_legend(c, view, range);
  // Beside the picture, where they cover none of it.
  c.fill(picture_width + 1, heat_top + FireBuffer::shown_rows * picture_zoom, 6, 2 * picture_zoom, grey);
  c.fill(picture_width + 1, heat_top + FireBuffer::seed_row * picture_zoom, 6, picture_zoom, yellow);
  constexpr int lanes = 4;
  // Holds for each lane where its last name ends; -1 marks a lane without a name, free even for a
  // spark at column 0.
  std::array<int, lanes> lane_end;
  lane_end.fill(-1);
  std::array<int, spark_count> order;
  for (int i = 0; i < spark_count; ++i) order[i] = i;
  // Placing names from left to right means that only the end of the last name in a lane has to be
  // looked at.
  std::sort(order.begin(), order.end(), [&](int a, int b) { return m.before.sparks[a].x < m.before.sparks[b].x; });
  for (const int i : order) {
    const Spark& spark = m.before.sparks[i];
    const int left = spark.x * picture_zoom;
    const std::string name = std::to_string(i);
    // Takes the first lane whose last name ends before this one begins. Sparks at columns 10 and
    // 15 start at pixels 20 and 30; a one-digit name ends at 20 + 8 + 2 = 30, so the second drops
    // to lane 1. When the first three are taken, the last is used without a test.
    int lane = 0;
    while (lane + 1 < lanes && lane_end[lane] >= left) ++lane;
    lane_end[lane] = left + glyph * static_cast<int>(name.size()) + 2;
    // The bar is 16 pixels wide, for the 8 columns from the spark's x.
    c.fill(left, heat_rows_end + 2 + lane * 2, 8 * picture_zoom, 2, yellow);
    c.text(left, heat_rows_end + 12 + lane * 9, name, yellow);
  }
}

void draw_pointer(Canvas& c, const StudySession& s, const StudyView& view) {
  int row = 0, column = 0;
  if (!pointed_cell(s, view, row, column)) return;
  if (view.heat != HeatView::off) {
    // The box lies one pixel outside the cell, which stays visible within it.
    c.frame(column * picture_zoom - 1, heat_top + row * picture_zoom - 1, picture_zoom + 2, picture_zoom + 2, white);
    return;
  }
  // Rounds down to the doubled pixel: pointer x 101 gives 100, and the box runs from 99 to 102. In
  // the zoom it marks the screen pixel under the pointer, not the cell that pixel samples.
  const int x = view.pointer_x / picture_zoom * picture_zoom, y = view.pointer_y / picture_zoom * picture_zoom;
  c.frame(x - 1, y - 1, picture_zoom + 2, picture_zoom + 2, white);
}

int palette_entry_under_pointer(const StudySession& s, const StudyView& view) {
  const StudyMachine& m = *s.machine;
  if (m.phase == StudyPhase::end_screen) return -1;
  // In the heat view the cell's heat is itself the palette entry. On the frame the entry comes
  // from video memory, so it is also found outside the fire band, where pointed_cell has no cell
  // to give.
  if (view.heat != HeatView::off) {
    int row = 0, column = 0;
    return pointed_cell(s, view, row, column) ? m.before.fire.at(row, column) : -1;
  }
  if (view.pointer_x < 0 || view.pointer_x >= picture_width || view.pointer_y < 0 || view.pointer_y >= picture_height)
    return -1;
  return m.pc.vga.frame_buffer[(view.pointer_y / picture_zoom) * vga::screen_width + view.pointer_x / picture_zoom];
}

// The panel's rows: its lines, then the palette strip, then the keys.
int panel_strip_top(size_t line_count) { return panel_top + static_cast<int>(line_count) * line_step + 4; }
// The strip is 16 high and the mark under it ends 24 below the strip's top; 32 leaves a gap of 8.
// update_study_picture takes the rows to redraw from these same two functions, so they have to
// match what draw_panel covers.
int panel_help_top(size_t line_count) { return panel_strip_top(line_count) + 32; }

void draw_panel(Canvas& c, const StudySession& s, const StudyView& view, const std::vector<std::string>& lines) {
  const int entry = palette_entry_under_pointer(s, view);
  int y = panel_top;
  for (const std::string& line : lines) {
    c.text(panel_left, y, line, panel_text);
    y += line_step;
  }
  // The palette as a strip, one column an entry, the pointed one marked.
  y = panel_strip_top(lines.size());
  const Vga& vga = s.machine->pc.vga;
  for (int i = 0; i < 256; ++i) c.fill(panel_left + i, y, 1, 16, dac_colour(vga, i));
  if (entry >= 0) c.fill(panel_left + entry, y + 18, 1, 6, white);
  y = panel_help_top(lines.size());
  if (view.going_to) {
    // A target of 0 stands for nothing typed yet, and just the cursor is shown.
    c.text(panel_left, y, "go to frame: " + (view.go_to ? std::to_string(view.go_to) : std::string()) + "_", yellow);
    y += line_step;
  }
  for (const char* help : {"Space pause/run    <- -> a frame back/on", "Home frame 1    [ ] half/double speed",
                           "H heat view    Enter a key for the intro", "? every key    Esc leave"}) {
    c.text(panel_left, y, help, grey);
    y += line_step;
  }
}

// An outline that shows on any colour: a dark line around a light one.
void outline(Canvas& c, int x, int y, int w, int h, uint32_t light) {
  c.frame(x, y, w, h, black);
  c.frame(x + 1, y + 1, w - 2, h - 2, light);
}

void draw_lines(Canvas& c, int x, int y, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    c.text(x, y, line, panel_text);
    y += line_step;
  }
}

// The pointed cell's heat over the last frames, a bar a frame, coloured by
// what made the frame after's value.
void draw_cell_history(Canvas& c, const StudySession& s, int row, int column) {
  const std::vector<CellHistoryPoint> points = cell_history(s, row, column);
  // No points means the history does not end at the machine's frame, or the end screen is up; the
  // area then stays as it was cleared.
  if (points.empty()) return;
  constexpr int left = 384, top = magnifier_top + grid_rows * grid_cell_height + 8, bar = 4, tall = 64;
  c.text(left, top, "heat, last " + std::to_string(points.size()) + " frames:", panel_text);
  c.text(left, top + line_step, "grey filter, blue seed,", grey);
  c.text(left, top + 2 * line_step, "yellow spark, red message", grey);
  const int base = top + 3 * line_step + tall + 4;
  // The background is as wide as a full history, so it keeps its size while the first frames are
  // still being gathered.
  c.fill(left - 1, base - tall - 1, static_cast<int>(history_frames) * bar + 2, tall + 2, dark);
  int x = left;
  for (const CellHistoryPoint& p : points) {
    const uint32_t colour = p.source == NextValueSource::seed        ? 0x4080FF
                            : p.source == NextValueSource::spark_dot ? yellow
                            : p.source == NextValueSource::message   ? 0xFF4040
                            : p.source == NextValueSource::frozen    ? grey
                                                                     : 0xC0C0C0;
    // Heat 155 gives 155 * 64 / 255 = 38 pixels. A cell at 0 still gets one pixel, so that its
    // colour can tell the source.
    const int h = std::max(1, p.value * tall / 255);
    c.fill(x, base - h, bar - 1, h, colour);
    x += bar;
  }
}

// On the end screen: the character cell under the pointer.
void draw_text_cell(Canvas& c, const StudySession& s, const StudyView& view) {
  // Checked here because magnifier_lines gives no lines at all for a pointer outside the picture,
  // and the area would be blank instead of showing the hint.
  if (view.pointer_x < 0 || view.pointer_x >= picture_width || view.pointer_y < 0 || view.pointer_y >= picture_height) {
    c.text(8, magnifier_top, "magnifier: point at a character cell", grey);
    return;
  }
  draw_lines(c, 8, magnifier_top, magnifier_lines(s, view));
}

void draw_magnifier(Canvas& c, const StudySession& s, const StudyView& view) {
  const StudyMachine& m = *s.machine;
  if (m.phase == StudyPhase::end_screen) return draw_text_cell(c, s, view);
  int row = 0, column = 0;
  if (!pointed_cell(s, view, row, column)) {
    c.text(8, magnifier_top, "magnifier: point at the fire", grey);
    return;
  }
  const CellStep step = cell_step(m, row, column);
  const HeatRange range = heat_range(m.before.fire);
  const int grid_left = (picture_width - grid_columns * grid_cell_width) / 2;
  for (int j = 0; j < grid_rows; ++j) {
    for (int i = 0; i < grid_columns; ++i) {
      // The pointed cell sits at j 1, i 4; the grid covers rows row - 1 to row + 3 and columns
      // column - 4 to column + 4.
      const int r = row - 1 + j, col = column - grid_columns / 2 + i;
      const int x = grid_left + i * grid_cell_width, y = magnifier_top + j * grid_cell_height;
      // Places left of, right of or above the buffer have no cell and stay unlabelled. Rows below
      // it are drawn further down with a 0, since the filter does count them, as zero.
      if (col < 0 || col >= FireBuffer::columns || r < 0) {
        c.fill(x, y, grid_cell_width - 1, grid_cell_height - 1, dark);
        continue;
      }
      const int v = r < FireBuffer::rows ? m.before.fire.at(r, col) : 0;
      const uint32_t colour = r < FireBuffer::rows ? (view.heat != HeatView::off ? heat_colour(view.heat, v, range)
                                                                                  : dac_colour(m.pc.vga, v))
                                                   : dark;
      c.fill(x, y, grid_cell_width - 1, grid_cell_height - 1, colour);
      // The three channels add up to 765 at most, and 384 is about half: a bright cell gets a
      // black label, a dim one a white label.
      const int brightness = ((colour >> 16) & 0xFF) + ((colour >> 8) & 0xFF) + (colour & 0xFF);
      const std::string label = std::to_string(v);
      c.text(x + (grid_cell_width - 8 * static_cast<int>(label.size())) / 2, y + 12, label,
             brightness > 384 ? black : white);
      // In the zoom no filter runs, so no cell is marked as read.
      if (step.source != NextValueSource::frozen)
        for (const FilterTerm& t : step.terms)
          if (t.read && t.row == r && t.column == col) outline(c, x, y, grid_cell_width - 1, grid_cell_height - 1, yellow);
      if (r == row && col == column) {
        outline(c, x, y, grid_cell_width - 1, grid_cell_height - 1, white);
        c.frame(x + 2, y + 2, grid_cell_width - 5, grid_cell_height - 5, black);
      }
    }
  }
  // Column 319's right term is the first cell of the row after: off the
  // grid, so its place is marked at the grid's right edge.
  if (step.source != NextValueSource::frozen && column == FireBuffer::columns - 1 && step.terms[2].read) {
    // The grid starts at row - 1, so three cells down is row + 2, the row this term is read from.
    const int x = grid_left + grid_columns * grid_cell_width + 2, y = magnifier_top + 3 * grid_cell_height;
    outline(c, x, y, 12, grid_cell_height - 1, yellow);
  }
  draw_lines(c, grid_left, magnifier_top + grid_rows * grid_cell_height + 8, magnifier_lines(s, view));
  draw_cell_history(c, s, row, column);
}

// Every key with what it does, over the picture.
void draw_help(Canvas& c) {
  const int top = 24, left = 24;
  // The two extra lines are the title and the gap below it, so the box grows with the key table.
  c.fill(left - 8, top - 8, picture_width - 2 * (left - 8), static_cast<int>(study_keys.size() + 2) * line_step + 16,
         dark);
  c.text(left, top, "study mode's keys (? again closes this)", white);
  int y = top + 2 * line_step;
  for (const StudyKey& key : study_keys) {
    c.text(left, y, key.keys, yellow);
    c.text(left + 20 * glyph, y, key.does, white);
    y += line_step;
  }
}

// Draws the picture's rows [top, bottom): the frame or the heat view
// covers the top left; the rest is cleared, then drawn on.
void draw_study_rows(const StudySession& s, const StudyView& view, const std::vector<std::string>& lines,
                     uint32_t* pixels, int top, int bottom) {
  // Every part below is called for every band with full picture coordinates, and the canvas drops
  // what lies outside. A part that wrote to the pixels without the canvas's bounds would spoil
  // rows that are not being redrawn.
  Canvas c{pixels, top, bottom};
  for (int y = top; y < bottom; ++y) {
    uint32_t* row = pixels + y * width;
    std::fill(y < picture_height ? row + picture_width : row, row + width, black);
  }
  if (view.heat != HeatView::off && s.machine->phase != StudyPhase::end_screen)
    draw_heat(c, s, view.heat);
  else
    draw_frame(c, s, view);
  // The pointer's box can reach one pixel past the right or lower edge of the picture. The grey
  // dividers come after it and cover that pixel.
  draw_pointer(c, s, view);
  c.fill(picture_width, 0, 1, height, grey);
  c.fill(0, picture_height, picture_width, 1, grey);
  draw_panel(c, s, view, lines);
  if (bottom > magnifier_top) draw_magnifier(c, s, view);
  // Comes last, since it covers the frame, the pointer's box and the rest of the area.
  if (view.help) draw_help(c);
}
}  // namespace

HeatView next_heat_view(HeatView view) {
  switch (view) {
    case HeatView::off: return HeatView::grey;
    case HeatView::grey: return HeatView::false_colour;
    case HeatView::false_colour: return HeatView::off;
  }
  return HeatView::off;
}

// Writes row and column only when it returns true.
bool pointed_cell(const StudySession& s, const StudyView& view, int& row, int& column) {
  const StudyMachine& m = *s.machine;
  if (m.phase == StudyPhase::end_screen || view.pointer_x < 0 || view.pointer_x >= picture_width ||
      view.pointer_y < 0)
    return false;
  // The heat view shows the buffer itself, even in the zoom, so the pointer maps straight to a
  // cell without the zoom's scaling: y 200 gives (200 - 50) / 2 = row 75. The hidden rows and the
  // seed row can be pointed at here.
  if (view.heat != HeatView::off) {
    if (view.pointer_y < heat_top || view.pointer_y >= heat_rows_end) return false;
    row = (view.pointer_y - heat_top) / picture_zoom;
    column = view.pointer_x / picture_zoom;
    return true;
  }
  if (view.pointer_y >= picture_height) return false;
  return cell_under_pixel(m, view.pointer_x / picture_zoom, view.pointer_y / picture_zoom, row, column);
}

std::vector<std::string> magnifier_lines(const StudySession& s, const StudyView& view) {
  const StudyMachine& m = *s.machine;
  if (m.phase == StudyPhase::end_screen) {
    if (view.pointer_x < 0 || view.pointer_x >= picture_width || view.pointer_y < 0 || view.pointer_y >= picture_height)
      return {};
    // Scales the pointer to a character cell: with 80 columns over 640 pixels, x 639 gives column
    // 79.
    return text_cell_lines(m.pc.vga, view.pointer_x * vga::text_columns / picture_width,
                           view.pointer_y * vga::text_rows / picture_height);
  }
  int row = 0, column = 0;
  if (!pointed_cell(s, view, row, column)) return {};
  // In the zoom nothing is filtered: the pointed pixel samples one cell.
  ZoomSample zoom;
  // zoom_sample stands last in the chain, and `zoom` is read only when it has returned true. In
  // the heat view the zoom phase falls through to step_lines, which says that the buffer stands
  // still.
  if (m.phase == StudyPhase::zoom && view.heat == HeatView::off &&
      zoom_sample(view.pointer_x / picture_zoom, view.pointer_y / picture_zoom, study_zoom_scale(m), zoom))
    return zoom_lines(zoom);
  return step_lines(cell_step(m, row, column));
}

std::vector<std::string> study_panel_lines(const StudySession& s, const StudyView& view) {
  return panel_lines(s, palette_entry_under_pointer(s, view));
}

void draw_study_picture(const StudySession& s, const StudyView& view, uint32_t* pixels) {
  // Takes no StudyPictureMemory, so drawing this way leaves an updater's record of its own pixels
  // as it was.
  draw_study_rows(s, view, panel_lines(s, palette_entry_under_pointer(s, view)), pixels, 0, height);
}

// Brings `pixels` up to date by redrawing only rows whose contents may differ. They must still
// hold what the last call with the same `drawn` left there, or stale rows stay. On return [first,
// end) spans the redrawn rows; both are 0 when nothing changed.
void update_study_picture(StudyPictureMemory& drawn, const StudySession& s, const StudyView& view, uint32_t* pixels,
                          int& first, int& end) {
  const StudyMachine& m = *s.machine;
  // The end screen is drawn as a frame whatever the heat setting, so the comparisons must treat it
  // as off too.
  const HeatView heat = m.phase == StudyPhase::end_screen ? HeatView::off : view.heat;
  int row = -1, column = -1;
  if (!pointed_cell(s, view, row, column)) row = column = -1;
  // Where the pointer's mark is: the cell in the heat view, the frame's pixel otherwise.
  const int mark_x = row < 0 ? -1 : heat != HeatView::off ? column : view.pointer_x / picture_zoom;
  const int mark_y = row < 0 ? -1 : heat != HeatView::off ? row : view.pointer_y / picture_zoom;
  const int entry = palette_entry_under_pointer(s, view);
  std::vector<std::string> lines = panel_lines(s, entry);

  // The help covers the frame and the go-to line moves the panel's help:
  // either drawn or taken away, all of it is drawn again.
  const bool all = !drawn.vga || view.help || view.help != drawn.help || view.going_to != drawn.going_to || view.go_to != drawn.go_to;
  // `all` is true while drawn.vga is empty, and the && then keeps the empty pointer from being
  // followed.
  const bool frame_same = !all && same_scan_out(m.pc.vga, view.refresh, *drawn.vga, drawn.refresh, true);
  // x and countdown are the two spark fields that the heat view and the panel draw from.
  const bool sparks_same = std::equal(m.before.sparks.begin(), m.before.sparks.end(), drawn.sparks.begin(),
                                      [](const Spark& a, const Spark& b) { return a.x == b.x && a.countdown == b.countdown; });
  // The buffer after the step counts as well, because the magnifier tells what the next frame
  // holds.
  const bool machine_same = !all && m.frame == drawn.frame && m.phase == drawn.phase && sparks_same &&
                            m.before.fire.bytes == drawn.fire_before.bytes && m.intro.fire.bytes == drawn.fire_after.bytes &&
                            m.pc.vga.dac == drawn.dac && lines == drawn.lines;
  // The frame area is drawn again whole, or (the same palette on the
  // graphics screen) only at the frame rows that changed.
  bool frame_area = all || heat != drawn.heat || mark_x != drawn.mark_x || mark_y != drawn.mark_y;
  bool frame_rows = false;
  // The heat view is repainted whole on any change of the machine. The frame can go row by row,
  // but only with both screens in mode 13h under one palette, as a changed colour may touch any
  // row.
  if (!frame_area && heat != HeatView::off)
    frame_area = !machine_same;
  else if (!frame_area && !frame_same)
    frame_rows = m.pc.vga.mode == vga::mode_13h && drawn.vga->mode == vga::mode_13h && m.pc.vga.dac == drawn.vga->dac;
  // A frame that changed in mode or palette has not qualified for single rows, so the whole area
  // is drawn.
  frame_area = frame_area || (heat == HeatView::off && !frame_same && !frame_rows);
  const bool magnifier = all || row != drawn.cell_row || column != drawn.cell_column || heat != drawn.heat ||
                         !machine_same || view.pointer_x != drawn.pointer_x || view.pointer_y != drawn.pointer_y;

  // One flag a picture row, over the full width: a changed panel line also redraws the picture
  // beside it. Areas that overlap merge here and are drawn once.
  std::vector<bool> redraw(height, false);
  // The bounds are not clipped, so they must lie within 0..height.
  const auto mark = [&](int top, int bottom) { std::fill(redraw.begin() + top, redraw.begin() + bottom, true); };
  // The extra row is the divider, which the pointer's box can touch.
  if (frame_area) mark(0, picture_height + 1);
  for (int y = 0; frame_rows && y < vga::screen_height; ++y) {
    const auto row = m.pc.vga.frame_buffer.begin() + y * vga::screen_width;
    if (!std::equal(row, row + vga::screen_width, drawn.vga->frame_buffer.begin() + y * vga::screen_width))
      mark(y * picture_zoom, (y + 1) * picture_zoom);
  }
  if (magnifier) mark(picture_height + 1, height);
  // A different number of lines shifts the palette strip and the help below them, so comparing
  // line by line would not do.
  if (all || lines.size() != drawn.lines.size()) {
    mark(0, height);
  } else {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] != drawn.lines[i]) mark(panel_top + static_cast<int>(i) * line_step, panel_top + static_cast<int>(i) * line_step + glyph);
    // Covers the strip and the mark below it; the entry's own text line has been compared above.
    if (entry != drawn.entry || m.pc.vga.dac != drawn.dac)
      mark(panel_strip_top(lines.size()), panel_help_top(lines.size()));
  }
  // Neighbouring marked rows are drawn as one band. With rows 10 to 12 and 40 to 47 marked there
  // are two bands, and the result is first 10, end 48, though 13 to 39 were not touched. first
  // equals end only until the first band is drawn.
  first = end = 0;
  for (int top = 0; top < height;) {
    if (!redraw[top]) {
      ++top;
      continue;
    }
    int bottom = top;
    while (bottom < height && redraw[bottom]) ++bottom;
    draw_study_rows(s, view, lines, pixels, top, bottom);
    if (first == end) first = top;
    end = bottom;
    top = bottom;
  }

  if (frame_area || !frame_same) {
    // Made on the first call; until then the empty pointer is what forces a full drawing.
    if (!drawn.vga) drawn.vga = std::make_unique<Vga>();
    *drawn.vga = m.pc.vga;
    drawn.refresh = view.refresh;
  }
  // Also taken on the first call, since `all` makes machine_same false. Without this record the
  // next call would compare with an older frame.
  if (!machine_same) {
    drawn.frame = m.frame;
    drawn.phase = m.phase;
    std::copy(m.before.sparks.begin(), m.before.sparks.end(), drawn.sparks.begin());
    drawn.fire_before = m.before.fire;
    drawn.fire_after = m.intro.fire;
    drawn.dac = m.pc.vga.dac;
  }
  drawn.heat = heat;
  drawn.help = view.help;
  drawn.going_to = view.going_to;
  drawn.go_to = view.go_to;
  drawn.mark_x = mark_x;
  drawn.mark_y = mark_y;
  drawn.cell_row = row;
  drawn.cell_column = column;
  drawn.pointer_x = view.pointer_x;
  drawn.pointer_y = view.pointer_y;
  drawn.entry = entry;
  // Moved from last of all, as the comparisons and the drawing above still read the lines.
  drawn.lines = std::move(lines);
}

// Undoes the doubling by taking the top left pixel of each 2 by 2 block: frame pixel (10, 5) comes
// from picture pixel (20, 10). Whatever was drawn over those pixels, such as the help, comes
// along.
void study_frame_pixels(const uint32_t* picture, uint32_t* frame) {
  for (int y = 0; y < vga::screen_height; ++y)
    for (int x = 0; x < vga::screen_width; ++x)
      frame[y * vga::screen_width + x] = picture[y * picture_zoom * width + x * picture_zoom];
}
