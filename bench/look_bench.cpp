// The monitor's look per frame at 1440x1080 (a recording's and a
// screenshot's size, the window full screen on a 1440x1080 desktop): the
// CRT on the CPU, flat and curved, and by OpenGL ES 3 on Mesa's llvmpipe
// (the shader's two passes and a glFinish), each as a ratio to the plain
// sharp scale of the same picture, measured alongside; and the CPU's CRT
// of the fire with no black row (`-lit`), whose every row it works out.
#include <EGL/egl.h>
#include <EGL/eglext.h>
// Registers one benchmark for each pairing of look and renderer, runs them, then prints a table of
// ratios to the plain scale. Every benchmark builds its fire picture before its timed loop, so the
// loop holds just the painting. bench_paint draws into ordinary memory, while bench_gl draws
// through a SoftwareGl context that its runs share. MedianReporter gathers one time per benchmark
// name as results arrive, and main reads that map after the run. With prototypes set to 0 the GL
// header declares no functions, so they are fetched by name at run time.
#define GL_GLES_PROTOTYPES 0
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fire/fire.h"
#include "intro/intro.h"
#include "look/crt.h"
#include "look/paint.h"
#include "pc/scanout.h"
#include "window/gl_look.h"

namespace {
constexpr int out_width = 1440, out_height = 1080;

// The fire after a few seconds, scanned out.
std::vector<uint32_t> burning_fire() {
  auto pc = std::make_unique<Pc>();
  auto state = std::make_unique<IntroState>();
  set_video_mode(pc->vga, vga::mode_13h);
  place_sparks(*state, pc->rand_state);
  build_palette(state->pal);
  set_palette(pc->vga, state->pal);
  // At 70 frames a second, 300 frames are about 4.3 s of fire.
  for (int frame = 0; frame < 300; ++frame) fire_frame(*state, *pc);
  std::vector<uint32_t> pixels(static_cast<size_t>(vga::screen_width) * vga::screen_height);
  scan_out_graphics(pc->vga, pixels.data());
  return pixels;
}

// The same with no black row: its black pixels the darkest red, so that the
// CRT works out every row (the fire's black top and bottom it fills).
std::vector<uint32_t> lit_fire() {
  std::vector<uint32_t> pixels = burning_fire();
  for (uint32_t& p : pixels)
    if (p == 0) p = 0x040000;
  return pixels;
}

// The painter outlives the loop, so whatever it keeps from one frame is there for the next. With
// `reference` set, the source is prepared and the straightforward CRT called directly, and `look`
// then decides just whether the picture is curved.
void bench_paint(benchmark::State& st, Look look, bool reference, bool lit = false) {
  const std::vector<uint32_t> picture = lit ? lit_fire() : burning_fire();
  std::vector<uint32_t> frame(static_cast<size_t>(out_width) * out_height);
  // The target points into `frame`, which must keep its size while the target is in use; the last
  // number is the row stride in pixels.
  const WindowPixels target{frame.data(), out_width, out_height, out_width};
  LookPainter painter;
  painter.look = look;
  for (auto _ : st) {
    if (reference) {
      prepare_crt_source(painter.crt, picture.data(), vga::screen_width, vga::screen_height);
      draw_crt_reference(painter.crt, look == Look::crt, letterbox_rect(out_width, out_height), target);
    } else {
      paint_look(painter, picture.data(), vga::screen_width, vga::screen_height, target);
    }
    // The pixels are never read here, so without these two calls the compiler could treat the
    // drawing as dead and drop it.
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
}

void* egl_proc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

// llvmpipe through EGL with no display, a framebuffer of the frame's size.
struct SoftwareGl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GlLookPtr look;
  std::string failure;
  SoftwareGl() {
    // Set before EGL starts, because Mesa reads it while choosing its driver; the final 1 replaces
    // a value already in the environment.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // This is an extension's function, so it is looked up by name; if the lookup gives null,
    // `display` stays EGL_NO_DISPLAY and the next test reports it.
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display) display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_ES_API)) {
      failure = "no EGL display";
      return;
    }
    // A surface type of 0 asks for no kind of surface. Left out, EGL would default to configs that
    // can draw to windows, which a display without windows need not have.
    const EGLint config_wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    const EGLint context_wanted[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    // eglChooseConfig can succeed with no match, so the count is checked before `config` is used.
    // The context is made current without surfaces, hence the framebuffer made below.
    if (!eglChooseConfig(display, config_wanted, &config, 1, &configs) || configs != 1 ||
        (context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted)) == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      failure = "no OpenGL ES 3 context";
      return;
    }
    GLuint framebuffer = 0, colour = 0;
    reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(egl_proc("glGenFramebuffers"))(1, &framebuffer);
    reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(egl_proc("glBindFramebuffer"))(GL_FRAMEBUFFER, framebuffer);
    reinterpret_cast<PFNGLGENRENDERBUFFERSPROC>(egl_proc("glGenRenderbuffers"))(1, &colour);
    reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(egl_proc("glBindRenderbuffer"))(GL_RENDERBUFFER, colour);
    reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(egl_proc("glRenderbufferStorage"))(GL_RENDERBUFFER, GL_RGBA8,
                                                                                     out_width, out_height);
    reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(egl_proc("glFramebufferRenderbuffer"))(
        GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    // The loader runs with the context current and the framebuffer bound and complete with its
    // colour storage.
    std::string reason, driver;
    look = open_gl_look(egl_proc, reason, driver);
    if (!look) failure = reason + ": " + driver;
  }
};

void bench_gl(benchmark::State& st, bool curved) {
  // Static, so the context is opened at the first GL run and reused by later ones, flat or curved;
  // a filter that leaves out the GL rows never opens it.
  static SoftwareGl gl;
  if (!gl.look) {
    st.SkipWithError(gl.failure.c_str());
    return;
  }
  const std::vector<uint32_t> picture = burning_fire();
  auto finish = reinterpret_cast<PFNGLFINISHPROC>(egl_proc("glFinish"));
  for (auto _ : st) {
    draw_gl_look(*gl.look, picture.data(), vga::screen_width, vga::screen_height, curved,
                 letterbox_rect(out_width, out_height), out_width, out_height);
    // GL calls may return before the drawing is done; waiting here puts the whole frame inside the
    // timed iteration.
    finish();
  }
}

// Prints as usual, then keeps a time per name. A single run's time is stored if the name is new,
// and a median overwrites it: repetitions of 4, 6 and 5 ms first store 4, then 5. run_name has no
// "_median" ending, so both use the same key.
struct MedianReporter : benchmark::ConsoleReporter {
  std::map<std::string, double> us;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if ((run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") ||
          (run.run_type == Run::RT_Iteration && !us.count(run.run_name.str())))
        us[run.run_name.str()] = run.GetAdjustedRealTime();
  }
};
}  // namespace

int main(int argc, char** argv) {
  const char* plain = "look/plain-sharp";
  benchmark::RegisterBenchmark(plain, [](benchmark::State& st) { bench_paint(st, Look::plain, false); });
  // The registrations below pick names by index, so this order must match theirs; it is also the
  // order of the printed table.
  const std::vector<std::string> names = {"look/crt-flat/cpu",         "look/crt/cpu",
                                          "look/crt-flat/cpu-lit",     "look/crt/cpu-lit",
                                          "look/crt-flat/cpu-reference", "look/crt-flat/gl-llvmpipe",
                                          "look/crt/gl-llvmpipe"};
  benchmark::RegisterBenchmark(names[0].c_str(), [](benchmark::State& st) { bench_paint(st, Look::crt_flat, false); });
  benchmark::RegisterBenchmark(names[1].c_str(), [](benchmark::State& st) { bench_paint(st, Look::crt, false); });
  benchmark::RegisterBenchmark(names[2].c_str(),
                               [](benchmark::State& st) { bench_paint(st, Look::crt_flat, false, true); });
  benchmark::RegisterBenchmark(names[3].c_str(), [](benchmark::State& st) { bench_paint(st, Look::crt, false, true); });
  benchmark::RegisterBenchmark(names[4].c_str(), [](benchmark::State& st) { bench_paint(st, Look::crt_flat, true); });
  benchmark::RegisterBenchmark(names[5].c_str(), [](benchmark::State& st) { bench_gl(st, false); });
  benchmark::RegisterBenchmark(names[6].c_str(), [](benchmark::State& st) { bench_gl(st, true); });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A filter can leave out the plain scale; with nothing to divide by, the table is skipped and
  // the exit is still a success.
  const auto base = reporter.us.find(plain);
  if (base == reporter.us.end()) return 0;
  // Google Benchmark's times are in nanoseconds here.
  std::printf("\nThe look per frame at %dx%d against the plain sharp scale (%.2f ms)\n", out_width, out_height,
              base->second / 1e6);
  // Names that did not run are passed over. With a base of 3,000,000 ns, a row at 12,000,000 ns
  // prints as 12.00 ms and 4.00x plain.
  for (const std::string& name : names)
    if (const auto it = reporter.us.find(name); it != reporter.us.end())
      std::printf("  %-30s %8.2f ms   %6.2fx plain\n", name.c_str(), it->second / 1e6, it->second / base->second);
  return 0;
}
