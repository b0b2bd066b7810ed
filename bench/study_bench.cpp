// What study mode costs, beside baselines measured in the same run:
//  - going back one frame at frame 2,000 (a replay from the start to frame
//    1,999) beside a plain run of the core over as many frames, and beside
//    the time one frame has at 70 frames a second;
//  - with the checkpoints a run takes as it goes, a step back and a jump
//    (from frame 1) at frames 2,000, 20,000 and 100,000, beside a frame's
//    time, and the checkpoints' memory at frame 100,000;
//  - the study picture (frame or heat view, panel, magnifier) beside the
//    plain window's picture (the frame scanned out), each then scaled onto
//    a 1024x768 window surface as the window does without a GPU; and the
//    study picture as the window keeps it, only its changed rows drawn
//    again and sent, while the frames play on.
// After the usual table it prints the ratios, from the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "intro/intro.h"
#include "pc/scanout.h"
#include "study/overlay.h"
#include "study/study.h"
#include "window/scale.h"

namespace {
constexpr uint64_t back_from = 2000;
constexpr int window_width = 1024, window_height = 768;

// The core alone over `frames` frames, then a key for the fire and one for
// the zoom, as a replay that goes no further ends its run.
void plain_core_run(uint64_t frames) {
  auto pc = std::make_unique<Pc>();
  auto intro = std::make_unique<IntroState>();
  uint64_t frame = 0;
  pc->frame_drawn = [&](Pc& p) {
    if (++frame >= frames) push_key(p.keyboard, key_word::enter);
  };
  run_intro(*pc, *intro);
}

void BM_PlainCoreRunTo1999(benchmark::State& st) {
  for (auto _ : st) plain_core_run(back_from - 1);
}

void BM_BackOneFrameAt2000(benchmark::State& st) {
  auto m = std::make_unique<StudyMachine>();
  for (auto _ : st) benchmark::DoNotOptimize(replay_to_frame(*m, {}, back_from - 1));
}

// The checkpoints of a run without keys that has been to frame 100,000.
const Checkpoints& checkpoints_to_100000() {
  static const Checkpoints taken = [] {
    Checkpoints c;
    take_checkpoints(c, {}, 100'000);
    return c;
  }();
  return taken;
}

void BM_BackStepWithCheckpoints(benchmark::State& st) {
  const Checkpoints& c = checkpoints_to_100000();
  auto m = std::make_unique<StudyMachine>();
  const auto at = static_cast<uint64_t>(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(replay_to_frame(*m, {}, at - 1, c));
}

void BM_JumpWithCheckpoints(benchmark::State& st) {
  const Checkpoints& c = checkpoints_to_100000();
  auto m = std::make_unique<StudyMachine>();
  const auto to = static_cast<uint64_t>(st.range(0));
  for (auto _ : st) {
    replay_to_frame(*m, {}, 1, c);
    benchmark::DoNotOptimize(replay_to_frame(*m, {}, to, c));
  }
}

// A window surface and the map onto it, as the window keeps them.
struct Surface {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(window_width * window_height);
  ScaleMap map;
  Surface(int picture_width, int picture_height)
      : map(make_scale_map(picture_width, picture_height, letterbox_rect(window_width, window_height))) {}
  void put(const uint32_t* picture) { put_rows(picture, 0, map.picture_height); }
  void put_rows(const uint32_t* picture, int first, int end) {
    scale_picture_rows(map, picture, first, end, {pixels.data(), window_width, window_height, window_width});
    benchmark::ClobberMemory();
  }
};

StudySession session_at(uint64_t frame) {
  StudySession s;
  s.machine = std::make_unique<StudyMachine>();
  replay_to_frame(*s.machine, {}, frame);
  return s;
}

void BM_PlainWindowPicture(benchmark::State& st) {
  const StudySession s = session_at(500);
  std::vector<uint32_t> picture(320 * 200);
  Surface surface(320, 200);
  for (auto _ : st) {
    scan_out_graphics(s.machine->pc.vga, picture.data());
    surface.put(picture.data());
  }
}

void bench_study_picture(benchmark::State& st, HeatView heat) {
  const StudySession s = session_at(500);
  StudyView view{.heat = heat, .pointer_x = 300, .pointer_y = 250};  // on the fire: the magnifier at work
  std::vector<uint32_t> picture(study_layout::width * study_layout::height);
  Surface surface(study_layout::width, study_layout::height);
  for (auto _ : st) {
    draw_study_picture(s, view, picture.data());
    surface.put(picture.data());
  }
}
void BM_StudyPicture(benchmark::State& st) { bench_study_picture(st, HeatView::off); }
void BM_StudyHeatPicture(benchmark::State& st) { bench_study_picture(st, HeatView::false_colour); }

// As the window does it: the picture kept from the refresh before, its
// changed rows drawn again and sent; the frame moves on every refresh, as
// it does while the study plays (two frames in turn).
void bench_study_update(benchmark::State& st, int pointer_x, int pointer_y) {
  const StudySession sessions[2] = {session_at(500), session_at(501)};
  StudyView view{.heat = HeatView::off, .pointer_x = pointer_x, .pointer_y = pointer_y};
  std::vector<uint32_t> picture(study_layout::width * study_layout::height);
  StudyPictureMemory memory;
  Surface surface(study_layout::width, study_layout::height);
  int turn = 0;
  for (auto _ : st) {
    int first = 0, end = 0;
    update_study_picture(memory, sessions[turn ^= 1], view, picture.data(), first, end);
    surface.put_rows(picture.data(), first, end);
  }
}
void BM_StudyPictureUpdated(benchmark::State& st) { bench_study_update(st, -1, -1); }
void BM_StudyPictureUpdatedOnTheFire(benchmark::State& st) { bench_study_update(st, 300, 250); }

BENCHMARK(BM_PlainCoreRunTo1999)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackOneFrameAt2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackStepWithCheckpoints)->Arg(2'000)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JumpWithCheckpoints)->Arg(2'000)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWindowPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudyPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudyHeatPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudyPictureUpdated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudyPictureUpdatedOnTheFire)->Unit(benchmark::kMillisecond);

struct MedianReporter : benchmark::ConsoleReporter {
  std::map<std::string, double> ms;  // median where there are repetitions, else the run's own
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        ms[name] = run.GetAdjustedRealTime();
      else if (run.run_type == Run::RT_Iteration && !ms.count(name))
        ms[name] = run.GetAdjustedRealTime();
    }
  }
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  const auto ratio = [&](const char* a, const char* b) {
    return r.ms.count(a) && r.ms.count(b) && r.ms[b] > 0 ? r.ms[a] / r.ms[b] : 0.0;
  };
  const double frame_ms = 1000.0 / 70;
  std::printf("\nRatios (median real time)\n");
  if (r.ms.count("BM_BackOneFrameAt2000")) {
    std::printf("  back one frame at 2000: %.2f ms, %.2f of a frame's time at 70/s, %.2f of a plain core run\n",
                r.ms["BM_BackOneFrameAt2000"], r.ms["BM_BackOneFrameAt2000"] / frame_ms,
                ratio("BM_BackOneFrameAt2000", "BM_PlainCoreRunTo1999"));
  }
  for (const char* at : {"2000", "20000", "100000"}) {
    const std::string back = std::string("BM_BackStepWithCheckpoints/") + at;
    const std::string jump = std::string("BM_JumpWithCheckpoints/") + at;
    if (!r.ms.count(back) || !r.ms.count(jump)) continue;
    std::printf("  at frame %s, from the checkpoints: back one frame %.2f ms (%.2f of a frame's time), "
                "a jump there from frame 1 %.2f ms (%.2f)\n",
                at, r.ms[back], r.ms[back] / frame_ms, r.ms[jump], r.ms[jump] / frame_ms);
  }
  if (r.ms.count("BM_BackStepWithCheckpoints/100000")) {
    const Checkpoints& c = checkpoints_to_100000();
    std::printf("  checkpoints at frame 100000: %zu of %zu bytes each, %.1f MB\n", c.at.size(), sizeof(StudyMachine),
                static_cast<double>(c.bytes()) / 1e6);
  }
  std::printf("  study picture / plain window picture: %.2f (heat view %.2f)\n",
              ratio("BM_StudyPicture", "BM_PlainWindowPicture"), ratio("BM_StudyHeatPicture", "BM_PlainWindowPicture"));
  std::printf("  study picture updated as the window does / plain window picture: %.2f (pointer on the fire %.2f)\n",
              ratio("BM_StudyPictureUpdated", "BM_PlainWindowPicture"),
              ratio("BM_StudyPictureUpdatedOnTheFire", "BM_PlainWindowPicture"));
  benchmark::Shutdown();
  return 0;
}
