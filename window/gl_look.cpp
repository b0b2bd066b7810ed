/*
 * Draws a picture with a CRT look in two shader passes: the first renders a glow texture from the
 * uploaded picture, the second combines both inside a rectangle of the target framebuffer. Opening
 * loads the GL calls, checks the context, builds both programs and makes the textures; drawing
 * then reuses them and reallocates only when the picture's size changes. All state sits in one
 * GlLook, whose deleter also cleans up after an opening that failed halfway. The context used at
 * opening has to be current for drawing, reading back and deleting as well.
 */
#include "window/gl_look.h"

// Set before the include so that the header gives the function pointer types but declares no
// functions; each call goes through a loaded pointer.
#define GL_GLES_PROTOTYPES 0
#include <GLES3/gl3.h>

#include <cstring>
#include <vector>

#include "look/crt.h"
#include "look/crt_shader.h"

namespace {
// The entry points the look uses, by name.
#define FIREINTRO_GL_CALLS(X)                                                                               \
  X(PFNGLGETSTRINGPROC, GetString) X(PFNGLCREATESHADERPROC, CreateShader)                                   \
  X(PFNGLSHADERSOURCEPROC, ShaderSource) X(PFNGLCOMPILESHADERPROC, CompileShader)                           \
  X(PFNGLGETSHADERIVPROC, GetShaderiv) X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                       \
  X(PFNGLDELETESHADERPROC, DeleteShader) X(PFNGLCREATEPROGRAMPROC, CreateProgram)                           \
  X(PFNGLATTACHSHADERPROC, AttachShader) X(PFNGLLINKPROGRAMPROC, LinkProgram)                               \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv) X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                   \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram) X(PFNGLUSEPROGRAMPROC, UseProgram)                               \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation) X(PFNGLUNIFORM1IPROC, Uniform1i)                       \
  X(PFNGLUNIFORM4IPROC, Uniform4i) X(PFNGLGENTEXTURESPROC, GenTextures)                                     \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures) X(PFNGLBINDTEXTUREPROC, BindTexture)                           \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture) X(PFNGLTEXIMAGE2DPROC, TexImage2D)                               \
  X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D) X(PFNGLTEXPARAMETERIPROC, TexParameteri)                         \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers) X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)           \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer) X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)       \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus) X(PFNGLGETINTEGERVPROC, GetIntegerv)           \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays) X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)           \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray) X(PFNGLVIEWPORTPROC, Viewport)                               \
  X(PFNGLCLEARCOLORPROC, ClearColor) X(PFNGLCLEARPROC, Clear) X(PFNGLDRAWARRAYSPROC, DrawArrays)            \
  X(PFNGLREADPIXELSPROC, ReadPixels) X(PFNGLPIXELSTOREIPROC, PixelStorei) X(PFNGLDISABLEPROC, Disable)      \
  X(PFNGLGETERRORPROC, GetError)

// One pointer for each entry in the list above. The loader in open_gl_look expands the same list,
// so a call added there is both declared and loaded.
struct Calls {
#define FIREINTRO_GL_MEMBER(type, name) type name = nullptr;
  FIREINTRO_GL_CALLS(FIREINTRO_GL_MEMBER)
#undef FIREINTRO_GL_MEMBER
};
}  // namespace

// Owns its GL objects by name, where 0 means not made yet.
struct GlLook {
  Calls gl;
  GLuint glow_program = 0, look_program = 0;
  GLuint picture = 0, glow = 0;  // textures
  GLuint glow_target = 0;        // the framebuffer drawing into `glow`
  GLuint vertex_array = 0;
  // Both 0 while there are no usable textures, which makes size_textures build them.
  int width = 0, height = 0;     // the textures' size
  GLint default_framebuffer = 0; // the one the look goes to
  // The look pass's uniforms.
  GLint rect = -1, target_height = -1, line_rows = -1, curved = -1;
};

// A null DeleteProgram marks a look whose context was refused, and then no GL call is made.
// Otherwise a half-built look is fine here, since GL ignores the name 0 when deleting.
void GlLookDeleter::operator()(GlLook* look) const {
  if (!look) return;
  const Calls& gl = look->gl;
  if (gl.DeleteProgram) {
    gl.DeleteProgram(look->glow_program);
    gl.DeleteProgram(look->look_program);
    const GLuint textures[] = {look->picture, look->glow};
    gl.DeleteTextures(2, textures);
    gl.DeleteFramebuffers(1, &look->glow_target);
    gl.DeleteVertexArrays(1, &look->vertex_array);
  }
  delete look;
}

namespace {
// Returns 0 on failure, with the driver's info log in `log`, cut to 2047 characters; on success
// `log` is left alone.
GLuint compile(const Calls& gl, GLenum kind, const std::string& source, std::string& log) {
  const GLuint shader = gl.CreateShader(kind);
  const char* text = source.c_str();
  gl.ShaderSource(shader, 1, &text, nullptr);
  gl.CompileShader(shader);
  GLint ok = GL_FALSE;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  char words[2048] = {};
  gl.GetShaderInfoLog(shader, sizeof words, nullptr, words);
  log = words;
  gl.DeleteShader(shader);
  return 0;
}

// Builds a program from the shared vertex shader and the given fragment shader. Returns 0 on
// failure, after deleting whatever it had made.
GLuint link(const Calls& gl, const std::string& fragment, std::string& log) {
  const GLuint vertex = compile(gl, GL_VERTEX_SHADER, crt_vertex_shader(), log);
  if (!vertex) return 0;
  const GLuint pixel = compile(gl, GL_FRAGMENT_SHADER, fragment, log);
  if (!pixel) {
    gl.DeleteShader(vertex);
    return 0;
  }
  const GLuint program = gl.CreateProgram();
  gl.AttachShader(program, vertex);
  gl.AttachShader(program, pixel);
  gl.LinkProgram(program);
  // An attached shader is only marked for deletion here and goes away with its program, so the
  // program's name is all that has to be kept.
  gl.DeleteShader(vertex);
  gl.DeleteShader(pixel);
  GLint ok = GL_FALSE;
  gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok) return program;
  char words[2048] = {};
  gl.GetProgramInfoLog(program, sizeof words, nullptr, words);
  log = words;
  gl.DeleteProgram(program);
  return 0;
}

// Makes a driver's log fit on one line: "a\nb\n" becomes "a b".
void trim(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\0')) s.pop_back();
  for (char& c : s)
    if (c == '\n') c = ' ';
}

// The new texture stays bound. The filter has to be set because GL's default minifying filter
// wants mipmaps, and a texture with only one level would count as incomplete.
GLuint nearest_texture(const Calls& gl) {
  GLuint texture = 0;
  gl.GenTextures(1, &texture);
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

// Textures of the picture's size: the picture itself, whose bytes B, G, R
// come as they lie in memory and are swizzled back to R, G, B; the glow.
bool size_textures(GlLook& look, int width, int height) {
  // The usual case from frame to frame. After a failure the stored size is 0 x 0, so the next call
  // tries again.
  if (look.width == width && look.height == height) return true;
  const Calls& gl = look.gl;
  gl.BindTexture(GL_TEXTURE_2D, look.picture);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Pixel 0x00FF8000 lies in memory as 00 80 FF 00, so its red lands in the blue channel; the
  // swizzle makes the shader read FF as red again, without reordering pixels on the CPU.
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
  gl.BindTexture(GL_TEXTURE_2D, look.glow);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl.BindFramebuffer(GL_FRAMEBUFFER, look.glow_target);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, look.glow, 0);
  const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // Restored even when the glow target is incomplete, so that the caller is not left drawing into
  // the texture.
  gl.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(look.default_framebuffer));
  look.width = complete ? width : 0;
  look.height = complete ? height : 0;
  return complete;
}
}  // namespace

// Each early return destroys `look`, and its deleter frees what has been made so far.
GlLookPtr open_gl_look(GlProcLoader load, std::string& reason, std::string& driver_says) {
  GlLookPtr look(new GlLook);
  Calls& gl = look->gl;
  bool all = true;
// Pastes the name behind "gl", so CreateShader is looked up as "glCreateShader".
#define FIREINTRO_GL_LOAD(type, name) \
  gl.name = reinterpret_cast<type>(load("gl" #name)); \
  all = all && gl.name;
  FIREINTRO_GL_CALLS(FIREINTRO_GL_LOAD)
#undef FIREINTRO_GL_LOAD
  if (!all) {
    reason = "the GL library lacks OpenGL ES 3's calls";
    // Keeps the deleter from calling pointers that may be null.
    gl.DeleteProgram = nullptr;  // nothing to delete
    return nullptr;
  }
  const char* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
  const char* renderer = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
  driver_says = std::string(version ? version : "no version") + " on " + (renderer ? renderer : "no renderer");
  // Index 10 is the major version's digit: "OpenGL ES 3.2" passes, "OpenGL ES 2.0" does not, and a
  // desktop "4.6" already fails on the prefix.
  if (!version || std::strncmp(version, "OpenGL ES ", 10) != 0 || version[10] < '3') {
    reason = "the GL context is not OpenGL ES 3";
    gl.DeleteProgram = nullptr;
    return nullptr;
  }
  std::string log;
  look->glow_program = link(gl, crt_glow_shader(), log);
  // Skipped when the glow program failed, so `log` still holds that failure.
  if (look->glow_program) look->look_program = link(gl, crt_look_shader(), log);
  if (!look->look_program) {
    reason = "the GL driver did not take the look's shader";
    trim(log);
    driver_says += ": " + log;
    return nullptr;
  }
  // Must come before size_textures, which binds this framebuffer again when it is done. Draws go
  // to the one bound now.
  gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &look->default_framebuffer);
  look->picture = nearest_texture(gl);
  look->glow = nearest_texture(gl);
  gl.GenFramebuffers(1, &look->glow_target);
  gl.GenVertexArrays(1, &look->vertex_array);
  gl.UseProgram(look->glow_program);
  // Sampler uniforms belong to the program in use and keep their value, so setting the texture
  // units once is enough: picture on 0, glow on 1.
  gl.Uniform1i(gl.GetUniformLocation(look->glow_program, "picture"), 0);
  gl.UseProgram(look->look_program);
  gl.Uniform1i(gl.GetUniformLocation(look->look_program, "picture"), 0);
  gl.Uniform1i(gl.GetUniformLocation(look->look_program, "glow"), 1);
  look->rect = gl.GetUniformLocation(look->look_program, "rect");
  look->target_height = gl.GetUniformLocation(look->look_program, "target_height");
  look->line_rows = gl.GetUniformLocation(look->look_program, "line_rows");
  look->curved = gl.GetUniformLocation(look->look_program, "curved");
  // Trying a first size here finds a driver that cannot render to the texture before any frame is
  // drawn.
  if (!size_textures(*look, 320, 200)) {
    reason = "the GL driver cannot draw into an RGBA8 texture";
    return nullptr;
  }
  if (const GLenum error = gl.GetError(); error != GL_NO_ERROR) {
    reason = "the GL driver failed to set the look up (error " + std::to_string(error) + ")";
    return nullptr;
  }
  return look;
}

// Sets the state it relies on at each call, as the caller may have used the context in between.
void draw_gl_look(GlLook& look, const uint32_t* pixels, int width, int height, bool curved, PictureRect rect,
                  int target_width, int target_height) {
  const Calls& gl = look.gl;
  // A scissor left on would also limit the clear below, not just the draws.
  gl.Disable(GL_SCISSOR_TEST);
  gl.Disable(GL_BLEND);
  gl.Disable(GL_DEPTH_TEST);
  gl.BindVertexArray(look.vertex_array);
  if (!size_textures(look, width, height)) return;
  gl.ActiveTexture(GL_TEXTURE0);
  // Bound again because size_textures leaves the glow bound after a resize.
  gl.BindTexture(GL_TEXTURE_2D, look.picture);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // The glow, at the picture's size.
  gl.BindFramebuffer(GL_FRAMEBUFFER, look.glow_target);
  gl.Viewport(0, 0, width, height);
  gl.UseProgram(look.glow_program);
  // No vertex attributes are set up, so the vertex shader has to make the three positions itself.
  gl.DrawArrays(GL_TRIANGLES, 0, 3);
  // The look, over the rectangle.
  gl.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(look.default_framebuffer));
  gl.Viewport(0, 0, target_width, target_height);
  gl.ClearColor(0, 0, 0, 1);
  // Clearing ignores the viewport, so the area around the rectangle turns black too.
  gl.Clear(GL_COLOR_BUFFER_BIT);
  gl.ActiveTexture(GL_TEXTURE1);
  gl.BindTexture(GL_TEXTURE_2D, look.glow);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.UseProgram(look.look_program);
  gl.Uniform4i(look.rect, rect.x, rect.y, rect.width, rect.height);
  gl.Uniform1i(look.target_height, target_height);
  gl.Uniform1i(look.line_rows, crt_line_rows(height));
  gl.Uniform1i(look.curved, curved ? 1 : 0);
  // An empty rectangle leaves the target black.
  if (rect.width <= 0 || rect.height <= 0) return;
  // GL counts rows from the bottom: in a target 600 high, a rectangle at y 50 and 480 high starts
  // at 600 - 50 - 480 = 70.
  gl.Viewport(rect.x, target_height - rect.y - rect.height, rect.width, rect.height);
  gl.DrawArrays(GL_TRIANGLES, 0, 3);
}

// `out` needs room for width * height pixels.
void read_gl_pixels(GlLook& look, int width, int height, uint32_t* out) {
  const Calls& gl = look.gl;
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // GL returns the bottom row first, so for a height of 200 output row 0 comes from row 199.
      const uint8_t* p = rgba.data() + (static_cast<size_t>(height - 1 - y) * width + x) * 4;
      // Bytes 12 34 56 become 0x00123456; the alpha byte is dropped.
      out[static_cast<size_t>(y) * width + x] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
}
