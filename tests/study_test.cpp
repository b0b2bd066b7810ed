// Study mode against plain runs of the core: every frame it shows, after
// any mix of pausing, stepping, going back, jumping and changing the speed,
// is the plain run's frame of that number; a key given at frame N gives the
// frames of a run with a key after frame N; and the magnifier's figures are
// the buffer the frame shows and the one the next frame holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fire/fire.h"
#include "intro/intro.h"
#include "music/music_control.h"
#include "study/inspect.h"
#include "study/overlay.h"
#include "study/study.h"

namespace {
using Controls = std::vector<StudyControl>;
using K = StudyControlKind;

uint64_t picture_hash(const Vga& vga) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  if (vga.mode == vga::mode_13h)
    mix(vga.frame_buffer.data(), vga.frame_buffer.size());
  else
    mix(vga.text_buffer.data(), vga.text_buffer.size());
  mix(vga.dac.data(), vga.dac.size());
  return h;
}

// A plain run of the core with keys after the given frames, as the
// program's --keys gives them: each frame's picture, and the fire buffer
// after each frame (entry 0: before the first). Without keys the fire
// burns on: a run without keys is its first `frames` frames.
struct PlainRun {
  std::vector<uint64_t> hashes{0};  // entry N: frame N
  std::vector<std::vector<uint8_t>> frames{{}};
  std::vector<FireBuffer> buffers{FireBuffer{}};
  std::vector<RandState> rand_after{RandState{}};  // entry N: the generator after frame N
  uint64_t end_screen_hash = 0;
};

PlainRun plain_run(std::vector<uint64_t> keys, bool keep_pictures = false, uint64_t frames = 2100) {
  if (keys.empty()) keys.push_back(frames);
  PlainRun run;
  auto pc = std::make_unique<Pc>();
  auto intro = std::make_unique<IntroState>();
  uint64_t frame = 0;
  pc->frame_drawn = [&](Pc& p) {
    ++frame;
    run.hashes.push_back(picture_hash(p.vga));
    run.buffers.push_back(intro->fire);
    run.rand_after.push_back(p.rand_state);
    run.frames.push_back(keep_pictures && frame <= 400 ? std::vector<uint8_t>(p.vga.frame_buffer.begin(), p.vga.frame_buffer.end())
                                       : std::vector<uint8_t>{});
    for (const uint64_t k : keys)
      if (k == frame) push_key(p.keyboard, key_word::enter);
  };
  run_intro(*pc, *intro);
  run.end_screen_hash = picture_hash(pc->vga);
  return run;
}

// A host that plays a script: each entry is what one wait returns (none:
// the wait's time ran out); at its end the study is left.
struct ScriptedHost {
  std::deque<Controls> script;
  struct Shown {
    uint64_t frame;
    StudyPhase phase;
    uint64_t hash;
  };
  std::vector<Shown> shown;
  std::vector<std::chrono::nanoseconds> running_waits;  // the waits while not paused
  StudyHost host;

  explicit ScriptedHost(std::deque<Controls> s) : script(std::move(s)) {
    host.show = [this](const StudySession& session) {
      const StudyMachine& m = *session.machine;
      if (shown.empty() || shown.back().frame != m.frame || shown.back().phase != m.phase)
        shown.push_back({m.frame, m.phase, picture_hash(m.pc.vga)});
    };
    host.wait = [this](std::chrono::nanoseconds timeout) {
      if (script.empty()) return Controls{{K::leave}};
      Controls next = script.front();
      script.pop_front();
      if (next.empty()) running_waits.push_back(timeout);
      return next;
    };
  }
};

std::vector<uint64_t> frames_of(const ScriptedHost& h) {
  std::vector<uint64_t> f;
  for (const auto& s : h.shown) f.push_back(s.frame);
  return f;
}

void expect_plain_pictures(const ScriptedHost& h, const PlainRun& plain) {
  for (const auto& s : h.shown) {
    if (s.phase == StudyPhase::end_screen)
      EXPECT_EQ(s.hash, plain.end_screen_hash) << "the end screen";
    else if (s.frame < plain.hashes.size())
      EXPECT_EQ(s.hash, plain.hashes[s.frame]) << "frame " << s.frame;
    else
      ADD_FAILURE() << "frame " << s.frame << " is past the plain run's end";
  }
}
}  // namespace

TEST(StudyClock, SpeedHalvesAndDoublesBetweenOneAndOneThirtySecond) {
  StudyClock clock{.fps = 70};
  EXPECT_EQ(study_frame_period(clock).count(), 14'285'714);
  clock.slowdown = slowest_slowdown;
  EXPECT_EQ(study_frame_period(clock).count(), 14'285'714ll * 32);
  EXPECT_TRUE(study_sound_plays(StudyClock{}));
  EXPECT_FALSE(study_sound_plays(StudyClock{.paused = true}));
  EXPECT_FALSE(study_sound_plays(StudyClock{.slowdown = 1}));
}

TEST(StudyDriver, PauseStepBackJumpAndSpeedShowThePlainRunsFrames) {
  const PlainRun plain = plain_run({});
  ScriptedHost h({
      {{K::forward}}, {{K::forward}}, {{K::back}}, {{K::back}},
      {{K::back}},  // at frame 1: stays
      {{K::jump, 300}}, {{K::back}}, {{K::forward}, {K::forward}},  // the first forward moves on, the second waits
      {{K::first}},
      {{K::pause}}, {}, {},  // running at full speed: two frames
      {{K::slower}}, {{K::slower}}, {}, {{K::faster}}, {},
      {{K::slower}}, {{K::slower}}, {{K::slower}}, {{K::slower}}, {{K::slower}}, {{K::slower}}, {},
      {{K::pause}}, {{K::back}}, {{K::jump, 2000}}, {{K::back}},
  });
  run_study(h.host, 70, /*paused=*/true);
  const std::vector<uint64_t> expected = {1, 2, 3, 2, 1, 300, 299, 300, 301, 1, 2, 3, 4, 5, 6, 5, 2000, 1999};
  EXPECT_EQ(frames_of(h), expected);
  expect_plain_pictures(h, plain);
  // Each wait for the next frame while running: a frame's time at the speed
  // then (1, 1, 1/4, 1/2, 1/32), at most.
  const std::vector<int64_t> periods = {1, 1, 4, 2, 32};
  ASSERT_EQ(h.running_waits.size(), periods.size());
  for (size_t i = 0; i < periods.size(); ++i) {
    EXPECT_LE(h.running_waits[i].count(), 14'285'714ll * periods[i]) << i;
    EXPECT_GT(h.running_waits[i].count(), 14'285'714ll * periods[i] / 2) << i;
  }
}

TEST(StudyDriver, AKeyAtFrameNGivesTheFramesOfAKeyAfterFrameN) {
  const PlainRun with_key = plain_run({200});
  const uint64_t last = with_key.hashes.size() - 1;  // the zoom's last frame
  ASSERT_EQ(last, 200u + 129u);
  ScriptedHost h({
      {{K::jump, 200}}, {{K::intro_key}}, {{K::forward}}, {{K::forward}}, {{K::forward}},
      {{K::back}}, {{K::first}}, {{K::jump, 250}},
      {{K::jump, 5000}},  // past the end: the end screen
      {{K::back}},        // the zoom's last frame
      {{K::back}},
  });
  run_study(h.host, 70, true);
  const std::vector<uint64_t> expected = {1, 200, 201, 202, 203, 202, 1, 250, last, last, last - 1};
  EXPECT_EQ(frames_of(h), expected);
  ASSERT_EQ(h.shown.size(), expected.size());
  EXPECT_EQ(h.shown[8].phase, StudyPhase::end_screen);
  EXPECT_EQ(h.shown[9].phase, StudyPhase::zoom);
  expect_plain_pictures(h, with_key);
  // Without the key the fire would still burn: frame 201 shows the same
  // buffer either way (the zoom's first frame is at full scale), 202 not.
  EXPECT_NE(h.shown[3].hash, plain_run({}).hashes[202]);
}

TEST(StudyDriver, AKeyGivenAgainEarlierReplacesTheLaterOne) {
  const PlainRun with_key = plain_run({100});
  ScriptedHost h({{{K::jump, 150}}, {{K::intro_key}}, {{K::jump, 100}}, {{K::intro_key}}, {{K::forward}},
                  {{K::forward}}});
  run_study(h.host, 70, true);
  EXPECT_EQ(frames_of(h), (std::vector<uint64_t>{1, 150, 100, 101, 102}));
  ASSERT_EQ(h.shown.size(), 5u);
  EXPECT_EQ(h.shown[1].hash, plain_run({}).hashes[150]) << "no key yet at frame 150";
  h.shown.erase(h.shown.begin(), h.shown.begin() + 2);
  expect_plain_pictures(h, with_key);
}

TEST(StudyReplay, GoesToAFrameOfThePlainRunWithItsFigures) {
  const PlainRun plain = plain_run({}, true);
  auto m = std::make_unique<StudyMachine>();
  for (const uint64_t frame : {1ull, 2ull, 51ull, 300ull}) {
    EXPECT_EQ(replay_to_frame(*m, {}, frame), frame);
    EXPECT_EQ(picture_hash(m->pc.vga), plain.hashes[frame]);
    EXPECT_EQ(m->intro.fire.bytes, plain.buffers[frame].bytes);
    EXPECT_EQ(m->before.fire.bytes, plain.buffers[frame - 1].bytes);
    EXPECT_EQ(m->phase, StudyPhase::fire);
  }
  // The generator: 30 draws for the sparks, then each frame 320 for the
  // seed row, 45 for the dots and 2 for each spark that jumps.
  replay_to_frame(*m, {}, 1);
  RandState r;
  for (uint64_t i = 0; i < m->rand_draws; ++i) rand(r);
  EXPECT_EQ(r.state, m->pc.rand_state.state);
  EXPECT_GE(m->rand_draws, 30u + 320 + 45);
  EXPECT_LE(m->rand_draws, 30u + 320 + 45 + 30);

  // A zoom frame: its scale counts down from 128 at the first.
  replay_to_frame(*m, {10}, 15);
  EXPECT_EQ(m->phase, StudyPhase::zoom);
  EXPECT_EQ(study_zoom_scale(*m), 128 - 4);
  // The song's timer: 1,193,182 / 65,536 ticks a second, so by frame 701
  // (10 s in at 70 frames a second) 183 ticks have played, and the song is
  // where a player of its own started and ticked as often is.
  replay_to_frame(*m, {}, 701);
  EXPECT_EQ(m->ticks, 183u);
  OplChip chip;
  HscPlayer peer{.module_size = song_module_size};
  hsc_player_call(peer, &chip, player_function::start_song, PlayerInputs{.module = song_module});
  for (int i = 0; i < 183; ++i) hsc_timer_tick(peer, &chip);
  EXPECT_TRUE(m->player.handler_installed);
  EXPECT_EQ(m->player.position, peer.position);
  EXPECT_EQ(m->player.row, peer.row);
  EXPECT_EQ(m->player.ticks_left, peer.ticks_left);
  EXPECT_GT(peer.position * 64 + peer.row, 0);
}

namespace {
// The filter as the fire's description gives it, for choosing cells: the
// quarters of (r+1, c-1) from column 2, (r+1, c) from column 1, the next
// byte after (r+1, c) and (r+2, c), zero past the buffer.
int sum_at(const FireBuffer& f, int row, int column) {
  const auto byte = [&f](int position) { return position < FireBuffer::size ? f.bytes[position] >> 2 : 0; };
  const int p = row * FireBuffer::columns + column;
  return (column >= 2 ? byte(p + 319) : 0) + (column >= 1 ? byte(p + 320) : 0) + byte(p + 321) + byte(p + 640);
}

struct Case {
  const char* name;
  uint64_t frame;
  int row, column;
};
}  // namespace

TEST(StudyMagnifier, ShowsTheFramesBufferAndTheStepToTheNextFramesValue) {
  const PlainRun plain = plain_run({}, true);
  std::vector<Case> cases = {
      {"top left", 120, 0, 0},          {"column 1", 120, 90, 1},      {"top right", 120, 0, 319},
      {"right edge, wraps a row", 120, 140, 319}, {"last shown row", 120, 146, 160},
      {"hidden row 147", 120, 147, 3},  {"hidden row 148, reads past the end", 120, 148, 319},
      {"seed row", 120, 149, 100},
  };
  // Cells on both sides of the cooling test's two edges, found in the plain
  // run's buffers.
  const struct {
    const char* name;
    int low, high;
  } sums[] = {{"sum 1: no cooling", 1, 1}, {"sum 2: cools", 2, 2}, {"sum 127: cools", 127, 127},
              {"sum over 127: kept", 128, 252}};
  for (const auto& wanted : sums) {
    bool found = false;
    for (uint64_t frame = 60; frame < 300 && !found; ++frame)
      for (int row = 0; row < 149 && !found; ++row)
        for (int column = 0; column < 320 && !found; ++column) {
          const int s = sum_at(plain.buffers[frame - 1], row, column);
          if (s >= wanted.low && s <= wanted.high) {
            cases.push_back({wanted.name, frame, row, column});
            found = true;
          }
        }
    EXPECT_TRUE(found) << wanted.name;
  }
  // A seed-row cell where a spark drops a dot.
  for (int column = 0; column < 320; ++column)
    if (plain.buffers[130].at(149, column) == 255) {
      cases.push_back({"under a spark", 130, 149, column});
      break;
    }
  // A cell a message is stamped on: the first stamp comes with frame 51.
  for (int column = 0; column < 320 && cases.back().frame != 51; ++column)
    if (plain.buffers[51].at(50, column) == 100) cases.push_back({"stamped", 51, 50, column});

  auto m = std::make_unique<StudyMachine>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replay_to_frame(*m, {}, c.frame);
    const CellStep step = cell_step(*m, c.row, c.column);
    const FireBuffer& shown = plain.buffers[c.frame - 1];
    const int next = plain.buffers[c.frame].at(c.row, c.column);
    EXPECT_EQ(step.value, shown.at(c.row, c.column));
    if (c.row < FireBuffer::shown_rows) {  // the picture shows it on screen row 25 + row
      EXPECT_EQ(step.value, plain.frames[c.frame][(25 + c.row) * 320 + c.column]);
    }
    for (const FilterTerm& t : step.terms) {
      if (!t.read) continue;
      EXPECT_EQ(t.value, t.row < 150 ? shown.at(t.row, t.column) : 0) << t.name;
    }
    EXPECT_EQ(step.sum, sum_at(shown, c.row, c.column));
    EXPECT_EQ(step.next, next);
    if (c.row == FireBuffer::seed_row) {
      EXPECT_EQ(step.source, next == 255 ? NextValueSource::spark_dot : NextValueSource::seed);
      EXPECT_TRUE(next == 55 || next == 155 || next == 255);
    } else if (std::string(c.name) == "stamped") {
      EXPECT_EQ(step.source, NextValueSource::message);
      EXPECT_EQ(next, 100);
    } else {
      EXPECT_EQ(step.source, NextValueSource::filter);
      EXPECT_EQ(step.filtered, next) << "the step's result is the next frame's value";
    }
  }
  EXPECT_EQ(cases.size(), 8u + 4 + 1 + 1) << "every kind of cell found";
  // The edge cases read what the filter reads there.
  replay_to_frame(*m, {}, 120);
  const CellStep corner = cell_step(*m, 0, 0);
  EXPECT_FALSE(corner.terms[0].read);
  EXPECT_FALSE(corner.terms[1].read);
  const CellStep wrap = cell_step(*m, 140, 319);
  EXPECT_EQ(wrap.terms[2].row, 142);
  EXPECT_EQ(wrap.terms[2].column, 0);
  const CellStep past = cell_step(*m, 148, 319);
  EXPECT_EQ(past.terms[2].row, 150);
  EXPECT_EQ(past.terms[2].value, 0);
}

TEST(StudyMagnifier, TheZoomsBufferStandsStill) {
  auto m = std::make_unique<StudyMachine>();
  replay_to_frame(*m, {100}, 110);
  const CellStep step = cell_step(*m, 140, 160);
  EXPECT_EQ(step.source, NextValueSource::frozen);
  EXPECT_EQ(step.next, step.value);
  // The pointed pixel maps through the zoom: the fixed point shows (140, 160).
  int row = 0, column = 0;
  ASSERT_TRUE(cell_under_pixel(*m, 160, 165, row, column));
  EXPECT_EQ(row, 140);
  EXPECT_EQ(column, 160);
}

TEST(StudyOverlay, TheFrameShowsUncoveredAtTwiceItsSizeAndTheHeatViewIsTheBuffer) {
  const PlainRun plain = plain_run({}, true);
  StudySession s;
  s.machine = std::make_unique<StudyMachine>();
  replay_to_frame(*s.machine, {}, 200);
  std::vector<uint32_t> picture(study_layout::width * study_layout::height);
  StudyView view;  // no pointer
  draw_study_picture(s, view, picture.data());
  std::vector<uint32_t> frame(320 * 200);
  study_frame_pixels(picture.data(), frame.data());
  const Vga& vga = s.machine->pc.vga;
  for (int i = 0; i < 320 * 200; ++i) {
    const uint8_t index = plain.frames[200][i];
    const uint32_t rgb = uint32_t{widen_dac(vga.dac[3 * index])} << 16 | uint32_t{widen_dac(vga.dac[3 * index + 1])} << 8 |
                         widen_dac(vga.dac[3 * index + 2]);
    ASSERT_EQ(frame[i], rgb) << "pixel " << i;
  }
  // Grey heat view: value v as grey g, g, g, the values the buffer holds
  // stretched from black (the lowest) to white (the highest); row r at
  // 50 + 2r, the hidden and seed rows included.
  view.heat = HeatView::grey;
  draw_study_picture(s, view, picture.data());
  const FireBuffer& shown = plain.buffers[199];
  const uint32_t low = *std::min_element(shown.bytes.begin(), shown.bytes.end());
  const uint32_t high = *std::max_element(shown.bytes.begin(), shown.bytes.end());
  ASSERT_GT(high, low);
  for (const int row : {0, 100, 147, 148, 149})
    for (const int column : {0, 77, 319}) {
      const uint32_t v = shown.at(row, column);
      EXPECT_EQ(picture[(50 + 2 * row) * study_layout::width + 2 * column + 1], (v - low) * 255 / (high - low) * 0x010101u)
          << row << "," << column;
    }
  // The pointer over the heat view names the cell it is on.
  view.pointer_x = 2 * 77 + 1;
  view.pointer_y = 50 + 2 * 149;
  int row = 0, column = 0;
  ASSERT_TRUE(pointed_cell(s, view, row, column));
  EXPECT_EQ(row, 149);
  EXPECT_EQ(column, 77);
  EXPECT_EQ(next_heat_view(next_heat_view(next_heat_view(HeatView::off))), HeatView::off);
}

// A window keeps its study picture and updates it each refresh, drawing only
// rows that may have changed. Over a scripted study the kept picture stays,
// byte for byte, the one drawn whole: frames playing on, the pointer moving
// over the frame, the panel and the magnifier, the heat views in turn, the
// pause, steps, a key for the intro, the zoom and the blinking end screen.
// The rows it reports drawn hold every row that changed, and an unchanged
// refresh draws nothing.
TEST(StudyOverlay, ThePictureUpdatedRowsAtATimeStaysTheOneDrawnWhole) {
  struct Act {
    int waits;  // calls of the host's wait that give these controls (none: time is up)
    int pointer_x, pointer_y;
    HeatView heat;
    Controls controls;
  };
  const HeatView off = HeatView::off, grey = HeatView::grey, colour = HeatView::false_colour;
  const std::vector<Act> script = {
      {30, -1, -1, off, {}},                      // plays on, no pointer
      {20, 300, 250, off, {}},                    // on the fire: the magnifier follows the frames
      {1, 301, 251, off, {{K::redraw}}},          // within the same frame pixel
      {1, 302, 251, off, {{K::redraw}}},          // the next pixel
      {5, 100, 390, off, {}},                     // the frame's bottom rows
      {1, 800, 100, off, {{K::redraw}}},          // over the panel
      {5, 300, 600, off, {}},                     // over the magnifier
      {1, 300, 250, grey, {{K::redraw}}},         // the heat views in turn
      {10, 300, 250, grey, {}},
      {1, 154, 348, grey, {{K::redraw}}},         // the seed row
      {10, 639, 60, colour, {}},
      {1, 639, 60, off, {{K::pause}}},
      {3, 200, 200, off, {}},                     // paused: nothing changes
      {1, 201, 200, off, {{K::redraw}}},
      {1, 201, 200, off, {{K::slower}}},          // the panel alone changes
      {1, 201, 200, off, {{K::faster}}},
      {1, 201, 200, off, {{K::pause}}},
      {3, 201, 200, off, {}},
      {1, 201, 200, off, {{K::pause}}},
      {1, 201, 200, off, {{K::forward}}},
      {1, 201, 200, off, {{K::forward}}},
      {1, 201, 200, off, {{K::back}}},
      {1, 201, 200, grey, {{K::redraw}}},
      {1, 201, 200, grey, {{K::back}}},
      {1, -1, -1, off, {{K::first}}},
      {1, -1, -1, off, {{K::forward}}},
      {1, -1, -1, off, {{K::pause}}},
      {400, 320, 200, off, {}},
      {1, 320, 200, off, {{K::intro_key}}},       // the zoom
      {60, 320, 200, off, {}},
      {1, 320, 200, colour, {{K::redraw}}},
      {60, 320, 200, colour, {}},
      {1, 320, 200, off, {{K::intro_key}}},       // on to the end screen
      {900, 320, 200, off, {}},
      {1, 320, 200, grey, {{K::redraw}}},
      {60, 320, 200, grey, {}},
  };
  StudyView view;
  StudyPictureMemory memory;
  std::vector<uint32_t> kept(study_layout::width * study_layout::height), before, whole(kept.size());
  size_t act = 0;
  int waits = 0, shows = 0, unchanged = 0, partial = 0;
  bool end_screen = false;
  StudyHost host;
  host.show = [&](const StudySession& s) {
    before = kept;
    int first = 0, end = 0;
    update_study_picture(memory, s, view, kept.data(), first, end);
    draw_study_picture(s, view, whole.data());
    ++view.refresh;
    ++shows;
    ASSERT_EQ(kept, whole) << "refresh " << shows << " at frame " << s.machine->frame;
    for (int y = 0; shows > 1 && y < study_layout::height; ++y) {
      if (y >= first && y < end) continue;
      ASSERT_TRUE(std::equal(&before[y * study_layout::width], &before[(y + 1) * study_layout::width],
                             &kept[y * study_layout::width]))
          << "row " << y << " changed outside the rows drawn, refresh " << shows;
    }
    unchanged += first == end;
    partial += first < end && end - first < study_layout::height;
    end_screen = end_screen || s.machine->phase == StudyPhase::end_screen;
  };
  host.wait = [&](std::chrono::nanoseconds) -> Controls {
    if (act == script.size()) return {{K::leave}};
    const Act& a = script[act];
    view.pointer_x = a.pointer_x;
    view.pointer_y = a.pointer_y;
    view.heat = a.heat;
    if (++waits == a.waits) {
      waits = 0;
      ++act;
    }
    return a.controls;
  };
  run_study(host, vga::refresh_rate);
  EXPECT_EQ(act, script.size());
  EXPECT_TRUE(end_screen);
  EXPECT_GT(unchanged, 0);
  EXPECT_GT(partial, 0);
}

namespace {
// A study machine run on from where it stands (a fire frame just shown)
// to its end, with keys after the given frames and the song's timer
// ticking every fourth frame: the pictures and the chip's writes.
struct RunOn {
  std::vector<uint64_t> hashes;
  std::vector<OplWrite> writes;
};

RunOn run_on(StudyMachine& m, const std::vector<uint64_t>& keys) {
  RunOn out;
  m.chip.recording = true;
  m.pc.music_player = [&m](int f, const PlayerInputs& in) { return hsc_player_call(m.player, &m.chip, f, in); };
  uint64_t frame = m.frame;
  m.pc.frame_drawn = [&](Pc& pc) {
    ++frame;
    out.hashes.push_back(picture_hash(pc.vga));
    if (frame % 4 == 0) hsc_timer_tick(m.player, &m.chip);
    for (const uint64_t k : keys)
      if (k == frame) push_key(pc.keyboard, key_word::enter);
  };
  run_intro_after_fire_frame(m.pc, m.intro);
  out.hashes.push_back(picture_hash(m.pc.vga));  // the end screen
  out.writes = m.chip.log;
  return out;
}
}  // namespace

// The machine is one value: a copy taken mid-run, run on beside the
// original, draws the same frames and makes the same chip writes, and both
// are the plain run's frames from there.
TEST(StudyMachineValue, ACopyTakenMidRunRunsOnAsTheOriginal) {
  const std::vector<uint64_t> keys = {650};
  const PlainRun plain = plain_run(keys);
  auto original = std::make_unique<StudyMachine>();
  ASSERT_EQ(replay_to_frame(*original, keys, 600), 600u);
  original->chip.log.clear();
  auto copy = std::make_unique<StudyMachine>(*original);
  const auto kept = std::make_unique<StudyMachine>(*original);
  EXPECT_FALSE(copy->pc.frame_drawn) << "hooks stay with the machine they were plugged into";
  const RunOn a = run_on(*original, keys);
  const RunOn b = run_on(*copy, keys);
  ASSERT_EQ(a.hashes.size(), 50u + 129u + 1u);
  EXPECT_EQ(a.hashes, b.hashes);
  ASSERT_GT(a.writes.size(), 100u);  // the song's rows, its fade and its stop
  ASSERT_EQ(a.writes.size(), b.writes.size());
  for (size_t i = 0; i < a.writes.size(); ++i) {
    EXPECT_EQ(a.writes[i].reg, b.writes[i].reg) << i;
    EXPECT_EQ(a.writes[i].value, b.writes[i].value) << i;
  }
  for (size_t i = 0; i + 1 < a.hashes.size(); ++i) EXPECT_EQ(a.hashes[i], plain.hashes[601 + i]) << "frame " << 601 + i;
  EXPECT_EQ(a.hashes.back(), plain.end_screen_hash);

  // Put back over a machine that has run on, the copy's state is what runs.
  *original = *kept;
  EXPECT_EQ(run_on(*original, keys).hashes, a.hashes);
}

// The clock keeps the nominal rate however long a frame takes to show: 10 s
// of play at 1x are 700 frames. At 8x the frames come as fast as the core
// draws them (a build under the sanitizers draws far slower), so there the
// test asks only that the clock runs well ahead of 1x and never past 8x.
TEST(StudyClock, TenSecondsAtFullSpeedAreSevenHundredFramesWhateverShowingCosts) {
  using steady = std::chrono::steady_clock;
  const struct {
    int slowdown;
    std::chrono::milliseconds play;
    uint64_t frames, within;
  } cases[] = {{0, std::chrono::milliseconds(10'000), 700, 7}, {-3, std::chrono::milliseconds(2'000), 1120, 22}};
  const uint64_t one_x_frames_in_two_seconds = 140;
  for (const auto& c : cases) {
    SCOPED_TRACE("speed 2^" + std::to_string(-c.slowdown));
    StudyHost host;
    steady::time_point started{};
    uint64_t first_frame = 0, frame = 0;
    bool sped = false;
    host.show = [&](const StudySession& s) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a slow display
      frame = s.machine->frame;
    };
    host.wait = [&](std::chrono::nanoseconds timeout) -> Controls {
      if (!sped) {
        sped = true;
        Controls speed;
        for (int i = 0; i < -c.slowdown; ++i) speed.push_back({K::faster});
        return speed;
      }
      if (started == steady::time_point{}) {
        started = steady::now();
        first_frame = frame;
      }
      if (steady::now() - started >= c.play) return {{K::leave}};
      std::this_thread::sleep_for(std::min(timeout, std::chrono::nanoseconds(c.play - (steady::now() - started))));
      return {};
    };
    run_study(host, 70);
    const uint64_t advanced = frame - first_frame;
    if (c.slowdown == 0)
      EXPECT_GE(advanced, c.frames - c.within);
    else
      EXPECT_GE(advanced, 2 * one_x_frames_in_two_seconds);
    EXPECT_LE(advanced, c.frames + c.within);
  }
}

// Jumps and steps back from checkpoints, across the messages, the zoom, the
// end screen and key edits: every frame shown is the plain run's frame
// with the keys the study had given then.
TEST(StudyCheckpoints, JumpsAndStepsBackGiveThePlainRunsFrames) {
  const PlainRun without = plain_run({}, false, 4200);
  const PlainRun with_key = plain_run({3001});
  ScriptedHost h({
      {{K::jump, 2500}}, {{K::back}}, {{K::jump, 1001}}, {{K::back}}, {{K::back}},  // across the checkpoint at 1000
      {{K::jump, 3001}}, {{K::intro_key}}, {{K::forward}}, {{K::jump, 3100}},        // the key, then the zoom
      {{K::jump, 2000}}, {{K::jump, 9000}}, {{K::back}},                              // the end screen and back
      {{K::take_back_key}}, {{K::jump, 4100}}, {{K::back}}, {{K::jump, 3999}},        // the fire again after 3001
  });
  run_study(h.host, 70, true);
  const uint64_t last = 3001 + 129;
  // Back from the end screen is the zoom's last frame; the key taken back,
  // the same frame of the fire.
  const std::vector<uint64_t> expected = {1,    2500, 2499, 1001, 1000, 999,  3001, 3002,
                                          3100, 2000, last, last, last, 4100, 4099, 3999};
  ASSERT_EQ(frames_of(h), expected);
  EXPECT_EQ(h.shown[11].phase, StudyPhase::zoom);
  EXPECT_EQ(h.shown[12].phase, StudyPhase::fire);
  for (size_t i = 0; i < expected.size(); ++i) {
    // Shown 7..11 had the key after 3001 (the end screen is the 10th); the rest had none.
    const PlainRun& plain = i >= 7 && i <= 11 ? with_key : without;
    if (h.shown[i].phase == StudyPhase::end_screen) {
      EXPECT_EQ(i, 10u);
      EXPECT_EQ(h.shown[i].hash, with_key.end_screen_hash);
    } else {
      EXPECT_EQ(h.shown[i].hash, plain.hashes[h.shown[i].frame]) << "shown " << i << ", frame " << h.shown[i].frame;
    }
  }
}

// Enter at 301, Backspace, then on to 400: the fire after 301 again, the
// plain run's frame 400.
TEST(StudyKeys, AKeyTakenBackLeavesThePlainRun) {
  const PlainRun plain = plain_run({});
  ScriptedHost h({{{K::jump, 301}}, {{K::intro_key}}, {{K::forward}}, {{K::take_back_key}}, {{K::jump, 400}},
                  {{K::take_back_key}}, {{K::forward}}});
  run_study(h.host, 70, true);
  // With no key left, Backspace does nothing.
  EXPECT_EQ(frames_of(h), (std::vector<uint64_t>{1, 301, 302, 302, 400, 401}));
  EXPECT_EQ(h.shown[2].phase, StudyPhase::zoom);
  EXPECT_EQ(h.shown[3].phase, StudyPhase::fire);
  for (size_t i = 3; i < h.shown.size(); ++i) EXPECT_EQ(h.shown[i].hash, plain.hashes[h.shown[i].frame]) << i;
}

namespace {
// The generator's draws of each frame of the plain fire (entry N: frame
// N): 365, and 2 more for each spark that jumps.
std::vector<int> draws_per_frame(uint64_t frames) {
  std::vector<int> draws{0};
  auto pc = std::make_unique<Pc>();
  auto intro = std::make_unique<IntroState>();
  RandState last;
  bool started = false;
  pc->frame_drawn = [&](Pc& p) {
    if (!started) {  // the sparks' 30 draws came first
      for (int i = 0; i < 30; ++i) rand(last);
      started = true;
    }
    int n = 0;
    while (last.state != p.rand_state.state) rand(last), ++n;
    draws.push_back(n);
    if (draws.size() == frames + 1) push_key(p.keyboard, key_word::enter);
  };
  run_intro(*pc, *intro);
  return draws;
}
}  // namespace

// The jumps to the next and previous message stamp, spark jump and phase.
TEST(StudyJumps, ToTheNextAndPreviousStampSparkJumpAndPhase) {
  const std::vector<int> draws = draws_per_frame(400);
  const auto jumps_at = [&](uint64_t f) { return draws[f] > 365; };
  uint64_t next_jump = 121, previous_jump = 119;
  while (!jumps_at(next_jump)) ++next_jump;
  while (!jumps_at(previous_jump)) --previous_jump;
  ScriptedHost h({
      {{K::next_stamp}}, {{K::next_stamp}}, {{K::previous_stamp}}, {{K::previous_stamp}},  // 51, 101, 51, stays
      {{K::jump, 120}}, {{K::next_spark_jump}}, {{K::jump, 120}}, {{K::previous_spark_jump}},
      {{K::jump, 150}}, {{K::intro_key}}, {{K::jump, 100}}, {{K::next_phase}}, {{K::next_phase}},
      {{K::previous_phase}}, {{K::forward}}, {{K::previous_phase}}, {{K::previous_phase}},
  });
  run_study(h.host, 70, true);
  // Frames count from 1: the first stamp is drawn into the buffer by frame
  // 51 (shown on frame 52), then every 50 frames.
  EXPECT_EQ(frames_of(h), (std::vector<uint64_t>{1, 51, 101, 51, 120, next_jump, 120, previous_jump, 150, 100, 151,
                                                 279, 151, 152, 151, 1}));
  EXPECT_EQ(h.shown[11].phase, StudyPhase::end_screen);
  EXPECT_EQ(h.shown[10].phase, StudyPhase::zoom);
}

// The zoom's arithmetic for a screen pixel, worked by hand from its
// formula: column 160 + ((x - 160) * scale >> 7), row 140 + ((y - 165) *
// scale >> 7), the shifts rounding toward minus infinity.
TEST(StudyZoomArithmetic, ScreenPixelsSampleTheCellsTheFormulaGives) {
  const struct {
    int x, y, scale;
    int column, row;
    int first_x, last_x;
  } cases[] = {
      {0, 25, 128, 0, 0, 0, 0},        // 1:1
      {319, 171, 128, 319, 146, 319, 319},
      {0, 25, 64, 80, 70, 0, 1},       // -160*64 = -10240 >> 7 = -80; -140*64 >> 7 = -70
      {2, 25, 64, 81, 70, 2, 3},       // -158*64 = -10112 >> 7 = -79
      {319, 171, 64, 239, 143, 318, 319},  // 159*64 = 10176 >> 7 = 79; 6*64 >> 7 = 3
      {159, 100, 64, 159, 107, 158, 159},  // -64 >> 7 = -1 (not 0); -65*64 = -4160 >> 7 = -33 (-32.5)
      {161, 165, 64, 160, 140, 160, 161},  // 64 >> 7 = 0
      {100, 100, 60, 131, 109, 99, 100},   // -60*60 = -3600 >> 7 = -29 (-28.1), -61*60 >> 7 = -29 (-28.6),
                                           // -62*60 >> 7 = -30; -65*60 = -3900 >> 7 = -31
      {0, 25, 1, 158, 138, 0, 31},     // -160 >> 7 = -2; -140 >> 7 = -2
      {319, 171, 1, 161, 140, 288, 319},   // 159 >> 7 = 1; 6 >> 7 = 0
      {37, 60, 0, 160, 140, 0, 319},   // scale 0: the one cell everywhere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("pixel (" + std::to_string(c.x) + "," + std::to_string(c.y) + ") at scale " + std::to_string(c.scale));
    ZoomSample z;
    ASSERT_TRUE(zoom_sample(c.x, c.y, c.scale, z));
    EXPECT_EQ(z.column, c.column);
    EXPECT_EQ(z.row, c.row);
    EXPECT_EQ(z.first_x, c.first_x);
    EXPECT_EQ(z.last_x, c.last_x);
    EXPECT_LE(z.first_y, c.y);
    EXPECT_GE(z.last_y, c.y);
  }
  ZoomSample z;
  EXPECT_FALSE(zoom_sample(10, 24, 64, z)) << "above the band";
  EXPECT_FALSE(zoom_sample(10, 172, 64, z)) << "below it";
  // Scale 0 shows one cell over the whole band.
  ASSERT_TRUE(zoom_sample(0, 25, 0, z));
  EXPECT_EQ(z.first_y, 25);
  EXPECT_EQ(z.last_y, 171);
}

// The panel tells only of what will still happen: the message to come and
// the sparks' countdowns belong to the fire.
TEST(StudyPanel, TellsOnlyOfWhatWillStillHappen) {
  const auto has = [](const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  StudySession s;
  s.machine = std::make_unique<StudyMachine>();
  replay_to_frame(*s.machine, {}, 50);
  std::vector<std::string> lines = panel_lines(s, -1);
  EXPECT_TRUE(has(lines, "message in 1 frame: ")) << "one frame, not one frames";
  EXPECT_TRUE(has(lines, "frames to jump"));
  replay_to_frame(*s.machine, {}, 60);
  EXPECT_TRUE(has(panel_lines(s, -1), "message in 41 frames"));
  s.keys = {100};
  replay_to_frame(*s.machine, s.keys, 110);
  lines = panel_lines(s, -1);
  EXPECT_FALSE(has(lines, "message in"));
  EXPECT_FALSE(has(lines, "frames to jump"));
  EXPECT_TRUE(has(lines, "music fades in 59 frames"));  // zoom frame 10 at scale 119; scale 60 is frame 169
  EXPECT_TRUE(has(lines, "after frame: 100"));
  replay_to_frame(*s.machine, s.keys, 9999);
  lines = panel_lines(s, -1);
  EXPECT_EQ(s.machine->phase, StudyPhase::end_screen);
  EXPECT_FALSE(has(lines, "message in"));
  EXPECT_FALSE(has(lines, "frames to jump"));
}

// A key at a checkpoint's own frame: the checkpoint there was taken before
// the key came, and one taken by a later replay holds it; neither may stand
// for the run it no longer belongs to.
TEST(StudyCheckpoints, AKeyAtACheckpointsFrameAndTakenBack) {
  const PlainRun without = plain_run({}, false, 3020);
  const PlainRun with_key = plain_run({3000});
  ScriptedHost h({{{K::jump, 3000}}, {{K::intro_key}}, {{K::forward}}, {{K::first}}, {{K::jump, 3005}},
                  {{K::back}}, {{K::take_back_key}}, {{K::jump, 3010}}});
  run_study(h.host, 70, true);
  ASSERT_EQ(frames_of(h), (std::vector<uint64_t>{1, 3000, 3001, 1, 3005, 3004, 3004, 3010}));
  const bool keyed[] = {false, false, true, false, true, true, false, false};
  for (size_t i = 0; i < h.shown.size(); ++i)
    EXPECT_EQ(h.shown[i].hash, (keyed[i] ? with_key : without).hashes[h.shown[i].frame]) << "shown " << i;
  EXPECT_EQ(h.shown[5].phase, StudyPhase::zoom);
  EXPECT_EQ(h.shown[6].phase, StudyPhase::fire);
}

// Checkpoints stay within their limit: a full list keeps every other one
// and doubles the spacing, and a frame reached from the thinned list is the
// plain run's (a replay from the start, with no checkpoints, is the oracle).
TEST(StudyCheckpoints, AFullListKeepsEveryOtherOneAndFramesStayThePlainRuns) {
  Checkpoints checkpoints;
  checkpoints.limit = 4;
  take_checkpoints(checkpoints, {}, 9500);
  EXPECT_EQ(checkpoints.spacing, 2 * checkpoint_spacing);
  ASSERT_EQ(checkpoints.at.size(), 4u);
  for (size_t i = 0; i < checkpoints.at.size(); ++i) EXPECT_EQ(checkpoints.at[i]->frame, (i + 1) * 2000);
  EXPECT_LE(checkpoints.bytes(), checkpoints.limit * sizeof(StudyMachine));
  for (const uint64_t target : {1999ull, 2001ull, 4000ull, 8500ull, 9400ull}) {
    SCOPED_TRACE("frame " + std::to_string(target));
    auto from_checkpoint = std::make_unique<StudyMachine>(), from_start = std::make_unique<StudyMachine>();
    ASSERT_EQ(replay_to_frame(*from_checkpoint, {}, target, checkpoints), target);
    ASSERT_EQ(replay_to_frame(*from_start, {}, target), target);
    EXPECT_EQ(picture_hash(from_checkpoint->pc.vga), picture_hash(from_start->pc.vga));
    EXPECT_EQ(from_checkpoint->intro.fire.bytes, from_start->intro.fire.bytes);
  }
  // Taken back past the third, the list keeps the two before it and goes
  // on at the doubled spacing.
  forget_checkpoints_from(checkpoints, 6000);
  ASSERT_EQ(checkpoints.at.size(), 2u);
  take_checkpoints(checkpoints, {}, 8100);
  ASSERT_EQ(checkpoints.at.size(), 4u);
  EXPECT_EQ(checkpoints.at.back()->frame, 8000u);
}

// Checkpoints are of the fire alone: the zoom's frame 3000 is reached again
// from the fire's last checkpoint, its scale counted from the key.
TEST(StudyCheckpoints, AZoomFrameOnACheckpointsFrameIsRunTo) {
  const PlainRun with_key = plain_run({2950});
  ScriptedHost h({{{K::jump, 2950}}, {{K::intro_key}}, {{K::jump, 3050}}, {{K::back}}, {{K::jump, 3001}}});
  run_study(h.host, 70, true);
  ASSERT_EQ(frames_of(h), (std::vector<uint64_t>{1, 2950, 3050, 3049, 3001}));
  for (size_t i = 0; i < h.shown.size(); ++i)
    EXPECT_EQ(h.shown[i].hash, with_key.hashes[h.shown[i].frame]) << "shown " << i;
}

// A cell's history: its value in each of the last 64 frames up to the one
// shown, and what made the next frame's value there.
TEST(StudyHistory, ACellsLastSixtyFourFramesAndWhereItsHeatCameFrom) {
  const PlainRun plain = plain_run({}, false, 400);
  std::vector<CellHistoryPoint> middle, seed;
  StudyHost host;
  int waits = 0;
  host.show = [&](const StudySession& s) {
    if (s.machine->frame != 300) return;
    middle = cell_history(s, 100, 160);
    seed = cell_history(s, 149, 77);
  };
  host.wait = [&](std::chrono::nanoseconds) -> Controls {
    return ++waits == 1 ? Controls{{K::jump, 300}} : Controls{{K::leave}};
  };
  run_study(host, 70, true);
  ASSERT_EQ(middle.size(), 64u);
  ASSERT_EQ(seed.size(), 64u);
  for (size_t i = 0; i < 64; ++i) {
    const uint64_t frame = 300 - 63 + i;
    EXPECT_EQ(middle[i].frame, frame);
    EXPECT_EQ(middle[i].value, plain.buffers[frame - 1].at(100, 160)) << frame;
    EXPECT_EQ(seed[i].value, plain.buffers[frame - 1].at(149, 77)) << frame;
    const bool dot = plain.buffers[frame].at(149, 77) == 255;
    EXPECT_EQ(seed[i].source, dot ? NextValueSource::spark_dot : NextValueSource::seed) << frame;
  }
  EXPECT_TRUE(std::any_of(middle.begin(), middle.end(), [](const CellHistoryPoint& p) { return p.value > 0; }));
}

// A hand in the fire: a stroke painted after frame 210 is in the buffer
// frame 211 finds (and shows), and the filter carries it on as the
// reference filter does; Home is the plain run again.
TEST(StudyExperiment, APaintedStrokeIsCarriedByTheFilterAndHomeReturnsToThePlainRun) {
  const PlainRun plain = plain_run({}, true, 300);
  struct Seen {
    uint64_t frame;
    uint64_t hash;
    FireBuffer before, after;
    size_t strokes;
  };
  std::vector<Seen> seen;
  std::deque<Controls> script = {{{K::jump, 210}}, {{.kind = K::paint, .row = 100, .column = 160, .value = 255}},
                                 {{K::forward}},   {{K::forward}},
                                 {{K::first}},     {{K::jump, 212}},
                                 {{K::jump, 2999}}, {{.kind = K::paint, .row = 100, .column = 160, .value = 255}},
                                 {{K::forward}},   {{K::forward}}, {{K::forward}},
                                 {{K::exact_run}}, {{K::back}}};
  StudyHost host;
  host.show = [&](const StudySession& s) {
    const StudyMachine& m = *s.machine;
    seen.push_back({m.frame, picture_hash(m.pc.vga), m.before.fire, m.intro.fire, s.strokes.size()});
  };
  host.wait = [&](std::chrono::nanoseconds) -> Controls {
    if (script.empty()) return {{K::leave}};
    Controls next = script.front();
    script.pop_front();
    return next;
  };
  run_study(host, 70, true);

  // The write, by hand: 5 x 5 cells of 255 about (100, 160).
  FireBuffer painted = plain.buffers[210];
  for (int row = 98; row <= 102; ++row)
    for (int column = 158; column <= 162; ++column) painted.at(row, column) = 255;
  FireBuffer carried = painted;
  std::vector<uint8_t> screen(vga::frame_buffer_size);
  fire_update_reference(carried, screen.data());

  const auto at = [&](uint64_t frame, size_t from) {
    for (size_t i = from; i < seen.size(); ++i)
      if (seen[i].frame == frame) return i;
    ADD_FAILURE() << "frame " << frame << " not shown";
    return seen.size() - 1;
  };
  const size_t painted_at = at(210, at(210, 1) + 1);  // shown again, painted
  EXPECT_EQ(seen[painted_at].strokes, 1u) << "the stroke shows on the frame it was given at";
  EXPECT_EQ(seen[painted_at].after.bytes, painted.bytes) << "what frame 211 will start from";
  const size_t next = at(211, painted_at);
  EXPECT_EQ(seen[next].before.bytes, painted.bytes);
  for (int row = 0; row < FireBuffer::seed_row; ++row)
    for (int column = 0; column < FireBuffer::columns; ++column)
      ASSERT_EQ(seen[next].after.at(row, column), carried.at(row, column)) << row << "," << column;
  EXPECT_NE(seen[next].hash, plain.hashes[211]);
  // Home, then on to 212: the plain run's frame, the experiment gone.
  const size_t home = at(1, next);
  EXPECT_EQ(seen[home].strokes, 0u);
  const size_t after = at(212, home);
  EXPECT_EQ(seen[after].hash, plain.hashes[212]);
  EXPECT_EQ(seen[after].before.bytes, plain.buffers[211].bytes);
  // A stroke after 2999, on past the checkpoint at 3000 (which holds it),
  // then X: the plain run again at 3002, and at 3001 from that checkpoint's
  // frame.
  const PlainRun far = plain_run({}, false, 3100);
  const size_t stroked = at(3002, after);
  EXPECT_EQ(seen[stroked].strokes, 1u);
  EXPECT_NE(seen[stroked].hash, far.hashes[3002]);
  const size_t exact = at(3002, stroked + 1);
  EXPECT_EQ(seen[exact].strokes, 0u);
  EXPECT_EQ(seen[exact].hash, far.hashes[3002]);
  EXPECT_EQ(seen[at(3001, exact)].hash, far.hashes[3001]);
}

// Steps left out: switched off after frame `from`, each of the next three
// frames holds what the reference filter makes of the buffer it started
// from with that one step left out (the embers under the dots from the
// frame's own draws, the stamp's cells from the core's stamp into a blank
// buffer); a step back replays the same; X is the plain run again.
TEST(StudyExperiment, AStepLeftOutGivesTheReferenceFrameWithoutItAndXTheRunAgain) {
  const PlainRun plain = plain_run({}, false, 1010);
  struct Case {
    FireStep step;
    uint64_t from;
  };
  const Case cases[] = {{FireStep::seed, 249}, {FireStep::sparks, 249}, {FireStep::cooling, 249},
                        {FireStep::stamps, 249}, {FireStep::cooling, 999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fire_step_name(c.step)) + " off after " + std::to_string(c.from));
    struct Seen {
      uint64_t frame;
      uint64_t hash;
      FireBuffer before, after;
      bool experiment_told;
    };
    std::vector<Seen> seen;
    std::deque<Controls> script = {{{K::jump, c.from}},
                                   {{.kind = K::step_switch, .value = static_cast<int>(c.step)}},
                                   {{K::forward}}, {{K::forward}}, {{K::forward}}, {{K::back}},
                                   {{K::exact_run}}, {{K::forward}}};
    StudyHost host;
    host.show = [&](const StudySession& s) {
      const StudyMachine& m = *s.machine;
      bool told = false;
      for (const std::string& line : panel_lines(s, 0))
        told = told || line.find(std::string("EXPERIMENT: ") + fire_step_name(c.step) + " off") == 0;
      seen.push_back({m.frame, picture_hash(m.pc.vga), m.before.fire, m.intro.fire, told});
    };
    host.wait = [&](std::chrono::nanoseconds) -> Controls {
      if (script.empty()) return {{K::leave}};
      Controls next = script.front();
      script.pop_front();
      return next;
    };
    run_study(host, 70, true);
    // Frame 1 (paused), `from`, `from` again (switched), three on, one back, X, one on.
    ASSERT_EQ(seen.size(), 9u);
    seen.erase(seen.begin());

    // The frame without the step, from the buffer it started from.
    const auto without_step = [&](const FireBuffer& found, uint64_t frame) {
      FireBuffer out = found;
      std::vector<uint8_t> screen(vga::frame_buffer_size);
      fire_update_reference(out, screen.data());
      if (c.step == FireStep::cooling) {
        for (int p = 0; p < FireBuffer::size; ++p) {
          const int cooled = out.bytes[p];
          if (cooled >= 2 && cooled <= 126) out.bytes[p] = static_cast<uint8_t>(cooled + 1);
          if (cooled != 1) continue;
          // 1 is a sum of 1 left alone or of 2 cooled: the terms by hand.
          const int row = p / FireBuffer::columns, column = p % FireBuffer::columns;
          const auto q = [&](int r, int col) { return r < FireBuffer::rows ? found.at(r, col) / 4 : 0; };
          int sum = q(row + 2, column) + (column == 319 ? q(row + 2, 0) : q(row + 1, column + 1));
          if (column >= 1) sum += q(row + 1, column);
          if (column >= 2) sum += q(row + 1, column - 1);
          out.bytes[p] = static_cast<uint8_t>(sum);
        }
      }
      RandState draws = plain.rand_after[frame - 1];
      for (int column = 0; column < FireBuffer::columns; ++column) {
        const uint8_t ember = (rand(draws) & 1) ? 155 : 55;
        const bool dot = plain.buffers[frame].at(FireBuffer::seed_row, column) == 255;
        uint8_t& cell = out.at(FireBuffer::seed_row, column);
        if (c.step != FireStep::seed) cell = ember;
        if (c.step != FireStep::sparks && dot) cell = 255;
      }
      if (frame % 50 == 1 && c.step != FireStep::stamps) {
        auto blank = std::make_unique<IntroState>();
        blank->msg_timer = 0;
        blank->msg_index = static_cast<int16_t>((frame / 50 - 2) % 5);
        stamp_message(*blank);
        for (int p = 0; p < FireBuffer::size; ++p)
          if (blank->fire.bytes[p]) out.bytes[p] = blank->fire.bytes[p];
      }
      return out;
    };
    EXPECT_EQ(seen[1].before.bytes, plain.buffers[c.from - 1].bytes);
    EXPECT_EQ(seen[1].after.bytes, plain.buffers[c.from].bytes) << "the switch leaves the frame shown as it was";
    EXPECT_TRUE(seen[1].experiment_told);
    bool differs = false;
    for (size_t i = 2; i <= 4; ++i) {
      const uint64_t frame = c.from + i - 1;
      ASSERT_EQ(seen[i].frame, frame);
      EXPECT_EQ(seen[i].before.bytes, seen[i - 1].after.bytes) << "frame " << frame << " starts from the one before";
      EXPECT_EQ(seen[i].after.bytes, without_step(seen[i].before, frame).bytes) << "frame " << frame;
      differs = differs || seen[i].after.bytes != plain.buffers[frame].bytes;
    }
    EXPECT_TRUE(differs) << "the step left out changes the fire";
    EXPECT_EQ(seen[5].frame, c.from + 2);
    EXPECT_EQ(seen[5].after.bytes, seen[3].after.bytes) << "a step back replays the experiment";
    EXPECT_EQ(seen[5].hash, seen[3].hash);
    EXPECT_EQ(seen[6].frame, c.from + 2);
    EXPECT_FALSE(seen[6].experiment_told);
    EXPECT_EQ(seen[6].hash, plain.hashes[c.from + 2]) << "X: the plain run";
    EXPECT_EQ(seen[6].after.bytes, plain.buffers[c.from + 2].bytes);
    EXPECT_EQ(seen[7].hash, plain.hashes[c.from + 3]);
  }
}
