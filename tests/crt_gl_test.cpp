// The CRT look drawn by OpenGL ES 3 (the window's way, here on Mesa's
// llvmpipe through EGL with no display) against the CPU's: the same
// picture at the same size within float rounding. The two paths differ in
// the order of float sums, the driver's pow, its rounding to 8 bits and
// the CPU's gamma table (a twentieth of a step): each lands a value on
// the other side of a rounding now and then, one output step, and only
// where the dark end of the display's gamma magnifies a glow's 8-bit step
// could it reach two. So: no pixel more than two steps apart, and the
// whole above 40 dB (one step everywhere would still be 48).
#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLES_PROTOTYPES 0
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "look/crt.h"
#include "look/look.h"
#include "window/gl_look.h"

// In a sanitized build: Mesa keeps allocations made from the code llvmpipe
// compiles at run time, which the leak checker cannot name, so leaks are
// looked for in the tests without GL (as for the window's GL libraries);
// every other check stays. (scripts/test leaves detect_leaks unset so that
// this default holds.)
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {
void* egl_proc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

// An OpenGL ES 3 context on llvmpipe, with a framebuffer of its own to draw into.
struct SoftwareGl : ::testing::Test {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;

  void SetUp() override {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("EGL_PLATFORM", "surfaceless", 1);
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    ASSERT_NE(get_display, nullptr);
    display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    ASSERT_NE(display, EGL_NO_DISPLAY);
    ASSERT_TRUE(eglInitialize(display, nullptr, nullptr)) << "EGL error " << eglGetError();
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
    const EGLint config_wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    ASSERT_TRUE(eglChooseConfig(display, config_wanted, &config, 1, &configs) && configs == 1);
    const EGLint context_wanted[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
    ASSERT_NE(context, EGL_NO_CONTEXT) << "EGL error " << eglGetError();
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
  }
  void TearDown() override {
    if (display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    eglTerminate(display);
  }
};

// A framebuffer of the test's own, bound while it lives.
struct Target {
  GLuint framebuffer = 0, colour = 0;
  Target(int width, int height) {
    auto gen_framebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(egl_proc("glGenFramebuffers"));
    auto bind_framebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(egl_proc("glBindFramebuffer"));
    auto gen_renderbuffers = reinterpret_cast<PFNGLGENRENDERBUFFERSPROC>(egl_proc("glGenRenderbuffers"));
    auto bind_renderbuffer = reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(egl_proc("glBindRenderbuffer"));
    auto storage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(egl_proc("glRenderbufferStorage"));
    auto attach = reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(egl_proc("glFramebufferRenderbuffer"));
    gen_framebuffers(1, &framebuffer);
    bind_framebuffer(GL_FRAMEBUFFER, framebuffer);
    gen_renderbuffers(1, &colour);
    bind_renderbuffer(GL_RENDERBUFFER, colour);
    storage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  }
};

// Noise: every pixel unlike its neighbours, the hardest case for both.
std::vector<uint32_t> noise(int width, int height) {
  std::vector<uint32_t> picture(static_cast<size_t>(width) * height);
  uint32_t state = 1;
  for (uint32_t& p : picture) {
    state = state * 22695477u + 1;
    p = (state >> 8) & 0xFFFFFF;
  }
  return picture;
}

struct Agreement {
  double psnr;
  int worst;
};
Agreement compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  double squares = 0;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift <= 16; shift += 8) {
      const int d = int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF);
      squares += d * d;
      worst = std::max(worst, std::abs(d));
    }
  const double mean = squares / (3.0 * a.size());
  return {mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean), worst};
}
}  // namespace

TEST_F(SoftwareGl, TheShaderDrawsWhatTheCpuDrawsForEitherTubeAndPicture) {
  struct Case {
    int picture_width, picture_height, target_width, target_height;
    bool curved;
  };
  const Case cases[] = {{320, 200, 1440, 1080, true}, {320, 200, 1440, 1080, false},
                        {320, 200, 1001, 751, true},  {720, 400, 1366, 768, false},
                        {320, 200, 640, 480, false}};
  for (const Case& c : cases) {
    Target target(c.target_width, c.target_height);
    std::string reason, driver;
    GlLookPtr gl = open_gl_look(egl_proc, reason, driver);
    ASSERT_NE(gl, nullptr) << reason << ": " << driver;
    const std::vector<uint32_t> picture = noise(c.picture_width, c.picture_height);
    const PictureRect rect = letterbox_rect(c.target_width, c.target_height);
    draw_gl_look(*gl, picture.data(), c.picture_width, c.picture_height, c.curved, rect, c.target_width,
                 c.target_height);
    std::vector<uint32_t> shown(static_cast<size_t>(c.target_width) * c.target_height);
    read_gl_pixels(*gl, c.target_width, c.target_height, shown.data());

    CrtSource source;
    prepare_crt_source(source, picture.data(), c.picture_width, c.picture_height);
    std::vector<uint32_t> drawn(shown.size());
    draw_crt_reference(source, c.curved, rect, {drawn.data(), c.target_width, c.target_height, c.target_width});
    const Agreement a = compare(shown, drawn);
    EXPECT_GE(a.psnr, 40.0) << c.target_width << "x" << c.target_height << (c.curved ? " curved" : " flat");
    EXPECT_LE(a.worst, 2) << c.target_width << "x" << c.target_height << (c.curved ? " curved" : " flat");
    std::printf("%dx%d into %dx%d %s: %.1f dB, worst %d\n", c.picture_width, c.picture_height, c.target_width,
                c.target_height, c.curved ? "curved" : "flat", a.psnr, a.worst);
  }
}

// A context that is not OpenGL ES 3 gets no look, with a reason and the
// driver's own words, rather than a black picture.
TEST_F(SoftwareGl, AContextWithoutTheCallsIsRefusedWithAReason) {
  std::string reason, driver;
  const GlLookPtr none = open_gl_look([](const char*) -> void* { return nullptr; }, reason, driver);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(reason, "the GL library lacks OpenGL ES 3's calls");
}
