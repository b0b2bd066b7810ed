#pragma once
// A capture of the chip's register writes in the DOSBox Raw OPL format,
// version 2, which existing OPL players can play.
#include <cstdint>
#include <vector>

#include "sound/register_capture.h"

// The file's bytes: the header with its register code map, then pairs of
// (code, value), delays written as pairs of their own. An OPL2 capture
// uses at most 126 registers, which always holds for a player of 9 melodic
// channels; more give an empty result.
std::vector<uint8_t> encode_dro(const RegisterCapture& capture, uint64_t length_ms);
