// The hot loops on every SIMD path this CPU runs, beside their reference
// versions and beside a plain memcpy of the bytes they move (the floor);
// a recording's 4:3 step beside its reference.
// After the usual table it prints each routine's ratios, from the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/recorder.h"
#include "fire/fire.h"
#include "host/cpu_dispatch.h"
#include "intro/intro.h"
#include "pc/scanout.h"
#include "window/scale.h"

namespace {
// A fire as it burns after a few seconds: what every benchmark works on.
struct BurningFire {
  std::unique_ptr<Pc> pc = std::make_unique<Pc>();
  std::unique_ptr<IntroState> state = std::make_unique<IntroState>();
  BurningFire() {
    // Set before the warm-up so that the 300 frames below run on the path chosen for this process;
    // a benchmark of another path changes it afterwards or passes its own path to the routine.
    pc->simd = simd_path_for_run();
    set_video_mode(pc->vga, vga::mode_13h);
    place_sparks(*state, pc->rand_state);
    build_palette(state->pal);
    // The palette is loaded into the VGA as well as built in the state, because the scan-out
    // benchmarks read only the VGA.
    set_palette(pc->vga, state->pal);
    for (int frame = 0; frame < 300; ++frame) fire_frame(*state, *pc);
  }
};

// Each size names the memcpy that a routine is compared with. For the update it is the band plus
// the fire buffer, 47,040 + 48,000 = 95,040; for the scan-out it is 64,000 pixels of 4 bytes each.
constexpr int fire_update_bytes = fire_geometry::band_bytes + FireBuffer::size;  // 95,040
constexpr int zoom_bytes = fire_geometry::band_bytes;                            // 47,040
constexpr int scan_out_bytes = vga::frame_buffer_size * 4;                       // 256,000

// Both buffers are allocated and filled before the timed loop. DoNotOptimize and ClobberMemory
// make the compiler treat the copied bytes as used, otherwise it could drop the copy altogether.
void bench_memcpy(benchmark::State& st, int bytes) {
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : st) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * bytes);
}

// fire_update alone. The seed row is put back after each update (320 bytes)
// so that the fire keeps burning instead of dying out to zero.
void bench_fire_update(benchmark::State& st, SimdPath path) {
  BurningFire f;
  std::array<uint8_t, FireBuffer::columns> seed;
  // Saved once from the warmed-up fire, so every iteration starts from the same seed row. The copy
  // back is inside the timed loop and adds the same small cost to each path.
  std::memcpy(seed.data(), &f.state->fire.at(FireBuffer::seed_row, 0), seed.size());
  for (auto _ : st) {
    fire_update(path, f.state->fire, f.pc->vga.frame_buffer.data());
    std::memcpy(&f.state->fire.at(FireBuffer::seed_row, 0), seed.data(), seed.size());
    benchmark::ClobberMemory();
  }
}

// Whole frames: update, seed row, sparks, message.
void bench_fire_frame(benchmark::State& st, SimdPath path) {
  BurningFire f;
  // fire_frame takes no path argument and reads it from the Pc, so the warm-up's choice is
  // replaced here. Nothing is reset between iterations: the fire goes on burning from frame to
  // frame.
  f.pc->simd = path;
  for (auto _ : st) {
    fire_frame(*f.state, *f.pc);
    benchmark::ClobberMemory();
  }
}

void bench_zoom(benchmark::State& st, SimdPath path, int16_t scale) {
  BurningFire f;
  for (auto _ : st) {
    draw_zoom_frame(path, f.state->fire, scale, f.pc->vga.frame_buffer.data());
    benchmark::ClobberMemory();
  }
}

void bench_scan_out(benchmark::State& st, SimdPath path) {
  BurningFire f;
  // Allocated once outside the loop, so that only the conversion is timed.
  std::vector<uint32_t> pixels(vga::frame_buffer_size);
  for (auto _ : st) {
    scan_out_graphics_with(path, f.pc->vga, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
}

// The window's scaler: a whole picture into a window of the given size, as
// the window's surface gets it when every row changed.
void bench_scale(benchmark::State& st, bool reference, int picture_width, int picture_height, int window_width,
                 int window_height) {
  BurningFire f;
  std::vector<uint32_t> picture(static_cast<size_t>(picture_width) * picture_height);
  // The frame buffer's bytes serve directly as pixel values, with no palette lookup. The index
  // wraps at 64,000, so a 720x400 picture of 288,000 pixels repeats the screen four and a half
  // times.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint32_t>(f.pc->vga.frame_buffer[i % 64000]);
  std::vector<uint32_t> window(static_cast<size_t>(window_width) * window_height);
  const WindowPixels target{window.data(), window_width, window_height, window_width};
  const PictureRect rect = letterbox_rect(window_width, window_height);
  // Built once, outside the timing: the fast version is measured on its row work alone, while the
  // reference gets the rectangle itself on each call.
  const ScaleMap map = make_scale_map(picture_width, picture_height, rect);
  for (auto _ : st) {
    if (reference)
      scale_picture_rows_reference(picture_width, picture_height, rect, picture.data(), 0, picture_height, target);
    else
      scale_picture_rows(map, picture.data(), 0, picture_height, target);
    benchmark::DoNotOptimize(window.data());
    benchmark::ClobberMemory();
  }
}

// A recording's 4:3 step, 1440x1080 smooth, of the burning fire or of the
// end screen (the text mode's picture).
constexpr int present_bytes = 1440 * 1080 * 3;  // 4,665,600

void bench_present_4x3(benchmark::State& st, bool text, bool reference) {
  BurningFire f;
  if (text) {
    // A whole run, a key ending the fire and one the zoom, leaves the end screen.
    f.pc->frame_drawn = [](Pc& pc) { push_key(pc.keyboard, key_word::enter); };
    // The hook has to be set before this call, since its key presses are what bring the run to its
    // end without a user.
    run_intro(*f.pc);
  }
  // Read only after the optional run, because the intro's end leaves a different video mode and
  // the pixel buffer must fit that picture.
  const int width = scan_out_width(f.pc->vga), height = scan_out_height(f.pc->vga);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  if (text)
    scan_out_text(f.pc->vga, pixels.data(), 0, true);
  else
    scan_out_graphics(f.pc->vga, pixels.data());
  std::vector<uint8_t> rgb(present_bytes);
  for (auto _ : st) {
    (reference ? present_4x3_reference : present_4x3)(pixels.data(), width, height, rgb.data(), 1440, 1080, true);
    benchmark::DoNotOptimize(rgb.data());
    benchmark::ClobberMemory();
  }
}

// One routine's rows in the ratio report.
struct Group {
  std::string title;
  std::vector<std::string> paths;  // benchmark names, reference first
  std::string floor;               // the memcpy benchmark name
};

// Registers every benchmark and returns the groups the report prints. The two are tied together
// only by name, so a name put in a group must match the registered one exactly. print_ratios takes
// the first path of a group as its baseline, so the reference has to come first in all_simd_paths
// too.
std::vector<Group> register_all() {
  std::vector<SimdPath> paths;
  for (SimdPath p : all_simd_paths)
    if (simd_path_supported(p)) paths.push_back(p);
  std::vector<Group> groups;
  // The unit set here is what lets RatioReporter store adjusted times as microseconds without
  // converting them.
  auto add = [](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond);
  };
  auto add_memcpy = [&](int bytes) {
    const std::string name = "memcpy/" + std::to_string(bytes);
    // The size is captured by value because the benchmark runs long after this call has returned;
    // the lambdas below copy their path, scale and case for the same reason.
    add(name, [bytes](benchmark::State& st) { bench_memcpy(st, bytes); });
    return name;
  };
  const std::string floor_95040 = add_memcpy(fire_update_bytes);
  const std::string floor_47040 = add_memcpy(zoom_bytes);
  const std::string floor_256000 = add_memcpy(scan_out_bytes);

  // The whole frame shares the update's floor, so its ratio to memcpy also counts the sparks, seed
  // row and message.
  Group update{"fire_update", {}, floor_95040}, frame{"fire_frame", {}, floor_95040};
  Group scan{"scan_out_graphics", {}, floor_256000};
  for (SimdPath p : paths) {
    const std::string n(simd_path_name(p));
    add("fire_update/" + n, [p](benchmark::State& st) { bench_fire_update(st, p); });
    update.paths.push_back("fire_update/" + n);
    add("fire_frame/" + n, [p](benchmark::State& st) { bench_fire_frame(st, p); });
    frame.paths.push_back("fire_frame/" + n);
    add("scan_out/" + n, [p](benchmark::State& st) { bench_scan_out(st, p); });
    scan.paths.push_back("scan_out/" + n);
  }
  // The groups are copied, so this must come after the loop that fills their paths. The order of
  // this vector is the order of the report.
  groups = {update, frame};
  for (int16_t scale : {128, 120, 96, 64, 32, 1}) {
    Group zoom{"draw_zoom_frame scale " + std::to_string(scale), {}, floor_47040};
    for (SimdPath p : paths) {
      const std::string n = "zoom/" + std::to_string(scale) + "/" + std::string(simd_path_name(p));
      add(n, [p, scale](benchmark::State& st) { bench_zoom(st, p, scale); });
      zoom.paths.push_back(n);
    }
    groups.push_back(zoom);
  }
  groups.push_back(scan);
  struct ScaleCase {
    int picture_width, picture_height, window_width, window_height;
  };
  // 960x720 is three times the width of a 320-pixel picture, while 1001x751 is no whole multiple
  // of it in either direction.
  for (const ScaleCase c : {ScaleCase{320, 200, 960, 720}, ScaleCase{720, 400, 960, 720},
                            ScaleCase{320, 200, 1001, 751}, ScaleCase{320, 200, 1920, 1080}}) {
    const std::string size = std::to_string(c.picture_width) + "x" + std::to_string(c.picture_height) + "/" +
                             std::to_string(c.window_width) + "x" + std::to_string(c.window_height);
    const PictureRect rect = letterbox_rect(c.window_width, c.window_height);
    // The floor covers the picture's rectangle only, not the whole window. Two cases share the
    // 960x720 window and therefore one floor name; the reporter's map keeps the time reported
    // last.
    const std::string floor = add_memcpy(rect.width * rect.height * 4);
    Group scale{"scale_picture_rows " + size, {}, floor};
    // The reference goes first to become the group's baseline.
    for (const bool reference : {true, false}) {
      const std::string n = "scale/" + size + (reference ? "/reference" : "/fast");
      add(n, [c, reference](benchmark::State& st) {
        bench_scale(st, reference, c.picture_width, c.picture_height, c.window_width, c.window_height);
      });
      scale.paths.push_back(n);
    }
    groups.push_back(scale);
  }
  const std::string floor_present = add_memcpy(present_bytes);
  for (bool text : {false, true}) {
    const std::string picture = text ? "text" : "fire";
    Group present{"present_4x3 " + picture + " to 1440x1080", {}, floor_present};
    for (bool reference : {true, false}) {
      const std::string n = "present_4x3/" + picture + (reference ? "/reference" : "/fast");
      add(n, [text, reference](benchmark::State& st) { bench_present_4x3(st, text, reference); });
      present.paths.push_back(n);
    }
    groups.push_back(present);
  }
  return groups;
}

// The console table as usual, and each benchmark's median (or its only run)
// kept for the ratios.
struct RatioReporter : benchmark::ConsoleReporter {
  std::map<std::string, double> median_us;
  std::map<std::string, double> single_us;
  // With repetitions, the library reports each repetition and then the aggregates. The single time
  // is overwritten by each repetition, which does no harm because time_of prefers the median.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const double us = run.GetAdjustedRealTime();  // every benchmark is in microseconds
      // run_name leaves out the aggregate's suffix, so the key equals the name given at
      // registration.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") median_us[run.run_name.str()] = us;
      if (run.run_type == Run::RT_Iteration) single_us[run.run_name.str()] = us;
    }
  }
  bool time_of(const std::string& name, double& us) const {
    // Medians are searched first; a single run's time counts only when no median exists. On a
    // miss, us keeps its value and the result is false.
    for (const auto* m : {&median_us, &single_us}) {
      if (auto it = m->find(name); it != m->end()) {
        us = it->second;
        return true;
      }
    }
    return false;
  }
};

void print_ratios(const RatioReporter& r, const std::vector<Group>& groups) {
  std::printf("\nRatios (median real time; the reference time over the path's, the path's over the memcpy's)\n");
  std::printf("SIMD path now: %s\n", std::string(simd_path_name(simd_path_for_run())).c_str());
  for (const Group& g : groups) {
    double reference = 0, floor = 0;
    // A command-line filter may have left out the baseline or the floor. Without either there is
    // nothing to divide by, so the whole group is skipped; a missing path further down costs only
    // its own row.
    if (g.paths.empty() || !r.time_of(g.paths.front(), reference) || !r.time_of(g.floor, floor)) continue;
    std::printf("%s (floor %s: %.2f us)\n", g.title.c_str(), g.floor.c_str(), floor);
    for (const std::string& name : g.paths) {
      double us = 0;
      if (!r.time_of(name, us)) continue;
      // With a reference of 40 us, a path at 10 us and a floor of 5 us, the row shows 4.0x faster
      // and 2.00x memcpy. The reference's own row shows 1.0x.
      std::printf("  %-28s %10.2f us   %7.1fx faster than reference   %6.2fx memcpy\n", name.c_str(), us,
                  reference / us, us / floor);
    }
  }
}
}  // namespace

// Registration comes before the run so that the library's name filter sees every benchmark.
// Initialize takes its own flags out of argv, and anything left over ends the program with 1
// before a benchmark starts. The ratios need the reporter's collected times, so they are printed
// last.
int main(int argc, char** argv) {
  const std::vector<Group> groups = register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter, groups);
  benchmark::Shutdown();
  return 0;
}
