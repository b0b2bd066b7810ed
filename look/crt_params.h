#pragma once
// The CRT look's numbers, named once: the CPU path reads them as constants
// and the shader gets each as a `const float` of the same name.
//   X(name, value, what it is)
#define FIREINTRO_CRT_PARAMETERS(X)                                                                      \
  X(gamma_in, 2.4f, "the monitor's gamma: a picture value v gives light v^gamma_in")                     \
  X(gamma_out, 2.2f, "the display's gamma: light l is sent as l^(1/gamma_out)")                          \
  X(beam_width_dark, 0.55f, "half-width of a dark beam's profile, in scan lines")                        \
  X(beam_width_bright, 0.80f, "half-width of a full-brightness beam's profile, in scan lines")           \
  X(beam_gain, 1.40f, "light of the beam, making up for the gaps and the mask")                          \
  X(horizontal_sharpness, 2.5f, "how abruptly the beam passes from one pixel to the next along a line") \
  X(mask_dark, 0.75f, "light through the two other stripes of an aperture grille's triad")              \
  X(bloom_strength, 0.12f, "share of the blurred picture added as glow")                                 \
  X(curvature_x, 0.031f, "bulge of the tube across, at the top and bottom edges")                        \
  X(curvature_y, 0.041f, "bulge of the tube down, at the left and right edges")                          \
  X(corner_radius, 0.035f, "radius of the tube's corners, in picture heights")                           \
  X(corner_softness, 0.004f, "width of the fade at the tube's edge, in picture heights")

namespace crt {
#define FIREINTRO_CRT_CONSTANT(name, value, what) inline constexpr float name = value;
FIREINTRO_CRT_PARAMETERS(FIREINTRO_CRT_CONSTANT)
#undef FIREINTRO_CRT_CONSTANT

// The glow's blur: binomial taps over 7 picture pixels each way, in 64ths.
inline constexpr int bloom_radius = 3;
inline constexpr float bloom_taps[2 * bloom_radius + 1] = {1, 6, 15, 20, 15, 6, 1};
inline constexpr float bloom_tap_sum = 64;
}  // namespace crt
