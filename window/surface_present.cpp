#include "window/surface_present.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {
// What a GL driver that renders on the CPU names itself as (GL_RENDERER).
constexpr const char* software_gl_names[] = {"llvmpipe", "softpipe", "Software Rasterizer", "SWR", "swrast"};
constexpr unsigned gl_renderer_string = 0x1F01;  // GL_RENDERER

bool names_software_gl(const char* name) {
  if (!name) return false;
  for (const char* software : software_gl_names)
    if (std::strstr(name, software)) return true;
  return false;
}

bool row_equal(const uint32_t* a, const uint32_t* b, int width) {
  return std::memcmp(a, b, static_cast<size_t>(width) * sizeof(uint32_t)) == 0;
}

WindowPixels window_pixels(SDL_Surface* surface) {
  return {static_cast<uint32_t*>(surface->pixels), surface->w, surface->h,
          surface->pitch / static_cast<int>(sizeof(uint32_t))};
}
}  // namespace

bool renderer_is_software(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  if (info.flags & SDL_RENDERER_SOFTWARE) return true;
  const std::string name = info.name ? info.name : "";
  if (name == "software") return true;
  if (name.rfind("opengl", 0) != 0) return false;  // Direct3D, Metal: a GPU
  // The GL renderers leave their context current; its driver says what it is.
  using GetString = const unsigned char* (*)(unsigned);
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!get_string) return false;
  return names_software_gl(reinterpret_cast<const char*>(get_string(gl_renderer_string)));
}

bool gpu_renderer_available() {
  SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
  if (!probe) return false;
  bool gpu = false;
  if (SDL_Renderer* renderer = SDL_CreateRenderer(probe, -1, SDL_RENDERER_ACCELERATED)) {
    gpu = !renderer_is_software(renderer);
    SDL_DestroyRenderer(renderer);
  }
  SDL_DestroyWindow(probe);
  return gpu;
}

bool open_window_surface(SurfacePresenter& presenter, SDL_Window* window) {
  // By default SDL puts a window's surface on the screen through a GL
  // texture: the very cost this path is here to leave out.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface || surface->format->format != SDL_PIXELFORMAT_RGB888) return false;
  presenter.surface = nullptr;  // the first picture paints it all
  presenter.repaint = true;
  return true;
}

bool present_on_surface(SurfacePresenter& p, SDL_Window* window, const uint32_t* pixels, int width, int height,
                        int first, int end) {
  // A resize or a change of full screen gives the window a new surface.
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  // A picture that does not get there leaves the rows shown unknown.
  if (!surface || surface->format->format != SDL_PIXELFORMAT_RGB888) {
    p.repaint = true;
    return false;
  }
  if (surface != p.surface || surface->w != p.surface_width || surface->h != p.surface_height ||
      width != p.map.picture_width || height != p.map.picture_height) {
    p.surface = surface;
    p.surface_width = surface->w;
    p.surface_height = surface->h;
    p.map = make_scale_map(width, height, letterbox_rect(surface->w, surface->h));
    p.repaint = true;
  }
  const size_t size = static_cast<size_t>(width) * height;
  first = std::clamp(first, 0, height);
  end = std::clamp(end, first, height);
  if (p.repaint) {
    first = 0;
    end = height;
  } else {
    while (first < end && row_equal(pixels + size_t(first) * width, p.shown.data() + size_t(first) * width, width))
      ++first;
    while (end > first && row_equal(pixels + size_t(end - 1) * width, p.shown.data() + size_t(end - 1) * width, width))
      --end;
    if (first == end) return false;
  }
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
    p.repaint = true;
    return false;
  }
  const WindowPixels target = window_pixels(surface);
  if (p.repaint) clear_outside(target, p.map.rect);
  scale_picture_rows(p.map, pixels, first, end, target);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (p.repaint) {
    SDL_UpdateWindowSurface(window);
  } else {
    const PictureRect& r = p.map.rect;
    const SDL_Rect changed{r.x, r.y + p.map.row_start[first], r.width, p.map.row_start[end] - p.map.row_start[first]};
    if (changed.h > 0) SDL_UpdateWindowSurfaceRects(window, &changed, 1);
  }
  p.shown.resize(size);
  std::copy(pixels + size_t(first) * width, pixels + size_t(end) * width, p.shown.begin() + size_t(first) * width);
  p.repaint = false;
  return true;
}
