/*
 * Puts a finished picture of 32-bit pixels into an SDL window by one of three routes: a GL
 * context, the window's own surface, or an SDL renderer. The GL route needs its attributes set
 * first, then a successful open, before a picture can be presented. The surface route remembers
 * the last picture it painted and skips an identical one. The renderer route keeps an intermediate
 * texture between calls and leaves presenting the frame to its caller.
 */
#include "window/look_present.h"

#include <algorithm>
#include <cstring>

void ask_for_gl_look_context() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

namespace {
void* sdl_gl_proc(const char* name) { return SDL_GL_GetProcAddress(name); }
}  // namespace

bool open_gl_window_look(GlWindowLook& gl, SDL_Window* window, std::string& reason, std::string& driver_says) {
  gl.context = SDL_GL_CreateContext(window);
  if (!gl.context) {
    reason = "no OpenGL ES 3 context";
    driver_says = SDL_GetError();
    return false;
  }
  if (SDL_GL_MakeCurrent(window, gl.context) != 0) {
    reason = "the OpenGL ES 3 context does not take the window";
    driver_says = SDL_GetError();
    // The error text is copied before this cleanup, whose own SDL calls could replace it.
    close_gl_window_look(gl);
    return false;
  }
  // The run paces itself; a swap that waited for the display would too.
  SDL_GL_SetSwapInterval(0);
  // The look is built only now because its GL objects belong to whichever context is current.
  gl.look = open_gl_look(sdl_gl_proc, reason, driver_says);
  if (!gl.look) {
    close_gl_window_look(gl);
    return false;
  }
  return true;
}

void close_gl_window_look(GlWindowLook& gl) {
  gl.look.reset();  // its GL objects go while the context is current
  if (gl.context) SDL_GL_DeleteContext(gl.context);
  gl.context = nullptr;
}

void present_gl_look(GlWindowLook& gl, SDL_Window* window, const uint32_t* pixels, int width, int height, Look look,
                     Scaling scaling) {
  int target_width = 0, target_height = 0;
  // The drawable size is in pixels, which on a high-DPI display can exceed the window size.
  SDL_GL_GetDrawableSize(window, &target_width, &target_height);
  const PictureRect rect = picture_rect(scaling, width, height, target_width, target_height);
  draw_gl_look(*gl.look, pixels, width, height, look == Look::crt, rect, target_width, target_height);
  SDL_GL_SwapWindow(window);
}

bool present_look_on_surface(SurfacePresenter& p, LookPainter& painter, SDL_Window* window, const uint32_t* pixels,
                             int width, int height) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface || surface->format->format != SDL_PIXELFORMAT_RGB888) {
    // Nothing was painted, so the next call must not be skipped for matching the remembered
    // picture.
    p.repaint = true;
    return false;
  }
  const size_t size = static_cast<size_t>(width) * height;
  // The size is compared along with the pointer, since a new surface could reuse an old address.
  const bool same_surface = surface == p.surface && surface->w == p.surface_width && surface->h == p.surface_height;
  // The length test comes before std::equal and keeps it inside the remembered pixels. Length
  // alone would confuse 320x200 with 200x320, so both sides are compared too.
  if (!p.repaint && same_surface && p.shown.size() == size && width == p.map.picture_width &&
      height == p.map.picture_height && std::equal(pixels, pixels + size, p.shown.begin()))
    return false;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
    p.repaint = true;
    return false;
  }
  // SDL gives the pitch in bytes and the painter takes it in pixels: 2560 bytes make 640.
  paint_look(painter, pixels, width, height,
             {static_cast<uint32_t*>(surface->pixels), surface->w, surface->h,
              surface->pitch / static_cast<int>(sizeof(uint32_t))});
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurface(window);
  p.surface = surface;
  p.surface_width = surface->w;
  p.surface_height = surface->h;
  p.map.picture_width = width;
  p.map.picture_height = height;
  p.shown.assign(pixels, pixels + size);
  p.repaint = false;
  return true;
}

void render_scaled_texture(SDL_Renderer* renderer, SDL_Texture* picture, int width, int height, Scaling scaling,
                           SharpTexture& sharp) {
  int out_width = 0, out_height = 0;
  SDL_GetRendererOutputSize(renderer, &out_width, &out_height);
  const PictureRect r = picture_rect(scaling, width, height, out_width, out_height);
  const SDL_Rect target{r.x, r.y, r.width, r.height};
  SDL_Texture* shown = picture;
  if (scaling == Scaling::sharp && SDL_RenderTargetSupported(renderer)) {
    // The whole multiples on each axis that fit the rectangle.
    const int enlarged_width = width * std::max(1, r.width / std::max(width, 1));
    const int enlarged_height = height * std::max(1, r.height / std::max(height, 1));
    if (!sharp.enlarged || sharp.width != enlarged_width || sharp.height != enlarged_height) {
      destroy_sharp_texture(sharp);
      sharp.enlarged = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET,
                                         enlarged_width, enlarged_height);
      if (sharp.enlarged) SDL_SetTextureScaleMode(sharp.enlarged, SDL_ScaleModeLinear);
      sharp.width = enlarged_width;
      sharp.height = enlarged_height;
    }
    // If the texture or the target switch fails, the picture itself is stretched over the
    // rectangle instead.
    if (sharp.enlarged && SDL_SetRenderTarget(renderer, sharp.enlarged) == 0) {
      SDL_SetTextureScaleMode(picture, SDL_ScaleModeNearest);
      SDL_RenderCopy(renderer, picture, nullptr, nullptr);
      // The target must be the window again before the clear below, which would otherwise wipe the
      // enlarged picture.
      SDL_SetRenderTarget(renderer, nullptr);
      shown = sharp.enlarged;
    }
  }
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, shown, nullptr, &target);
}

// Call this while the renderer still exists: SDL frees a renderer's textures with it, which would
// leave this pointer dangling.
void destroy_sharp_texture(SharpTexture& sharp) {
  if (sharp.enlarged) SDL_DestroyTexture(sharp.enlarged);
  sharp = SharpTexture{};
}
