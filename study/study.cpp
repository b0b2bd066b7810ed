#include "study/study.h"

#include <algorithm>
#include <deque>

#include "fire/fire.h"
#include "intro/intro.h"
#include "music/music_control.h"
#include "sound/tick_clock.h"

namespace {
constexpr uint64_t draws_counted_at_most = 1'000'000;  // far above a frame's few hundred

// A machine just made (never reused: its parts are large for a small
// stack, and a fresh one is a fresh program start) with its silent card.
std::unique_ptr<StudyMachine> new_machine(int fps) {
  auto made = std::make_unique<StudyMachine>();
  StudyMachine& m = *made;
  m.player = HscPlayer{.chip = &m.chip, .module_size = song_module_size};
  m.pc.music_player = [&m](int function, const PlayerInputs& inputs) {
    return hsc_player_call(m.player, function, inputs);
  };
  // The state the first frame finds: the band black, the sparks placed and
  // the palette built by the intro's own steps before it.
  RandState start_rand;
  place_sparks(m.before, start_rand);
  build_palette(m.before.pal);
  m.fps = fps;
  return made;
}

// The figures of the frame just drawn: its number, phase, the generator's
// draws and the song's ticks; then the intro's keys for it.
void note_frame(StudyMachine& m, const KeyFrames& keys) {
  ++m.frame;
  uint64_t draws = 0;
  while (m.counted_rand.state != m.pc.rand_state.state && draws < draws_counted_at_most) {
    rand(m.counted_rand);
    ++draws;
  }
  m.counted_rand = m.pc.rand_state;
  m.rand_draws += draws;
  // Every fire frame draws the seed row from the generator; the zoom draws
  // nothing.
  if (m.frame > 1 && draws == 0) {
    if (m.phase == StudyPhase::fire) m.fire_frames = m.frame - 1;
    m.phase = StudyPhase::zoom;
    ++m.zoom_frames;
  }
  // The sound of frame N starts at (N - 1) / fps.
  for (const uint64_t due = song_ticks_by_frame(m.frame - 1, m.fps); m.ticks < due; ++m.ticks)
    hsc_timer_tick(m.player);
  for (const uint64_t k : keys)
    if (k == m.frame) push_key(m.pc.keyboard, key_word::enter);
}

// The next frames are not wanted: keys end the fire and the zoom at once,
// and the intro runs out through its end screen.
void abandon_run(StudyMachine& m) {
  m.abandoned = true;
  push_key(m.pc.keyboard, key_word::enter);
}

// Keeps what the next frame will find, when that frame is looked at.
void keep_before(StudyMachine& m, uint64_t target) {
  if (m.frame + 1 >= target) m.before = m.intro;
}

void copy_machine(StudyMachine& to, const StudyMachine& from) {
  to.pc.vga = from.pc.vga;
  to.pc.keyboard = from.pc.keyboard;
  to.pc.rand_state = from.pc.rand_state;
  to.intro = from.intro;
  to.before = from.before;
  to.chip.regs = from.chip.regs;
  to.chip.index = from.chip.index;
  to.chip.status = from.chip.status;
  to.player = from.player;
  to.player.chip = &to.chip;
  to.fps = from.fps;
  to.frame = from.frame;
  to.phase = from.phase;
  to.zoom_frames = from.zoom_frames;
  to.rand_draws = from.rand_draws;
  to.ticks = from.ticks;
  to.fire_frames = from.fire_frames;
  to.counted_rand = from.counted_rand;
  to.abandoned = false;
}
}  // namespace

int study_zoom_scale(const StudyMachine& machine) {
  if (machine.phase != StudyPhase::zoom) return 0;
  return fire_geometry::zoom_full_scale - (machine.zoom_frames - 1);
}

uint64_t song_ticks_by_frame(uint64_t frames, int fps) {
  // Ticks k with k / tick_rate < frames / fps, tick 0 at time 0.
  const uint64_t d = TickClock::divisor * static_cast<uint64_t>(fps);
  return (frames * TickClock::pit_hz + d - 1) / d;
}

uint64_t replay_to_frame(StudyMachine& machine, const KeyFrames& keys, uint64_t target, int fps) {
  auto runner = new_machine(fps);
  StudyMachine& m = *runner;
  bool reached = false;
  m.pc.frame_drawn = [&](Pc&) {
    if (m.abandoned) return abandon_run(m);
    note_frame(m, keys);
    if (m.frame == target) {
      copy_machine(machine, m);
      reached = true;
      return abandon_run(m);
    }
    keep_before(m, target);
  };
  run_intro(m.pc, m.intro);
  if (reached) {
    machine.pc.frame_drawn = nullptr;
    return machine.frame;
  }
  m.phase = StudyPhase::end_screen;
  copy_machine(machine, m);
  machine.phase = StudyPhase::end_screen;
  return machine.frame;
}

std::chrono::nanoseconds study_frame_period(const StudyClock& clock) {
  const int64_t nominal = 1'000'000'000 / std::max(clock.fps, 1);
  return std::chrono::nanoseconds(nominal << clock.slowdown);
}

// --- the driver -----------------------------------------------------------------

namespace {
using steady = std::chrono::steady_clock;
constexpr auto paused_wait = std::chrono::milliseconds(100);
constexpr auto end_screen_refresh = std::chrono::nanoseconds(1'000'000'000 / 70);

// What the controls given at a frame lead to.
struct Decision {
  bool next_frame = false;   // draw the next frame
  bool rewind = false;       // start again and run to `target`
  bool leave = false;
  uint64_t target = 0;
};

// Applies one control at frame `frame` (`last` when the end screen is up).
// The clock and the keys change here; the frame through the decision.
void apply(StudySession& s, const StudyControl& c, Decision& d, bool on_end_screen) {
  StudyMachine& m = *s.machine;
  const uint64_t frame = on_end_screen ? s.last_frame + 1 : m.frame;  // the end screen follows the last frame
  const auto go_to = [&](uint64_t to) {
    s.clock.paused = true;
    if (to < 1) to = 1;
    if (s.last_frame && to > s.last_frame) to = s.last_frame;
    if (to < frame || on_end_screen) {
      d.rewind = true;
      d.target = to;
    } else if (to > frame) {
      d.next_frame = true;
      d.target = to;
    }
  };
  switch (c.kind) {
    case StudyControlKind::pause:
      s.clock.paused = !s.clock.paused;
      break;
    case StudyControlKind::forward:
      if (!on_end_screen) {
        s.clock.paused = true;
        d.next_frame = true;
        d.target = frame + 1;
      }
      break;
    case StudyControlKind::back:
      if (frame > 1) go_to(frame - 1);
      else s.clock.paused = true;
      break;
    case StudyControlKind::first:
      go_to(1);
      break;
    case StudyControlKind::jump:
      go_to(c.frame);
      break;
    case StudyControlKind::slower:
      s.clock.slowdown = std::min(s.clock.slowdown + 1, slowest_slowdown);
      break;
    case StudyControlKind::faster:
      s.clock.slowdown = std::max(s.clock.slowdown - 1, 0);
      break;
    case StudyControlKind::intro_key:
      if (on_end_screen) {
        d.leave = true;  // as in a plain run, a key leaves the end screen
      } else {
        // A key now replaces any the intro was given later on.
        std::erase_if(s.keys, [&](uint64_t k) { return k > frame; });
        s.keys.push_back(frame);
        push_key(m.pc.keyboard, key_word::enter);
        s.last_frame = 0;  // the intro's end moves with its keys
      }
      break;
    case StudyControlKind::redraw:
      break;
    case StudyControlKind::leave:
      d.leave = true;
      break;
  }
}

void notify(StudyHost& host, const StudySession& s) {
  if (host.clock_changed) host.clock_changed(s);
}

// Controls given together beyond one that moves the frame: they apply at
// the frame it moves to.
using PendingControls = std::deque<StudyControl>;

// Shows the frame and takes controls until the study moves on from it.
Decision hold_frame(StudyHost& host, StudySession& s, PendingControls& pending, bool on_end_screen) {
  s.frames_reached = std::max(s.frames_reached, s.machine->frame);
  host.show(s);
  const auto shown_at = steady::now();
  for (;;) {
    std::vector<StudyControl> controls(pending.begin(), pending.end());
    pending.clear();
    if (controls.empty()) {
      const auto wait = on_end_screen ? end_screen_refresh
                        : s.clock.paused ? std::chrono::duration_cast<std::chrono::nanoseconds>(paused_wait)
                                         : std::max(std::chrono::nanoseconds(0),
                                                    shown_at + study_frame_period(s.clock) - steady::now());
      controls = host.wait(wait);
    }
    if (controls.empty()) {
      if (on_end_screen) {
        host.show(s);  // the cursor blinks
        continue;
      }
      if (s.clock.paused) continue;
      return {.next_frame = true, .target = s.machine->frame + 1};
    }
    Decision d;
    bool redraw = false;
    const StudyClock clock_was = s.clock;
    for (size_t i = 0; i < controls.size(); ++i) {
      apply(s, controls[i], d, on_end_screen);
      redraw = redraw || controls[i].kind == StudyControlKind::redraw || controls[i].kind == StudyControlKind::intro_key;
      if (d.next_frame || d.rewind || d.leave) {
        pending.insert(pending.end(), controls.begin() + static_cast<std::ptrdiff_t>(i) + 1, controls.end());
        break;
      }
    }
    if (d.next_frame || d.rewind || d.leave) {
      if (!d.leave) notify(host, s);
      return d;
    }
    const bool clock_changed = clock_was.paused != s.clock.paused || clock_was.slowdown != s.clock.slowdown;
    if (clock_changed) notify(host, s);
    if (redraw || clock_changed) host.show(s);  // the panel shows the clock
  }
}
}  // namespace

void run_study(StudyHost& host, int fps, bool paused) {
  StudySession s;
  s.machine = new_machine(fps);
  s.clock.fps = fps;
  s.clock.paused = paused;
  uint64_t target = 1;
  PendingControls pending;
  notify(host, s);
  for (;;) {
    s.machine = new_machine(fps);
    StudyMachine& m = *s.machine;
    Decision decision;
    m.pc.frame_drawn = [&](Pc&) {
      if (m.abandoned) return abandon_run(m);
      note_frame(m, s.keys);
      if (m.frame >= target) {
        decision = hold_frame(host, s, pending, false);
        if (decision.next_frame) {
          target = decision.target;
        } else {
          return abandon_run(m);
        }
      }
      keep_before(m, target);
    };
    run_intro(m.pc, m.intro);
    if (!m.abandoned) {
      // The end screen: the intro's last frame is known now.
      s.last_frame = m.frame;
      m.phase = StudyPhase::end_screen;
      decision = hold_frame(host, s, pending, true);
    }
    if (decision.leave) return;
    target = decision.target;
  }
}
