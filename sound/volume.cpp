/*
 * Scales samples in place by a percentage, rounding towards zero.
 */
#include "sound/volume.h"

void apply_volume(int16_t* samples, int count, int volume) {
  if (volume >= 100) return;
  for (int i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(samples[i] * volume / 100);
}
