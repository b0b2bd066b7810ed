#pragma once
// DOSBox's OPL emulator (DBOPL) as the chip's emulator: the web page's FM
// core, compiled from the source its npm package carries.
#include <memory>

#include "pc/opl_chip.h"

// A DBOPL chip generating at `sample_rate` (any rate; at opl_native_rate
// it steps exactly once per output sample).
std::unique_ptr<OplEmulator> make_dbopl_emulator(int sample_rate);
