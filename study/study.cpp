#include "study/study.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>

#include "fire/fire.h"
#include "intro/intro.h"
#include "music/music_control.h"
#include "sound/tick_clock.h"

namespace {
constexpr uint64_t draws_counted_at_most = 1'000'000;  // far above a frame's few hundred

// A run whose frames to come are not wanted: keys end the fire and the
// zoom at once, and the intro runs out through its end screen unwatched.
struct Leaving {
  bool now = false;
};

void leave_run(Leaving& leaving, StudyMachine& m) {
  leaving.now = true;
  push_key(m.pc.keyboard, key_word::enter);
}

// The song's ticks due as frame `frame` begins, played on the silent chip.
void catch_up_ticks(StudyMachine& m, uint64_t frame) {
  for (const uint64_t due = song_clock_at_frame(frame, m.fps).ticks; m.ticks < due; ++m.ticks)
    hsc_timer_tick(m.player, &m.chip);
}

// A machine just made (never on the stack: its parts are large for a small
// one) at a fresh program start, with its silent card.
std::unique_ptr<StudyMachine> new_machine(int fps) {
  auto made = std::make_unique<StudyMachine>();
  StudyMachine& m = *made;
  m.player = HscPlayer{.module_size = song_module_size};
  // The state the first frame finds: the band black, the sparks placed and
  // the palette built by the intro's own steps before it.
  RandState start_rand;
  place_sparks(m.before, start_rand);
  build_palette(m.before.pal);
  m.fps = fps;
  return made;
}

// Plugs the machine's card into its PC: the intro's calls come as the frame
// after the latest begins, so the ticks due before it are played first.
void plug_card(StudyMachine& m) {
  m.pc.music_player = [&m](int function, const PlayerInputs& inputs) {
    catch_up_ticks(m, m.frame + 1);
    return hsc_player_call(m.player, &m.chip, function, inputs);
  };
}

// The figures of the frame just drawn: its number, the generator's draws
// and the song's ticks; then the intro's keys for it.
void note_frame(StudyMachine& m, const KeyFrames& keys) {
  ++m.frame;
  uint64_t draws = 0;
  while (m.counted_rand.state != m.pc.rand_state.state && draws < draws_counted_at_most) {
    rand(m.counted_rand);
    ++draws;
  }
  m.counted_rand = m.pc.rand_state;
  m.rand_draws += draws;
  if (m.phase == StudyPhase::zoom) ++m.zoom_frames;
  catch_up_ticks(m, m.frame);
  press_keys_after_frame(m.pc.keyboard, keys, 0, m.frame);
}

// Keeps what the next frame will find, when that frame is looked at or is
// one of the history's before it.
// An experiment needs it at every frame: its steps are put back from it.
void keep_before(StudyMachine& m, uint64_t target, bool every_frame = false) {
  if (every_frame || m.frame + 1 + history_frames >= target) m.before = m.intro;
}

// The frame just drawn into the history, when it is one of the last
// before `target`.
void keep_history(StudyHistory& history, const StudyMachine& m, uint64_t target) {
  if (m.frame + history_frames <= target) return;
  if (!history.frames.empty() && history.frames.back().frame + 1 != m.frame) history.frames.clear();
  if (history.frames.size() == history_frames) history.frames.pop_front();
  history.frames.push_back({.frame = m.frame, .phase = m.phase, .before = m.before});
}

// The filter's sum without its cooling: the core's four terms, each
// quartered, with rows 150 and 151 as zero bytes as the core's filter has
// them. Read from `found` alone, as the in-place pass reads only rows it
// has not yet written, so this is the pass with the one test left out.
void filter_without_cooling(const FireBuffer& found, FireBuffer& out) {
  constexpr int width = FireBuffer::columns;
  const auto quarter_at = [&found](int position) {
    return position < FireBuffer::size ? found.bytes[position] >> 2 : 0;
  };
  for (int row = 0; row < FireBuffer::rows; ++row)
    for (int column = 0; column < width; ++column) {
      const int p = row * width + column;
      int sum = quarter_at(p + 2 * width) + quarter_at(p + width + 1);  // lower, right ((r + 2, 0) for 319)
      if (column >= 1) sum += quarter_at(p + width);                     // centre
      if (column >= 2) sum += quarter_at(p + width - 1);                 // left
      out.bytes[p] = static_cast<uint8_t>(sum);
    }
}

// Puts the frame just drawn back to what it would hold without the steps
// `off`, from `found` (what it started from), the core's result and the
// generator as the frame began. Exact because each step's part is known:
// the filter is the core's reference (or its sum uncooled) over `found`;
// the seed's embers are the frame's first 320 draws, 155 for an odd one
// and 55 for an even one, and a spark's dot is the only 255 in the seed
// row; a stamp's cells are those the core's own stamp_message writes into
// a blank copy of the state. The generator and the timers run on as in
// the core: only the buffer differs.
void leave_out_steps(StudyMachine& m, const RandState& frame_start, const StepsOff& off) {
  if (m.phase != StudyPhase::fire || std::none_of(off.begin(), off.end(), [](bool o) { return o; })) return;
  using namespace fire_geometry;
  const FireBuffer& found = m.before.fire;
  FireBuffer& made = m.intro.fire;
  auto out = std::make_unique<FireBuffer>(found);
  if (off[static_cast<int>(FireStep::cooling)]) {
    filter_without_cooling(found, *out);
  } else {
    std::vector<uint8_t> screen(vga::frame_buffer_size);
    fire_update_reference(*out, screen.data());
  }
  RandState draws = frame_start;
  for (int column = 0; column < FireBuffer::columns; ++column) {
    const uint8_t ember = (rand(draws) & 1) ? hot_ember : cool_ember;
    uint8_t& cell = out->at(FireBuffer::seed_row, column);
    if (!off[static_cast<int>(FireStep::seed)]) cell = ember;
    if (!off[static_cast<int>(FireStep::sparks)] && made.at(FireBuffer::seed_row, column) == spark_dot) cell = spark_dot;
  }
  if (m.before.msg_timer == 0 && !off[static_cast<int>(FireStep::stamps)]) {
    auto blank = std::make_unique<IntroState>(m.before);
    blank->fire = FireBuffer{};
    stamp_message(*blank);
    for (int p = 0; p < FireBuffer::size; ++p)
      if (blank->fire.bytes[p] != 0) out->bytes[p] = made.bytes[p];
  }
  made = *out;
}

// The experiment's strokes for the frame just drawn.
void apply_strokes(StudyMachine& m, const std::vector<Stroke>& strokes) {
  for (const Stroke& stroke : strokes)
    if (stroke.frame == m.frame) paint_stroke(m.intro.fire, stroke);
}

// A copy of the machine at every spacing-th fire frame the run reaches.
void keep_checkpoint(Checkpoints& checkpoints, const StudyMachine& m) {
  if (m.phase != StudyPhase::fire || m.frame % checkpoints.spacing != 0) return;
  if (checkpoints.at.size() + 1 != m.frame / checkpoints.spacing) return;
  checkpoints.at.push_back(std::make_unique<StudyMachine>(m));
  if (checkpoints.at.size() <= checkpoints.limit) return;
  // Full: keep those at even multiples of the spacing (at[1], at[3], ...),
  // which are the multiples of the doubled one.
  std::vector<std::unique_ptr<StudyMachine>> kept;
  for (size_t index = 1; index < checkpoints.at.size(); index += 2) kept.push_back(std::move(checkpoints.at[index]));
  checkpoints.at = std::move(kept);
  checkpoints.spacing *= 2;
}

// The latest checkpoint before `target`, none when there is none.
const StudyMachine* checkpoint_before(const Checkpoints& checkpoints, uint64_t target) {
  const uint64_t below = target > 0 ? (target - 1) / checkpoints.spacing : 0;
  const size_t index = std::min<uint64_t>(below, checkpoints.at.size());
  return index > 0 ? checkpoints.at[index - 1].get() : nullptr;
}

// Sets `m` to the latest checkpoint before `target` (or `fresh`) and runs
// the intro on from there, to its end. True when it was not left on the way.
bool run_towards(StudyMachine& m, const StudyMachine& fresh, const Checkpoints& checkpoints, uint64_t target,
                 Leaving& leaving, bool every_before = false) {
  const StudyMachine* from = checkpoint_before(checkpoints, target);
  m = from ? *from : fresh;
  keep_before(m, target, every_before);
  leaving.now = false;
  const PhaseEntered entered = [&m, &leaving](IntroPhase phase) {
    if (leaving.now) return;
    if (phase == IntroPhase::zoom) m.fire_frames = m.frame;
    m.phase = phase;
  };
  if (from)
    run_intro_after_fire_frame(m.pc, m.intro, entered);
  else
    run_intro(m.pc, m.intro, entered);
  return !leaving.now;
}
}  // namespace

int study_zoom_scale(const StudyMachine& machine) {
  if (machine.phase != StudyPhase::zoom) return 0;
  return fire_geometry::zoom_full_scale - (machine.zoom_frames - 1);
}

SongClock song_clock_at_frame(uint64_t frame, int fps, int sample_rate) {
  const uint64_t sample = frame > 0 ? samples_by_frame(frame - 1, sample_rate, fps) : 0;
  return {.sample = sample, .ticks = ticks_before_sample(sample, sample_rate)};
}

SongPlace song_place(const StudyMachine& m) {
  return {.player = m.player, .regs = m.chip.regs, .frame = std::max<uint64_t>(m.frame, 1), .fps = m.fps, .ticks = m.ticks};
}

void seek_sound_card(SoundCard& card, const SongPlace& place, uint64_t unheard_frames) {
  card.player = place.player;
  if (card.player.module) card.player.module = song_module;
  if (card.present) {
    // Every key off, the registers, then the keys.
    for (int channel = 0; channel < hsc::channels; ++channel)
      opl_write(card.chip, opl::ch_reg(opl::ch_key_block, channel), 0);
    for (int reg = 1; reg < 256; ++reg)
      if (reg < opl::ch_key_block || reg >= opl::ch_key_block + hsc::channels)
        opl_write(card.chip, static_cast<uint8_t>(reg), place.regs[reg]);
    for (int channel = 0; channel < hsc::channels; ++channel) {
      const uint8_t reg = opl::ch_reg(opl::ch_key_block, channel);
      opl_write(card.chip, reg, place.regs[reg]);
    }
  }
  const SongClock clock = song_clock_at_frame(place.frame, place.fps, card.sample_rate);
  card.clock = tick_clock_at(card.sample_rate, clock.sample, place.ticks);
  card.samples = clock.sample;
  card.chip.log.clear();
  card.writes.clear();
  const uint64_t until = song_clock_at_frame(place.frame + unheard_frames, place.fps, card.sample_rate).sample;
  std::array<int16_t, 2 * 1024> unheard;
  while (card.samples < until) {
    const int n = static_cast<int>(std::min<uint64_t>(until - card.samples, unheard.size() / 2));
    render_sound_card(card, unheard.data(), n);
  }
}

const char* fire_step_name(FireStep step) {
  switch (step) {
    case FireStep::seed: return "seed";
    case FireStep::sparks: return "sparks";
    case FireStep::cooling: return "cooling";
    case FireStep::stamps: return "stamps";
  }
  return "";
}

StepsOff steps_off_at(const std::vector<StepSwitch>& switches, uint64_t frame) {
  StepsOff off{};
  std::array<uint64_t, fire_step_count> since{};
  for (const StepSwitch& to : switches) {
    const int step = static_cast<int>(to.step);
    if (to.frame < frame && to.frame >= since[step]) {
      since[step] = to.frame;
      off[step] = to.off;
    }
  }
  return off;
}

void paint_stroke(FireBuffer& fire, const Stroke& stroke) {
  for (int row = std::max(stroke.row - stroke_radius, 0); row <= std::min(stroke.row + stroke_radius, FireBuffer::rows - 1); ++row)
    for (int column = std::max(stroke.column - stroke_radius, 0);
         column <= std::min(stroke.column + stroke_radius, FireBuffer::columns - 1); ++column)
      fire.at(row, column) = stroke.value;
}

void forget_checkpoints_from(Checkpoints& checkpoints, uint64_t frame) {
  while (!checkpoints.at.empty() && checkpoints.at.size() * checkpoints.spacing >= frame) checkpoints.at.pop_back();
}

namespace {
// replay_to_frame, adding the checkpoints passed to `taken` when given.
uint64_t replay(StudyMachine& machine, const KeyFrames& keys, uint64_t target, const Checkpoints& checkpoints,
                int fps, Checkpoints* taken, uint64_t watch_from = 0,
                const std::function<void(const StudyMachine&)>& watch = {}) {
  const auto fresh = new_machine(fps);
  const auto runner = std::make_unique<StudyMachine>();
  StudyMachine& m = *runner;
  plug_card(m);
  const uint64_t keep_from = watch ? std::min(watch_from, target) : target;
  Leaving leaving;
  m.pc.frame_drawn = [&](Pc&) {
    if (leaving.now) {
      push_key(m.pc.keyboard, key_word::enter);
      return;
    }
    note_frame(m, keys);
    if (taken) keep_checkpoint(*taken, m);
    if (watch && m.frame >= watch_from) watch(m);
    if (m.frame == target) {
      machine = m;
      return leave_run(leaving, m);
    }
    keep_before(m, keep_from);
  };
  if (run_towards(m, *fresh, checkpoints, keep_from, leaving)) machine = m;  // the end screen came first
  return machine.frame;
}

// The latest frame before `frame` at whose start a spark's countdown ran
// out, so that it jumps; 0 for none. Every spark jumps within 20 frames.
uint64_t previous_spark_jump(const StudySession& s, uint64_t frame) {
  if (frame <= 1) return 0;
  const uint64_t from = frame > fire_geometry::spark_countdowns + 1 ? frame - fire_geometry::spark_countdowns - 1 : 1;
  uint64_t found = 0;
  const auto reached = std::make_unique<StudyMachine>();
  replay(*reached, s.keys, frame - 1, s.checkpoints, s.machine->fps, nullptr, from, [&](const StudyMachine& m) {
    if (m.phase != StudyPhase::fire) return;
    for (const Spark& spark : m.before.sparks)
      if (spark.countdown == 0) found = m.frame;
  });
  return found;
}

}  // namespace

uint64_t replay_to_frame(StudyMachine& machine, const KeyFrames& keys, uint64_t target,
                         const Checkpoints& checkpoints, int fps) {
  return replay(machine, keys, target, checkpoints, fps, nullptr);
}

void take_checkpoints(Checkpoints& checkpoints, const KeyFrames& keys, uint64_t frame, int fps) {
  const auto reached = std::make_unique<StudyMachine>();
  replay(*reached, keys, frame, checkpoints, fps, &checkpoints);
}

SongPlace song_place_before(const StudyMachine& m, const KeyFrames& keys, const Checkpoints& checkpoints,
                            uint64_t frames_before, uint64_t& unheard) {
  unheard = 0;
  if (m.frame <= frames_before + 1) {
    if (m.frame <= 1) return song_place(m);
    frames_before = m.frame - 1;
  }
  const auto earlier = std::make_unique<StudyMachine>();
  replay_to_frame(*earlier, keys, m.frame - frames_before, checkpoints, m.fps);
  unheard = frames_before;
  return song_place(*earlier);
}

uint64_t replay_to_frame(StudyMachine& machine, const KeyFrames& keys, uint64_t target, int fps) {
  const Checkpoints none;
  return replay_to_frame(machine, keys, target, none, fps);
}

std::chrono::nanoseconds study_frame_period(const StudyClock& clock) {
  const int64_t nominal = 1'000'000'000 / std::max(clock.fps, 1);
  return std::chrono::nanoseconds(clock.slowdown >= 0 ? nominal << clock.slowdown : nominal >> -clock.slowdown);
}

// --- the driver -----------------------------------------------------------------

namespace {
using steady = std::chrono::steady_clock;
constexpr auto paused_wait = std::chrono::milliseconds(100);
constexpr auto end_screen_refresh = std::chrono::nanoseconds(1'000'000'000 / vga::refresh_rate);
// Further behind than this, the clock starts afresh instead of catching up.
constexpr auto given_up_behind = std::chrono::milliseconds(250);

// What the controls given at a frame lead to.
struct Decision {
  bool next_frame = false;   // draw the next frame
  bool rewind = false;       // start again and run to `target`
  bool leave = false;
  uint64_t target = 0;
};

// The frame after which the experiment's first change came.
uint64_t experiment_start(const StudySession& s) {
  uint64_t first = std::numeric_limits<uint64_t>::max();
  if (!s.strokes.empty()) first = s.strokes.front().frame;
  if (!s.switches.empty()) first = std::min(first, s.switches.front().frame);
  return first;
}

// The experiment gone, with the checkpoints that held it.
void end_experiment(StudySession& s) {
  forget_checkpoints_from(s.checkpoints, experiment_start(s));
  s.strokes.clear();
  s.switches.clear();
}

// Applies one control at frame `frame` (`last` when the end screen is up).
// The clock and the keys change here; the frame through the decision.
void apply(StudySession& session, const StudyControl& control, Decision& decision, bool on_end_screen) {
  StudyMachine& machine = *session.machine;
  const uint64_t frame = on_end_screen ? session.last_frame + 1 : machine.frame;  // the end screen follows the last frame
  const auto go_to = [&](uint64_t to) {
    session.clock.paused = true;
    if (to < 1) to = 1;
    // Back before the experiment's first change is back to the plain run.
    if (study_experimenting(session) && to <= experiment_start(session)) {
      end_experiment(session);
      decision.rewind = true;
      decision.target = to;
      return;
    }
    if (session.last_frame && to > session.last_frame) to = session.last_frame;
    if (to < frame || on_end_screen) {
      decision.rewind = true;
      decision.target = to;
    } else if (to > frame) {
      // Past a checkpoint the run has already taken, going on from it is
      // quicker than running on from here.
      const StudyMachine* later = checkpoint_before(session.checkpoints, to);
      if (later && later->frame > frame)
        decision.rewind = true;
      else
        decision.next_frame = true;
      decision.target = to;
    }
  };
  switch (control.kind) {
    case StudyControlKind::pause:
      session.clock.paused = !session.clock.paused;
      break;
    case StudyControlKind::forward:
      if (!on_end_screen) {
        session.clock.paused = true;
        decision.next_frame = true;
        decision.target = frame + 1;
      }
      break;
    case StudyControlKind::back:
      if (frame > 1) go_to(frame - 1);
      else session.clock.paused = true;
      break;
    case StudyControlKind::first:
      go_to(1);
      break;
    case StudyControlKind::jump:
      go_to(control.frame);
      break;
    case StudyControlKind::slower:
      session.clock.slowdown = std::min(session.clock.slowdown + 1, slowest_slowdown);
      break;
    case StudyControlKind::faster:
      session.clock.slowdown = std::max(session.clock.slowdown - 1, fastest_slowdown);
      break;
    case StudyControlKind::intro_key:
      if (on_end_screen) {
        decision.leave = true;  // as in a plain run, a key leaves the end screen
      } else {
        // A key now replaces any the intro was given later on.
        std::erase_if(session.keys, [&](uint64_t k) { return k > frame; });
        session.keys.push_back(frame);
        forget_checkpoints_from(session.checkpoints, frame);
        push_key(machine.pc.keyboard, key_word::enter);
        session.last_frame = 0;  // the intro's end moves with its keys
      }
      break;
    case StudyControlKind::take_back_key:
      if (!session.keys.empty()) {
        // The same frame again, as the run without that key has it.
        forget_checkpoints_from(session.checkpoints, session.keys.back());
        session.keys.pop_back();
        session.clock.paused = true;
        decision.rewind = true;
        decision.target = std::max<uint64_t>(machine.frame, 1);
        session.last_frame = 0;
      }
      break;
    case StudyControlKind::next_stamp:
      if (!on_end_screen && machine.phase == StudyPhase::fire) go_to(frame + static_cast<uint64_t>(machine.intro.msg_timer) + 1);
      break;
    case StudyControlKind::previous_stamp: {
      // A stamp leaves the timer at 49; each frame after takes one off.
      const uint64_t since = fire_geometry::frames_per_message - 1 - static_cast<uint64_t>(machine.intro.msg_timer);
      const uint64_t stamped = machine.frame > since ? machine.frame - since : 0;
      const uint64_t previous = stamped == frame ? stamped - fire_geometry::frames_per_message : stamped;
      // The first stamp comes at frame 51: none is before it.
      if (machine.intro.msg_index >= 0 && !on_end_screen && machine.phase == StudyPhase::fire &&
          previous > fire_geometry::frames_per_message && previous <= machine.frame)
        go_to(previous);
      break;
    }
    case StudyControlKind::next_spark_jump:
      if (!on_end_screen && machine.phase == StudyPhase::fire) {
        int16_t soonest = fire_geometry::spark_countdowns;
        for (const Spark& spark : machine.intro.sparks) soonest = std::min(soonest, spark.countdown);
        go_to(frame + static_cast<uint64_t>(soonest) + 1);
      }
      break;
    case StudyControlKind::previous_spark_jump:
      if (const uint64_t jumped = previous_spark_jump(session, on_end_screen ? session.last_frame + 1 : frame); jumped > 0)
        go_to(jumped);
      break;
    case StudyControlKind::next_phase:
      if (on_end_screen) break;
      if (machine.phase == StudyPhase::zoom) {
        session.clock.paused = true;
        decision.next_frame = true;
        decision.target = std::numeric_limits<uint64_t>::max();  // runs out to the end screen
      } else if (const auto key = std::find_if(session.keys.begin(), session.keys.end(), [&](uint64_t k) { return k >= frame; });
                 key != session.keys.end()) {
        go_to(*key + 1);
      }
      break;
    case StudyControlKind::previous_phase: {
      const uint64_t zoom_start = machine.fire_frames + 1;
      if (on_end_screen) go_to(zoom_start);
      else if (machine.phase == StudyPhase::zoom && frame > zoom_start) go_to(zoom_start);
      else go_to(1);
      break;
    }
    case StudyControlKind::paint:
      // Into what the next frame starts from, as every replay writes it.
      if (!on_end_screen && machine.phase == StudyPhase::fire && control.row >= 0 && control.row < FireBuffer::rows &&
          control.column >= 0 && control.column < FireBuffer::columns) {
        const Stroke stroke{machine.frame, control.row, control.column, static_cast<uint8_t>(std::clamp(control.value, 0, 255))};
        session.strokes.push_back(stroke);
        forget_checkpoints_from(session.checkpoints, machine.frame);
        paint_stroke(machine.intro.fire, stroke);
      }
      break;
    case StudyControlKind::step_switch:
      // From the next frame on, which the checkpoints from here lack.
      if (!on_end_screen && machine.phase == StudyPhase::fire && control.value >= 0 && control.value < fire_step_count) {
        const auto step = static_cast<FireStep>(control.value);
        const bool off = !steps_off_at(session.switches, machine.frame + 1)[static_cast<int>(step)];
        session.switches.push_back({.frame = machine.frame, .step = step, .off = off});
        forget_checkpoints_from(session.checkpoints, machine.frame);
      }
      break;
    case StudyControlKind::exact_run:
      if (study_experimenting(session)) {
        end_experiment(session);
        session.clock.paused = true;
        decision.rewind = true;
        decision.target = on_end_screen ? session.last_frame + 1 : std::max<uint64_t>(machine.frame, 1);
      }
      break;
    case StudyControlKind::redraw:
      break;
    case StudyControlKind::leave:
      decision.leave = true;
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
// Playing, frames are due one period after another from the first shown,
// whatever showing one costs; a frame whose time has passed already when
// it is drawn (at the fast speeds) goes unshown.
Decision hold_frame(StudyHost& host, StudySession& s, PendingControls& pending, bool on_end_screen) {
  s.frames_reached = std::max(s.frames_reached, s.machine->frame);
  const auto period = study_frame_period(s.clock);
  const bool playing = !s.clock.paused && !on_end_screen;
  if (playing && !s.clock_reset) {
    const auto now = steady::now();
    if (now > s.due + given_up_behind) s.clock_reset = true;
    else if (now >= s.due + period && pending.empty()) {
      std::vector<StudyControl> controls = host.wait(std::chrono::nanoseconds(0));
      if (controls.empty()) {
        s.due += period;
        return {.next_frame = true, .target = s.machine->frame + 1};
      }
      pending.insert(pending.end(), controls.begin(), controls.end());
    }
  }
  if (s.clock_reset || !playing) {
    s.due = steady::now() + period;
    s.clock_reset = false;
  }
  host.show(s);
  for (;;) {
    std::vector<StudyControl> controls(pending.begin(), pending.end());
    pending.clear();
    if (controls.empty()) {
      const auto wait = on_end_screen ? end_screen_refresh
                        : s.clock.paused ? std::chrono::duration_cast<std::chrono::nanoseconds>(paused_wait)
                                         : std::max(std::chrono::nanoseconds(0),
                                                    std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                        s.due - steady::now()));
      controls = host.wait(wait);
    }
    if (controls.empty()) {
      if (on_end_screen) {
        host.show(s);  // the cursor blinks
        continue;
      }
      if (s.clock.paused) continue;
      // Woken late, the next frame keeps to the schedule; a host that said
      // the time was up early sets it.
      s.due = std::min(s.due, steady::now()) + study_frame_period(s.clock);
      return {.next_frame = true, .target = s.machine->frame + 1};
    }
    Decision d;
    bool redraw = false;
    const StudyClock clock_was = s.clock;
    for (size_t i = 0; i < controls.size(); ++i) {
      apply(s, controls[i], d, on_end_screen);
      redraw = redraw || controls[i].kind == StudyControlKind::redraw || controls[i].kind == StudyControlKind::intro_key ||
               controls[i].kind == StudyControlKind::paint || controls[i].kind == StudyControlKind::step_switch;
      if (d.next_frame || d.rewind || d.leave) {
        pending.insert(pending.end(), controls.begin() + static_cast<std::ptrdiff_t>(i) + 1, controls.end());
        break;
      }
    }
    const bool clock_changed = clock_was.paused != s.clock.paused || clock_was.slowdown != s.clock.slowdown;
    if (clock_changed) s.clock_reset = true;
    if (d.next_frame || d.rewind || d.leave) {
      s.clock_reset = true;
      if (!d.leave) notify(host, s);
      return d;
    }
    if (clock_changed) {
      s.due = steady::now() + study_frame_period(s.clock);
      s.clock_reset = false;
      notify(host, s);
    }
    if (redraw || clock_changed) host.show(s);  // the panel shows the clock
  }
}
}  // namespace

void run_study(StudyHost& host, int fps, bool paused) {
  StudySession s;
  const auto fresh = new_machine(fps);
  s.machine = std::make_unique<StudyMachine>(*fresh);
  s.clock.fps = fps;
  s.clock.paused = paused;
  uint64_t target = 1;
  PendingControls pending;
  notify(host, s);
  StudyMachine& m = *s.machine;
  plug_card(m);
  Decision decision;
  Leaving leaving;
  m.pc.frame_drawn = [&](Pc&) {
    if (leaving.now) {
      push_key(m.pc.keyboard, key_word::enter);
      return;
    }
    const RandState frame_start = m.counted_rand;  // the generator as this frame began
    note_frame(m, s.keys);
    if (!s.switches.empty()) leave_out_steps(m, frame_start, steps_off_at(s.switches, m.frame));
    apply_strokes(m, s.strokes);
    keep_checkpoint(s.checkpoints, m);
    keep_history(s.history, m, target);
    if (m.frame >= target) {
      decision = hold_frame(host, s, pending, false);
      if (!decision.next_frame) return leave_run(leaving, m);
      target = decision.target;
    }
    keep_before(m, target, !s.switches.empty());
  };
  for (;;) {
    decision = Decision{};
    if (run_towards(m, *fresh, s.checkpoints, target, leaving, !s.switches.empty())) {
      // The end screen: the intro's last frame is known now.
      s.last_frame = m.frame;
      decision = hold_frame(host, s, pending, true);
    }
    if (decision.leave) return;
    target = decision.target;
  }
}
