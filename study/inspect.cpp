/*
 * Works out from the machine's state why a fire cell takes its next value and which buffer cell a
 * zoomed pixel samples, and words these and the panel's figures as short lines. For a cell,
 * cell_step and cell_history both go through cell_step_between, which redoes the filter on the
 * buffer before a frame and compares it with the buffer after; step_lines words the result. For
 * the zoom, zoom_sample feeds zoom_lines and uses the same column table and row function as
 * cell_under_pixel, so both agree on the cell. Session and machine are read, not changed, and
 * reference results stay untouched when a function returns false.
 */
#include "study/inspect.h"

#include <algorithm>
#include <cstdio>

#include "fire/fire.h"

using namespace fire_geometry;

namespace {
constexpr int width = FireBuffer::columns;

// A row past the buffer gives 0 without touching it, yet `read` stays true, so step_lines can tell
// it from a term that does not exist. The column is not checked: the caller keeps it in 0..319.
FilterTerm read_term(const FireBuffer& fire, const char* name, int row, int column) {
  FilterTerm t{.name = name, .read = true, .row = row, .column = column};
  t.value = row < FireBuffer::rows ? fire.at(row, column) : 0;
  // Each term is quartered before the sum, so the remainders are lost: four cells of 7 add up to 4
  // * 1 = 4, not 28 / 4 = 7.
  t.quarter = t.value >> 2;
  return t;
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  // A longer line is cut at 159 characters and still ends in a zero. The arguments pass through C
  // varargs, so a std::string has to be given as c_str().
  char line[160];
  std::snprintf(line, sizeof line, pattern, args...);
  return line;
}

const char* phase_name(StudyPhase phase) {
  switch (phase) {
    case StudyPhase::fire: return "fire";
    case StudyPhase::zoom: return "zoom";
    case StudyPhase::end_screen: return "end screen";
  }
  return "";
}

// A message as the fire shows it: 8 characters, the leading "@" a shift.
std::string message_text(int index) {
  // The length is given outright, so the text needs no terminating zero. The index must be a real
  // message: callers deal with -1, before the first one, themselves.
  return std::string(messages[index], message_length);
}
}  // namespace

CellStep cell_step(const StudyMachine& m, int row, int column) {
  return cell_step_between(m.before, m.intro, m.phase == StudyPhase::fire, row, column);
}

std::vector<CellHistoryPoint> cell_history(const StudySession& session, int row, int column) {
  std::vector<CellHistoryPoint> points;
  const StudyMachine& m = *session.machine;
  const auto& frames = session.history.frames;
  // m.intro follows the last history entry only if that entry is the machine's present frame;
  // otherwise the last point would compare states that do not belong together, so no points are
  // given.
  if (frames.empty() || frames.back().frame != m.frame || m.phase == StudyPhase::end_screen) return points;
  for (size_t i = 0; i < frames.size(); ++i) {
    // The frame after the last is the one the machine holds now.
    const IntroState& after = i + 1 < frames.size() ? frames[i + 1].before : m.intro;
    // Each frame brings its own phase, so a history that runs from the fire into the zoom turns to
    // frozen at the right point.
    const CellStep step = cell_step_between(frames[i].before, after, frames[i].phase == StudyPhase::fire, row, column);
    points.push_back({frames[i].frame, step.value, step.source});
  }
  return points;
}

CellStep cell_step_between(const IntroState& before, const IntroState& after, bool in_fire, int row, int column) {
  const FireBuffer& fire = before.fire;
  CellStep s;
  s.row = row;
  s.column = column;
  s.value = fire.at(row, column);
  // The filter at (row, column) reads the row below: its left and centre
  // from column 2 and 1 on, its right one column on (for column 319 that is
  // the first cell of the row after), and the cell two rows down.
  s.terms[0] = column >= 2 ? read_term(fire, "left", row + 1, column - 1) : FilterTerm{.name = "left"};
  s.terms[1] = column >= 1 ? read_term(fire, "centre", row + 1, column) : FilterTerm{.name = "centre"};
  // The wrap follows from reading the buffer as one run of bytes: (row + 1) * 320 + 319 + 1 is
  // (row + 2) * 320. For column 319 of rows 148 and 149 that lies past the buffer, and the term is
  // 0.
  s.terms[2] = column + 1 < width ? read_term(fire, "right", row + 1, column + 1) : read_term(fire, "right", row + 2, 0);
  s.terms[3] = read_term(fire, "lower", row + 2, column);
  for (const FilterTerm& t : s.terms) s.sum += t.quarter;
  // Four quarters of at most 63 sum to at most 252, which fits a byte. From 128 up the signed byte
  // is negative, so it is not above 1 and is left alone: 127 becomes 126, 128 stays 128, 1 stays
  // 1.
  s.cools = s.sum >= 2 && s.sum <= 127;
  s.filtered = s.cools ? s.sum - 1 : s.sum;
  s.next = after.fire.at(row, column);
  // The order of the tests matters: in the zoom no filter ran at all, and the seed row does not
  // keep the filter's result, so both are settled before the two results are compared.
  if (!in_fire) {
    s.source = NextValueSource::frozen;
  } else if (row == FireBuffer::seed_row) {
    s.source = s.next == spark_dot ? NextValueSource::spark_dot : NextValueSource::seed;
  } else if (s.next != s.filtered && after.msg_index != before.msg_index) {
    // A message needs both signs: a value the filter does not explain and a message index that
    // changed in this frame. A stamped cell that happens to equal the filter's result keeps the
    // default source, filter.
    s.source = NextValueSource::message;
  }
  return s;
}

std::vector<std::string> step_lines(const CellStep& s) {
  std::vector<std::string> lines;
  lines.push_back(format("cell row %d, column %d: heat %d", s.row, s.column, s.value));
  if (s.source == NextValueSource::frozen) {
    lines.push_back("the zoom: the buffer stands still");
    lines.push_back(format("next frame holds %d", s.next));
    return lines;
  }
  // The names are padded to the width of "centre" so that the figures line up. A cell at row 100,
  // column 41 holding 90 reads "(100, 41)  90 / 4 = 22".
  for (const FilterTerm& t : s.terms) {
    if (!t.read)
      lines.push_back(format("%-6s none here: 0", t.name));
    else if (t.row >= FireBuffer::rows)
      lines.push_back(format("%-6s row %d past the buffer: 0", t.name, t.row));
    else
      lines.push_back(format("%-6s (%3d,%3d) %3d / 4 = %2d", t.name, t.row, t.column, t.value, t.quarter));
  }
  if (s.cools)
    lines.push_back(format("sum %d: 2..127 cools by 1: %d", s.sum, s.filtered));
  else if (s.sum < 2)
    lines.push_back(format("sum %d: under 2, no cooling: %d", s.sum, s.filtered));
  else
    lines.push_back(format("sum %d: negative as a byte, kept: %d", s.sum, s.filtered));
  switch (s.source) {
    case NextValueSource::filter:
      lines.push_back(format("next frame holds %d", s.next));
      break;
    case NextValueSource::seed:
      lines.push_back(format("seed row: drawn anew (55/155): %d", s.next));
      break;
    case NextValueSource::spark_dot:
      lines.push_back(format("a spark's dot lands here: %d", s.next));
      break;
    case NextValueSource::message:
      lines.push_back(format("a message is stamped: row+50 = %d", s.next));
      break;
    // The early return above has dealt with this one; the case is here so that the switch names
    // each source.
    case NextValueSource::frozen:
      break;
  }
  return lines;
}

// The number of lines changes with the phase, the experiments and the keys, so whatever is drawn
// below them has to take its place from the count.
std::vector<std::string> panel_lines(const StudySession& session, int palette_entry) {
  const StudyMachine& m = *session.machine;
  const StudyClock& c = session.clock;
  std::vector<std::string> lines;
  lines.push_back(format("frame %llu, %s", static_cast<unsigned long long>(m.frame), phase_name(m.phase)));
  if (!session.strokes.empty())
    lines.push_back(format("EXPERIMENT: %zu strokes, not the plain run (X or Home)", session.strokes.size()));
  if (!session.switches.empty()) {
    std::string off;
    // Asked for the frame to come, not the one shown. The switches may by then have been turned
    // back on: the list is empty, the line says "no step", and the run still counts as an
    // experiment.
    const StepsOff steps = steps_off_at(session.switches, m.frame + 1);
    for (int step = 0; step < fire_step_count; ++step)
      if (steps[step]) off += std::string(off.empty() ? "" : ", ") + fire_step_name(static_cast<FireStep>(step));
    lines.push_back(format("EXPERIMENT: %s off, not the plain run (X or Home)", off.empty() ? "no step" : off.c_str()));
  }
  if (m.phase == StudyPhase::zoom)
    lines.push_back(format("zoom scale %d/128 about column %d, row %d", study_zoom_scale(m), zoom_centre_column,
                           zoom_centre_row));
  // The sign picks the direction and the size is a power of two: 2 gives a clock at 1/4, -3 one at
  // 8x.
  lines.push_back(c.slowdown >= 0 ? format("clock %s at 1/%d of %d frames/s", c.paused ? "paused" : "running",
                                           1 << c.slowdown, c.fps)
                                    : format("clock %s at %dx %d frames/s, silent", c.paused ? "paused" : "running",
                                             1 << -c.slowdown, c.fps));
  lines.push_back(format("rand() draws %llu, state %08X", static_cast<unsigned long long>(m.rand_draws),
                         m.pc.rand_state.state));
  const IntroState& in = m.intro;
  // Only what is still to come: the fire's message and sparks end with it.
  if (m.phase == StudyPhase::fire) {
    // Before the first message the index is -1, which gives 0 here; after the last message it
    // wraps to 0 as well.
    const int next_message = in.msg_index + 1 == message_count ? 0 : in.msg_index + 1;
    const int frames = in.msg_timer + 1;
    lines.push_back(format("message in %d frame%s: \"%s\"", frames, frames == 1 ? "" : "s",
                           message_text(next_message).c_str()));
  } else if (m.phase == StudyPhase::zoom) {
    // The scale doubles as a countdown of one a frame. With the fade at 60, scale 75 reads as 15
    // frames to the fade, and scale 60 as 61 frames to the end.
    const int scale = study_zoom_scale(m);
    lines.push_back(scale > zoom_fade_scale ? format("music fades in %d frames, at scale 60", scale - zoom_fade_scale)
                                            : format("zoom ends in %d frames, or at a key", scale + 1));
  }
  // The sign is tested before message_text is called, as -1 would index ahead of the messages.
  lines.push_back(in.msg_index < 0 ? "last message: none yet"
                                   : format("last message #%d \"%s\"", in.msg_index, message_text(in.msg_index).c_str()));
  if (m.phase == StudyPhase::fire) {
    lines.push_back("sparks: x (8 columns from it), frames to jump");
    // Three sparks a line; the inner bound on spark_count lets the last line be shorter.
    for (int i = 0; i < spark_count; i += 3) {
      std::string line;
      for (int j = i; j < i + 3 && j < spark_count; ++j)
        line += format(" %2d: %3d,%2d ", j, m.before.sparks[j].x, m.before.sparks[j].countdown);
      lines.push_back(line);
    }
  } else {
    lines.push_back("sparks: no more (the fire has stopped)");
  }
  if (palette_entry >= 0) {
    const uint8_t* rgb = &m.pc.vga.dac[3 * palette_entry];
    lines.push_back(format("palette %3d: DAC red %2d green %2d blue %2d", palette_entry, rgb[0], rgb[1], rgb[2]));
  } else {
    lines.push_back("palette: point at the picture");
  }
  const HscPlayer& p = m.player;
  // Without a handler, the tick count tells a song that has ended from one that has not begun.
  if (!p.handler_installed)
    lines.push_back(m.ticks ? "song: stopped" : "song: not started");
  else
    lines.push_back(format("song order %d row %2d tick %d/%d", p.position, p.row, p.speed - p.ticks_left, p.speed));
  lines.push_back(format("song fade %d/63, %llu timer ticks", p.fade, static_cast<unsigned long long>(m.ticks)));
  std::string keys = "keys for the intro after frame:";
  if (session.keys.empty()) keys += " none";
  // The newest four keys are shown, the latest at the end, where Backspace takes it: with six keys
  // the line has "..." and then the third to the sixth.
  const size_t shown = std::min<size_t>(session.keys.size(), 4);
  if (session.keys.size() > shown) keys += " ...";
  for (size_t i = session.keys.size() - shown; i < session.keys.size(); ++i) keys += " " + std::to_string(session.keys[i]);
  lines.push_back(keys);
  if (!session.keys.empty()) lines.push_back("  (Backspace takes the last back)");
  return lines;
}

bool zoom_sample(int x, int y, int scale, ZoomSample& z) {
  if (x < 0 || x >= vga::screen_width || y < band_first_screen_row || y >= band_first_screen_row + FireBuffer::shown_rows)
    return false;
  const auto s = static_cast<int16_t>(scale);
  std::array<int16_t, 320> table;
  build_column_table(s, table);
  // d is the distance in rows from the centre of the zoom: screen row 165 gives 0 and row 100
  // gives -65.
  z = {.x = x, .y = y, .scale = scale, .d = y - band_first_screen_row - zoom_centre_row};
  z.column = table[x];
  z.row = zoom_source_row(z.d, s);
  // The block grows outwards from the pixel while the neighbours sample the same cell. At scale
  // 64, x 160 and 161 both give column 160, but 159 gives 159. At scale 0 the block is the whole
  // band.
  z.first_x = z.last_x = x;
  while (z.first_x > 0 && table[z.first_x - 1] == z.column) --z.first_x;
  while (z.last_x + 1 < vga::screen_width && table[z.last_x + 1] == z.column) ++z.last_x;
  const int top = band_first_screen_row, bottom = band_first_screen_row + FireBuffer::shown_rows - 1;
  const auto row_at = [&](int screen_row) { return zoom_source_row(screen_row - top - zoom_centre_row, s); };
  z.first_y = z.last_y = y;
  while (z.first_y > top && row_at(z.first_y - 1) == z.row) --z.first_y;
  while (z.last_y < bottom && row_at(z.last_y + 1) == z.row) ++z.last_y;
  return true;
}

std::vector<std::string> zoom_lines(const ZoomSample& z) {
  std::vector<std::string> lines;
  lines.push_back(format("screen pixel (%d,%d), zoom scale %d/128", z.x, z.y, z.scale));
  // For x 100 at scale 64: -60 * 64 = -3840, shifted right by 7 is -30, so the column is 130.
  lines.push_back(format("column 160 + ((%d - 160) * %d >> 7) = %d", z.x, z.scale, z.column));
  lines.push_back(format("row 140 + ((%d - 165) * %d >> 7) = %d", z.y, z.scale, z.row));
  // Rounding down matters left of and above the centre: -64 >> 7 is -1, where a division by 128
  // would give 0.
  lines.push_back("(>> 7 halves 7 times, rounding down)");
  lines.push_back(format("cell (%d,%d) fills screen x %d-%d, y %d-%d", z.row, z.column, z.first_x, z.last_x, z.first_y,
                         z.last_y));
  return lines;
}

std::vector<std::string> text_cell_lines(const Vga& vga, int column, int row) {
  std::vector<std::string> lines;
  // A cell is two bytes, the code and then the attribute. Column and row are not checked here.
  const int at = row * vga::text_columns * 2 + column * 2;
  const uint8_t code = vga.text_buffer[at], attribute = vga.text_buffer[at + 1];
  lines.push_back(format("text cell column %d, row %d: code %02Xh", column, row, code));
  lines.push_back(format("attribute %02Xh: background %d, foreground %d", attribute,
                         vga::attribute_background(attribute, vga.blink), vga::attribute_foreground(attribute)));
  std::string glyph;
  for (int r = 0; r < vga::glyph_rows; ++r) {
    const uint8_t bits = vga.glyphs[code * vga::glyph_rows + r];
    std::string dots;
    // Bit 7 is the leftmost dot, so the bits are taken from the top down.
    for (int b = 7; b >= 0; --b) dots += (bits >> b & 1) ? '#' : '.';
    glyph += (r % 4 == 0 ? "" : " ") + dots;
    // Four glyph rows share one line of text; the line is sent off at rows 3, 7, 11 and 15.
    if (r % 4 == 3) {
      lines.push_back(format("glyph rows %2d-%2d %s", r - 3, r, glyph.c_str()));
      glyph.clear();
    }
  }
  return lines;
}

bool cell_under_pixel(const StudyMachine& m, int x, int y, int& row, int& column) {
  if (m.phase == StudyPhase::end_screen || x < 0 || x >= vga::screen_width) return false;
  const int d = y - band_first_screen_row - zoom_centre_row;
  if (y < band_first_screen_row || y >= band_first_screen_row + FireBuffer::shown_rows) return false;
  // In the zoom the pixel goes through the scaled table and row function; in the fire the band is
  // shown one to one, and only its first screen row has to be taken off.
  if (m.phase == StudyPhase::zoom) {
    std::array<int16_t, 320> table;
    const auto scale = static_cast<int16_t>(study_zoom_scale(m));
    build_column_table(scale, table);
    row = zoom_source_row(d, scale);
    column = table[x];
    return true;
  }
  row = y - band_first_screen_row;
  column = x;
  return true;
}
