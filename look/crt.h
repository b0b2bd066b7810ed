#pragma once
// The CRT look on the CPU: what a VGA monitor drew of the 320x200 mode at
// 70 Hz. Each picture row is drawn twice, so 400 scan lines, each a beam
// whose profile widens with its brightness, with thin dark gaps between
// them; an aperture grille of red, green and blue stripes one screen pixel
// wide; a gentle glow around bright areas; and for `curved` a slightly
// bulging tube with rounded corners. All of it in linear light.
//
// The shader (look/crt_shader.h) is the same arithmetic, step for step, so
// the GPU's picture and this one differ only by float rounding.
#include <cstdint>
#include <vector>

#include "look/look.h"
#include "pc/simd_path.h"

// A picture made ready for the look, once per picture: its light, and the
// glow (the light blurred), kept in 8-bit steps as the GPU's texture holds it.
struct CrtSource {
  int width = 0;
  int height = 0;
  int line_rows = 2;         // scan lines each picture row is drawn on
  std::vector<float> light;  // width * height * 3, red, green, blue
  std::vector<float> bloom;  // the same size
  // Both again with a border around, four floats a texel (the three and a
  // 0), for the curved tube's gathers: the light with rows of none above
  // and below, each edge texel repeated outwards.
  int bordered_stride = 0;  // floats from one bordered row to the next
  std::vector<float> bordered_light, bordered_bloom;
};

// Scan lines a picture row is drawn on: the 200-line modes are
// double-scanned to 400 lines, the 400-line text mode drawn once.
int crt_line_rows(int height);

void prepare_crt_source(CrtSource& source, const uint32_t* pixels, int width, int height);

// The light of rectangle pixel (x, y), the rectangle width x height screen
// pixels, before the display's gamma: three values 0..1.
struct Light {
  float r, g, b;
};
Light crt_light(const CrtSource& source, int x, int y, int width, int height, bool curved);

// Light as the 8-bit value sent to the display.
uint8_t crt_encode(float light);

// The look drawn into `rect` of `window`, black around it. The reference
// works each pixel with crt_light; the fast path gives the same values
// (within one step, from float rounding) in rows, the same on every SIMD path.
void draw_crt(const CrtSource& source, bool curved, PictureRect rect, const WindowPixels& window,
              SimdPath path = best_simd_path());
void draw_crt_reference(const CrtSource& source, bool curved, PictureRect rect, const WindowPixels& window);
