// Study mode in the web page: the study driver, in a module of its own that
// the page loads only for study, yields to the page whenever it waits for
// the next frame or for a control (Asyncify, at page_study_wait). The page shows the study picture and
// passes its keys, buttons, scrubber and pointer back as controls.
#include <emscripten/emscripten.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "study/overlay.h"
#include "study/study.h"
#include "canvas_order.h"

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
} shown;
int song_state = 0;
SongPlace place;  // handed to the page's sound
bool sound_plays = false;

// The sound follows the clock: silent, or from the song's place a second
// before the frame shown, played up to the frame unheard.
void follow_clock(const StudySession& s) {
  const StudyMachine& m = *s.machine;
  sound_plays = study_sound_plays(s.clock) && m.phase != StudyPhase::end_screen;
  uint64_t unheard = 0;
  place = sound_plays ? song_place_before(m, s.keys, s.checkpoints, sound_warm_up_frames, unheard) : song_place(m);
  page_study_sound(sound_plays ? 1 : 0, &place, static_cast<int>(sizeof place), static_cast<int>(unheard));
}
}  // namespace

extern "C" {
// Runs study mode at `fps` until the page's leave control.
EMSCRIPTEN_KEEPALIVE void web_study(int fps) {
  StudyHost host;
  host.show = [](const StudySession& s) {
    draw_study_picture(s, view, picture.data());
    to_canvas_order(picture.data(), static_cast<int>(picture.size()));
    ++view.refresh;
    shown = {static_cast<double>(s.machine->frame), static_cast<double>(s.frames_reached),
             static_cast<int>(s.machine->phase), s.clock.paused ? 1 : 0, s.clock.slowdown,
             static_cast<double>(s.last_frame)};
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
    for (int kind; (kind = page_study_next_control(&frame)) >= 0;)
      controls.push_back({static_cast<StudyControlKind>(kind), static_cast<uint64_t>(frame)});
    return controls;
  };
  host.clock_changed = follow_clock;
  run_study(host, fps);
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
}
