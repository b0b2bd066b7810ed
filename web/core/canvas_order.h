#pragma once
// The scan-out's 0x00RRGGBB pixels into the canvas's byte order R, G, B, A:
// on this little-endian machine that is the word 0xAABBGGRR.
#include <cstdint>

inline void to_canvas_order(uint32_t* pixels, int count) {
  for (int i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    pixels[i] = 0xFF000000u | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }
}
