#pragma once
// Presenting without a GPU: the picture scaled by our own code into the
// window's own surface, which SDL hands to the X server through shared
// memory, instead of a texture drawn by a GL driver that renders in
// software on the CPU (with a thread per core). Only the rows that changed
// since the last picture go to the server.
#include <SDL.h>

#include <cstdint>
#include <vector>

#include "window/scale.h"

// Whether a renderer draws on the CPU: SDL's own software renderer, or a GL
// driver that rasterises in software (llvmpipe, softpipe, swrast).
bool renderer_is_software(SDL_Renderer* renderer);

// Whether a GL-accelerated renderer can be had on this display without
// drawing in software, tried on a hidden window of its own so that the
// window the picture goes to never becomes a GL window.
bool gpu_renderer_available();

struct SurfacePresenter {
  SDL_Surface* surface = nullptr;  // the window's surface the picture was last put on
  int surface_width = 0;
  int surface_height = 0;
  ScaleMap map;                  // for the picture size and the surface size now
  std::vector<uint32_t> shown;   // the picture now on the surface
  bool repaint = true;           // the whole surface must go out again
};

// Asks SDL for the window's own surface (never a texture behind it) and
// whether its pixels are ours, 0x00RRGGBB; false leaves nothing changed
// that a renderer would mind.
bool open_window_surface(SurfacePresenter& presenter, SDL_Window* window);

// Puts `pixels`, width x height, on the window's surface: the picture rows
// that differ from the ones shown, or everything after a repaint was asked
// for or the surface changed. Rows outside [first, end) are known to be
// the ones shown. Returns whether anything went to the window.
bool present_on_surface(SurfacePresenter& presenter, SDL_Window* window, const uint32_t* pixels, int width,
                        int height, int first, int end);
