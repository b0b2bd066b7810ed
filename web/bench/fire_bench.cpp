// Times the fire's hot loops in WebAssembly: whole fire frames and the
// scan-out, on a path given by name, as the native benchmark does.
#include <emscripten/emscripten.h>

#include <memory>

#include "fire/fire.h"
#include "intro_state/intro_state.h"
#include "pc/pc.h"
#include "pc/scanout.h"

namespace {
struct Bench {
  Pc pc;
  IntroState state;
  uint32_t pixels[vga::frame_buffer_size];
};
std::unique_ptr<Bench> bench;
}  // namespace

extern "C" {
// Sets up a burning fire (300 frames in) on `path`; false if it cannot run.
EMSCRIPTEN_KEEPALIVE int bench_setup(int path) {
  bench = std::make_unique<Bench>();
  if (!simd_path_supported(static_cast<SimdPath>(path))) return 0;
  bench->pc.simd = static_cast<SimdPath>(path);
  set_video_mode(bench->pc.vga, vga::mode_13h);
  place_sparks(bench->state, bench->pc.rand_state);
  build_palette(bench->state.pal);
  set_palette(bench->pc.vga, bench->state.pal);
  for (int i = 0; i < 300; ++i) fire_frame(bench->state, bench->pc);
  return 1;
}

EMSCRIPTEN_KEEPALIVE void bench_fire_frames(int count) {
  for (int i = 0; i < count; ++i) fire_frame(bench->state, bench->pc);
}

EMSCRIPTEN_KEEPALIVE void bench_scan_outs(int count) {
  for (int i = 0; i < count; ++i) scan_out_graphics(bench->pc.vga, bench->pixels);
}

// A byte the timed loops leave, so that nothing is optimised away.
EMSCRIPTEN_KEEPALIVE int bench_checksum() { return bench->pc.vga.frame_buffer[100 * 320 + 160] + bench->pixels[0]; }
}
