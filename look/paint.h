#pragma once
// A scanned-out picture drawn in a look and a scaling: into a window's
// pixels (the window without a GPU) or as the RGB bytes of a saved picture
// or a recording's frame.
#include <cstdint>
#include <vector>

#include "look/crt.h"
#include "look/look.h"

struct LookPainter {
  Look look = Look::plain;
  Scaling scaling = Scaling::sharp;
  SimdPath simd = best_simd_path();  // the CRT's rows: every path gives the same pixels
  CrtSource crt;                // the last picture, made ready for the CRT
  std::vector<uint8_t> rgb;     // a plain picture at the rectangle's size
  std::vector<uint32_t> frame;  // a saved picture as pixels, before its bytes
};

// Fills `window`: the picture in the rectangle its scaling gives, black
// around it. Plain and sharp is the 4:3 presentation of a saved picture
// (present_4x3) at the rectangle's size; integer its whole multiples.
void paint_look(LookPainter& painter, const uint32_t* pixels, int width, int height, const WindowPixels& window);

// A saved picture of out_width x out_height: RGB byte triples. Plain and
// sharp gives present_4x3's bytes, the saved pictures of the plain look;
// plain and nearest present_4x3's nearest ones.
void paint_look_rgb(LookPainter& painter, const uint32_t* pixels, int width, int height, uint8_t* rgb,
                    int out_width, int out_height);
