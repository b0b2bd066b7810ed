#pragma once
// libadplug's FM cores as the chip's emulator, for native builds.
//
// Only Nuked OPL3 keeps all of its state in its instance. The others keep
// some in the library's globals: the MAME core its tables (made and freed
// as instances come and go) and the state of the chip it last rendered;
// Woody's (also offered as "dosbox") its sample rate's constants and its
// scratch buffers; Ken Silverman's the whole chip; and the MAME and Woody
// cores draw their rhythm noise from the C library's rand(). So that one
// chip's sound never depends on another's, every call into those cores
// takes one process-wide lock and puts the instance's own rate, chip and
// random sequence in place first, and the "ken" core runs one instance at
// a time.
#include <memory>
#include <span>
#include <string_view>

#include "pc/opl_chip.h"

// The core named `name` (see adplug_emulator_names) generating at
// `sample_rate`, or null for an unknown name, or for "ken" while another
// instance of it lives (adplug_emulator_runs_alone).
std::unique_ptr<OplEmulator> make_adplug_emulator(std::string_view name, int sample_rate);

// True for a core of which only one instance may live at a time ("ken").
bool adplug_emulator_runs_alone(std::string_view name);

// Puts the named core behind `chip`; false when make_adplug_emulator gives none.
bool attach_adplug_emulator(OplChip& chip, std::string_view name, int sample_rate);

// The emulator names a front end may offer; the first is the default.
std::span<const std::string_view> adplug_emulator_names();
