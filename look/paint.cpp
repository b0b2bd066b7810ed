/*
 * Draws a picture in the painter's look and scaling, into a window or as RGB bytes. Window drawing
 * finds the rectangle, then takes the plain or the CRT path; byte output either scales straight
 * into the caller's buffer or draws a window in memory and unpacks it. The painter's buffers are
 * reused, so concurrent calls need separate painters.
 */
#include "look/paint.h"

#include <algorithm>

#include "look/picture_4x3.h"

namespace {
// The plain picture at the rectangle's size into the window. Integer
// scaling fills its rectangle with exact multiples, which both of
// present_4x3's steps leave as they are.
void paint_plain(LookPainter& p, const uint32_t* pixels, int width, int height, PictureRect r,
                 const WindowPixels& window) {
  clear_outside(window, r);
  // A 1x1 window gets height 1 * 3 / 4 = 0, leaving nothing to scale.
  if (r.width <= 0 || r.height <= 0) return;
  p.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
  present_4x3(pixels, width, height, p.rgb.data(), r.width, r.height, p.scaling != Scaling::nearest);
  const uint8_t* in = p.rgb.data();
  for (int y = 0; y < r.height; ++y) {
    uint32_t* row = window.pixels + static_cast<size_t>(r.y + y) * window.pitch + r.x;
    for (int x = 0; x < r.width; ++x, in += 3)
      row[x] = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
  }
}
}  // namespace

void paint_look(LookPainter& p, const uint32_t* pixels, int width, int height, const WindowPixels& window) {
  const PictureRect r = picture_rect(p.scaling, width, height, window.width, window.height);
  if (p.look == Look::plain) {
    paint_plain(p, pixels, width, height, r, window);
    return;
  }
  // draw_crt reads p.crt, so it must be filled from this picture first.
  prepare_crt_source(p.crt, pixels, width, height);
  draw_crt(p.crt, p.look == Look::crt, r, window, p.simd);
}

void paint_look_rgb(LookPainter& p, const uint32_t* pixels, int width, int height, uint8_t* rgb, int out_width,
                    int out_height) {
  // This route stretches the picture over the whole output without black bars, whatever its shape;
  // the one below keeps the rectangle and its surround.
  if (p.look == Look::plain && p.scaling != Scaling::integer) {
    present_4x3(pixels, width, height, rgb, out_width, out_height, p.scaling == Scaling::sharp);
    return;
  }
  p.frame.resize(static_cast<size_t>(out_width) * out_height);
  // The pitch equals the width, so the frame has no gaps and can be unpacked in one run.
  paint_look(p, pixels, width, height, {p.frame.data(), out_width, out_height, out_width});
  for (const uint32_t c : p.frame) {
    *rgb++ = static_cast<uint8_t>(c >> 16);
    *rgb++ = static_cast<uint8_t>(c >> 8);
    *rgb++ = static_cast<uint8_t>(c);
  }
}
