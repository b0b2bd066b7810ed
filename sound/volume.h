#pragma once
// The music volume, as the command line and the web page set it.
#include <cstdint>

// Scales interleaved samples by `volume` percent; 100 leaves them as they are.
void apply_volume(int16_t* samples, int count, int volume);
