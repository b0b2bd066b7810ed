#pragma once
// What the study overlay says about the intro, read from the machine's
// state and never written to it: the step that gives a fire cell its next
// value, and the panel's figures as short lines of text.
#include <array>
#include <string>
#include <vector>

#include "study/study.h"

// One term the filter reads for a cell: a cell of the buffer, or nothing
// (the first columns lack terms; rows past the buffer read as zero).
struct FilterTerm {
  const char* name;   // left, centre, right, lower
  bool read = false;  // false: the term is 0 without reading a cell
  int row = 0;        // 150 and 151 lie past the buffer: zero bytes
  int column = 0;
  int value = 0;      // the byte read
  int quarter = 0;    // value / 4, rounded down: what is added
};

// Why the next frame holds what it holds at a cell.
enum class NextValueSource {
  filter,      // the filter's sum, cooled
  seed,        // the seed row, drawn anew from the generator: 55 or 155
  spark_dot,   // a spark dropped a dot there: 255
  message,     // a message was stamped there: its row + 50
  frozen,      // the zoom: the buffer no longer changes
};

struct CellStep {
  int row = 0;
  int column = 0;
  int value = 0;  // the heat the frame shows there (for the seed row, the one it was given)
  std::array<FilterTerm, 4> terms{};
  int sum = 0;                  // of the quarters
  bool cools = false;           // the sum, as a signed byte, is above 1 (2..127): one less
  int filtered = 0;             // the filter's result
  NextValueSource source = NextValueSource::filter;
  int next = 0;                 // what the next frame holds at the cell
};

// The step for buffer cell (row, column) at the machine's latest frame,
// row 0..149, column 0..319.
CellStep cell_step(const StudyMachine& machine, int row, int column);

// The same for a frame of the fire that found `before` and left `after`.
CellStep cell_step_between(const IntroState& before, const IntroState& after, bool fire, int row, int column);

// Where a cell's heat came from over the frames of the history, oldest
// first: its value in each frame, and what made the next frame's value.
struct CellHistoryPoint {
  uint64_t frame = 0;
  int value = 0;
  NextValueSource source = NextValueSource::filter;
};
std::vector<CellHistoryPoint> cell_history(const StudySession& session, int row, int column);

// The panel's lines: what each figure is and its value. `palette_entry` is
// the entry under the pointer, -1 for none.
std::vector<std::string> panel_lines(const StudySession& session, int palette_entry);

// The magnifier's lines for a step.
std::vector<std::string> step_lines(const CellStep& step);

// How a zoom frame picks the buffer cell a screen pixel shows: column
// 160 + ((x - 160) * scale >> 7) and row 140 + (d * scale >> 7) for screen
// row y = 165 + d, the shifts rounding down; and the block of screen pixels
// that show that one cell.
struct ZoomSample {
  int x = 0, y = 0;      // the screen pixel
  int scale = 0;         // 128ths
  int d = 0;             // y - 165
  int column = 0, row = 0;
  int first_x = 0, last_x = 0;  // screen columns showing the cell
  int first_y = 0, last_y = 0;  // screen rows showing it
};

// The zoom's sample for screen pixel (x, y) of the band at `scale`; false
// outside the band.
bool zoom_sample(int x, int y, int scale, ZoomSample& sample);

// The magnifier's lines for it.
std::vector<std::string> zoom_lines(const ZoomSample& sample);

// The end screen's character cell at (column, row): its code and
// attribute, and the glyph's 16 rows as the character generator holds them.
std::vector<std::string> text_cell_lines(const Vga& vga, int column, int row);

// The buffer cell a picture pixel shows at the machine's latest frame;
// false outside the fire band, or on the end screen.
bool cell_under_pixel(const StudyMachine& machine, int x, int y, int& row, int& column);
