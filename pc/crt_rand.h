#pragma once
// The C library's rand(): the generator the intro's pictures follow from.
// Never seeded, so every run draws the same sequence.
#include <cstdint>

struct RandState {
  uint32_t state = 1;
};

// state = state * 22695477 + 1 (mod 2^32); the result is bits 16..30: 0..32767.
inline int rand(RandState& r) {
  r.state = r.state * 22695477u + 1u;
  return static_cast<int>((r.state >> 16) & 0x7FFF);
}
