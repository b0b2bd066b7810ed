#pragma once
// The window's picture in a look other than plain nearest pixels: the CRT
// look on the GPU through an OpenGL ES 3 context of the window's own, or on
// the CPU into the window's surface; the sharp and integer scalings through
// SDL's renderer or on the CPU.
#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "look/look.h"
#include "look/paint.h"
#include "window/gl_look.h"
#include "window/surface_present.h"

// The context attributes the look's GL context needs, set before the
// window is made.
void ask_for_gl_look_context();

struct GlWindowLook {
  SDL_GLContext context = nullptr;
  GlLookPtr look;
};

// A GL context on `window` with the look's shaders. False with the reason
// in a few words and the driver's own words when there is none.
bool open_gl_window_look(GlWindowLook& gl, SDL_Window* window, std::string& reason, std::string& driver_says);
void close_gl_window_look(GlWindowLook& gl);

// Draws the picture in the CRT look over the window and shows it.
void present_gl_look(GlWindowLook& gl, SDL_Window* window, const uint32_t* pixels, int width, int height,
                     Look look, Scaling scaling);

// The picture painted on the CPU into the window's surface, all of it, when
// it differs from the one shown or a repaint was asked for. Returns
// whether anything went to the window.
bool present_look_on_surface(SurfacePresenter& presenter, LookPainter& painter, SDL_Window* window,
                             const uint32_t* pixels, int width, int height);

// The renderer's way to sharp pixels: the picture enlarged by whole
// multiples into a texture of its own, nearest, then that stretched over
// the 4:3 rectangle, bilinear; for integer scaling the picture copied into
// its rectangle of whole multiples.
struct SharpTexture {
  SDL_Texture* enlarged = nullptr;
  int width = 0, height = 0;
};
void render_scaled_texture(SDL_Renderer* renderer, SDL_Texture* picture, int width, int height, Scaling scaling,
                           SharpTexture& sharp);
void destroy_sharp_texture(SharpTexture& sharp);
