#pragma once
// The 4:3 picture a monitor shows of either video mode, at a size of its
// own: what a recording's frames and a screenshot hold.
#include <cstdint>
#include <vector>

struct FrameSize {
  int width;
  int height;
};

// The 4:3 presentation of a picture, as the window shows it: each axis is
// first enlarged by the largest whole factor that fits (nearest neighbour),
// then scaled to out_width x out_height, bilinear when `smooth` and nearest
// when not. Writes out_width * out_height RGB byte triples. The reference
// blends every output pixel from its four neighbours; the fast path gives
// the same bytes (see picture_4x3.cpp).
void present_4x3(const uint32_t* pixels, int width, int height, uint8_t* rgb, int out_width, int out_height,
                 bool smooth);
void present_4x3_reference(const uint32_t* pixels, int width, int height, uint8_t* rgb, int out_width,
                           int out_height, bool smooth);

// The two steps, for other pictures on the same grid (a GIF's palette
// entries): one tap pair per output column or row, two neighbours in the
// original picture and the weight (in 256ths) of the second.
struct ScaleTap {
  int a, b, weight;
};

// The whole-factor step: each axis enlarged as far as whole pixels fit.
int whole_factor(int out, int in);

// The taps of `out` output pixels over `mid` enlarged ones, the original
// picture enlarged `factor` times; `smooth` blends, nearest when not.
std::vector<ScaleTap> scale_taps(int out, int mid, int factor, bool smooth);

// The size of a screenshot and of a video recording's frames: 320x200
// goes in as 4x5 and 720x400 as 2x2 before the last step.
inline constexpr FrameSize presentation_size{1440, 1080};
