#pragma once
// Where a recording's sound comes from: `render` fills `frames` sample
// frames of `channels` interleaved samples. Without `render` the track is
// silence, which is what the intro sounds like with no sound card.
#include <cstdint>
#include <functional>

struct AudioSource {
  std::function<void(int16_t* samples, int frames)> render;
  int sample_rate = 48000;
  int channels = 2;
};
