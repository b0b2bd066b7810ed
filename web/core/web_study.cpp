// Study mode in the web page: the study driver, in a module of its own that
// the page loads only for study, yields to the page whenever it waits for
// the next frame or for a control (Asyncify, at page_study_wait). The page shows the study picture and
// passes its keys, buttons, scrubber and pointer back as controls.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "study/inspect.h"
#include "study/overlay.h"
#include "study/study.h"
#include "study/study_keys.h"
#include "canvas_order.h"
#include "study_paint.h"

extern "C" {
// Imports, given by the page.
// Suspends the study until a control comes or `timeout_ms` has passed.
void page_study_wait(double timeout_ms);
// The next control given since the last wait: its kind (StudyControlKind),
// -1 when there is none; a jump's frame in `frame`.
int page_study_next_control(double* frame);
// The study picture (web_study_pixels) shows frame `frame` now.
void page_study_shown(double frame);
// The clock changed: the sound plays or not. Playing, the song's place
// (`bytes` of a SongPlace) is where the sound module's card goes, and it
// plays the `unheard_frames` after it unheard to reach the frame shown.
void page_study_sound(int plays, const void* place, int bytes, int unheard_frames);
}

namespace {
// The study picture as RGBA bytes for the canvas.
std::vector<uint32_t> picture(study_layout::width * study_layout::height);
StudyView view;
// What the page reads of the study shown.
struct Shown {
  double frame = 0;
  double reached = 0;
  int phase = 0;
  int paused = 0;
  int slowdown = 0;
  double last_frame = 0;
  int steps_off = 0;  // bit i: FireStep i left out of the next frame
} shown;
int song_state = 0;
// The panel's and the magnifier's lines of the picture shown, as text the
// page shows beside it: one line a '\n'.
std::string panel_text, magnifier_text;
// The pointed cell's heat over the frames before, as a table: its cell
// on the first line, then a frame a line, oldest first, the frame, the
// heat it found there and what made the next value, parted by tabs.
std::string history_text;
SongPlace place;  // handed to the page's sound
bool sound_plays = false;
const StudySession* session = nullptr;  // the study shown, while it runs

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

// The keys' help, one key a line: the keys, a tab, what they do.
std::string help_text() {
  std::string text;
  for (const StudyKey& key : study_keys) text += std::string(key.keys) + '\t' + key.does + '\n';
  return text;
}
const std::string help = help_text();

// What made a frame's next value at a cell, in the history's words.
const char* made_by(NextValueSource source) {
  switch (source) {
    case NextValueSource::filter: return "the filter";
    case NextValueSource::seed: return "the seed step";
    case NextValueSource::spark_dot: return "a spark's dot";
    case NextValueSource::message: return "a message stamp";
    case NextValueSource::frozen: return "nothing: the zoom";
  }
  return "";
}

std::string cell_history_text(const StudySession& s, const StudyView& at) {
  int row = 0, column = 0;
  if (!pointed_cell(s, at, row, column)) return {};
  const std::vector<CellHistoryPoint> points = cell_history(s, row, column);
  if (points.empty()) return {};
  std::string text = "row " + std::to_string(row) + ", column " + std::to_string(column) + '\n';
  for (const CellHistoryPoint& p : points)
    text += std::to_string(p.frame) + '\t' + std::to_string(p.value) + '\t' + made_by(p.source) + '\n';
  return text;
}

// The sound follows the clock: silent, or from the song's place a second
// before the frame shown, played up to the frame unheard.
void follow_clock(const StudySession& s) {
  const StudyMachine& m = *s.machine;
  sound_plays = study_sound_plays(s.clock) && m.phase != StudyPhase::end_screen;
  uint64_t unheard = 0;
  place = sound_plays ? song_place_before(m, s.keys, s.checkpoints, sound_warm_up_frames, unheard) : song_place(m);
  page_study_sound(sound_plays ? 1 : 0, &place, static_cast<int>(sizeof place), static_cast<int>(unheard));
}

// The texts web_study_text gives, by their numbers.
const std::string& study_text(int which) {
  return which == 0 ? panel_text : which == 1 ? magnifier_text : which == 3 ? history_text : help;
}
}  // namespace

extern "C" {
// Runs study mode at `fps` until the page's leave control.
EMSCRIPTEN_KEEPALIVE void web_study(int fps) {
  StudyHost host;
  host.show = [](const StudySession& s) {
    session = &s;
    draw_study_picture(s, view, picture.data());
    to_canvas_order(picture.data(), static_cast<int>(picture.size()));
    panel_text = joined(study_panel_lines(s, view));
    magnifier_text = joined(magnifier_lines(s, view));
    history_text = cell_history_text(s, view);
    ++view.refresh;
    shown = {static_cast<double>(s.machine->frame), static_cast<double>(s.frames_reached),
             static_cast<int>(s.machine->phase), s.clock.paused ? 1 : 0, s.clock.slowdown,
             static_cast<double>(s.last_frame), 0};
    const StepsOff off = steps_off_at(s.switches, s.machine->frame + 1);
    for (int step = 0; step < fire_step_count; ++step) shown.steps_off |= off[step] ? 1 << step : 0;
    const HscPlayer& p = s.machine->player;
    song_state = p.handler_installed ? (p.fading ? 2 : 1) : (s.machine->ticks > 0 ? 3 : 0);
    // The song's start reaches the sound as the study's machine meets it.
    if (sound_plays && !place.player.handler_installed && p.handler_installed && !p.fading) follow_clock(s);
    page_study_shown(shown.frame);
  };
  host.wait = [](std::chrono::nanoseconds timeout) {
    page_study_wait(static_cast<double>(timeout.count()) / 1e6);
    std::vector<StudyControl> controls;
    double frame = 0;
    for (int kind; (kind = page_study_next_control(&frame)) >= 0;) {
      StudyControl control{static_cast<StudyControlKind>(kind), static_cast<uint64_t>(frame)};
      if (control.kind == StudyControlKind::paint) {
        // The cell, as web_study_cell_at gave it, and the heat, in one number.
        const uint64_t cell = control.frame / study_paint_heats;
        control = {.kind = StudyControlKind::paint, .row = static_cast<int>(cell / FireBuffer::columns),
                   .column = static_cast<int>(cell % FireBuffer::columns), .value = static_cast<int>(control.frame % study_paint_heats)};
      } else if (control.kind == StudyControlKind::step_switch) {
        // The step's number (a FireStep) in the control's number.
        const uint64_t step = std::min<uint64_t>(control.frame, fire_step_count);  // past the last: none
        control = {.kind = StudyControlKind::step_switch, .value = static_cast<int>(step)};
      }
      controls.push_back(control);
    }
    return controls;
  };
  host.clock_changed = follow_clock;
  run_study(host, fps);
  session = nullptr;
}

// The fire buffer cell under study picture point (x, y) as the frame shown
// has it, as row * 320 + column; -1 for none.
EMSCRIPTEN_KEEPALIVE int web_study_cell_at(int x, int y) {
  StudyView at = view;
  at.pointer_x = x;
  at.pointer_y = y;
  int row = 0, column = 0;
  if (!session || !pointed_cell(*session, at, row, column)) return -1;
  return row * FireBuffer::columns + column;
}

// The song as the intro has left it at the frame shown: 0 not started,
// 1 playing, 2 fading, 3 stopped.
EMSCRIPTEN_KEEPALIVE int web_study_song() {
  return song_state;
}

// The pointer over the study picture (-1: none) and the heat view (0 off,
// 1 grey, 2 false colour); a redraw control makes it show.
EMSCRIPTEN_KEEPALIVE void web_study_view(int heat, int x, int y) {
  view.heat = static_cast<HeatView>(heat);
  view.pointer_x = x;
  view.pointer_y = y;
}

EMSCRIPTEN_KEEPALIVE const uint32_t* web_study_pixels() { return picture.data(); }
EMSCRIPTEN_KEEPALIVE int web_study_width() { return study_layout::width; }
EMSCRIPTEN_KEEPALIVE int web_study_height() { return study_layout::height; }
// The frame shown, the furthest reached, its phase (0 fire, 1 zoom, 2 end
// screen), the clock, and the intro's last frame once known (else 0).
EMSCRIPTEN_KEEPALIVE double web_study_frame() { return shown.frame; }
EMSCRIPTEN_KEEPALIVE double web_study_reached() { return shown.reached; }
EMSCRIPTEN_KEEPALIVE int web_study_phase() { return shown.phase; }
EMSCRIPTEN_KEEPALIVE int web_study_paused() { return shown.paused; }
EMSCRIPTEN_KEEPALIVE int web_study_slowdown() { return shown.slowdown; }
EMSCRIPTEN_KEEPALIVE double web_study_last_frame() { return shown.last_frame; }
// The steps the switches leave out of the next frame: bit i for FireStep i.
EMSCRIPTEN_KEEPALIVE int web_study_steps_off() { return shown.steps_off; }
// The text of the frame shown (0 the panel, 1 the magnifier, 3 the pointed
// cell's history) and the keys' help (2), as UTF-8 bytes: where they start
// and how many.
EMSCRIPTEN_KEEPALIVE const char* web_study_text(int which) { return study_text(which).data(); }
EMSCRIPTEN_KEEPALIVE int web_study_text_bytes(int which) { return static_cast<int>(study_text(which).size()); }
}
