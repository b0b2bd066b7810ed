#pragma once
// The CRT look drawn by OpenGL ES 3 from look/crt_shader.h, into whatever
// framebuffer is bound, on a context its caller made current (the window's,
// through SDL; a test's, through EGL). The GL entry points come through the
// caller's loader, so nothing here links a GL library.
#include <cstdint>
#include <memory>
#include <string>

#include "look/look.h"

struct GlLook;
struct GlLookDeleter {
  void operator()(GlLook* gl) const;
};
using GlLookPtr = std::unique_ptr<GlLook, GlLookDeleter>;

using GlProcLoader = void* (*)(const char* name);

// Compiles the shaders on the current context. Null when the context is no
// OpenGL ES 3 (or lacks an entry point) or a shader fails, with `reason` in
// a few words and `driver_says` the driver's own (its info log, version).
GlLookPtr open_gl_look(GlProcLoader load, std::string& reason, std::string& driver_says);

// Draws `pixels` (width x height, 0x00RRGGBB) in the CRT look into the
// rectangle of a target_width x target_height framebuffer (rows counted
// from the top), black around it.
void draw_gl_look(GlLook& gl, const uint32_t* pixels, int width, int height, bool curved, PictureRect rect,
                  int target_width, int target_height);

// Reads back the bound framebuffer's pixels, top row first, as 0x00RRGGBB.
void read_gl_pixels(GlLook& gl, int width, int height, uint32_t* out);
