#pragma once
// libadplug's FM cores as the chip's emulator, for native builds.
#include <memory>
#include <span>
#include <string_view>

#include "pc/opl_chip.h"

// The core named `name` (see adplug_emulator_names) generating at
// `sample_rate`, or null for an unknown name. The "ken" core keeps its
// state in globals: one such emulator at a time.
std::unique_ptr<OplEmulator> make_adplug_emulator(std::string_view name, int sample_rate);

// Puts the named core behind `chip`; false for an unknown name.
bool attach_adplug_emulator(OplChip& chip, std::string_view name, int sample_rate);

// The emulator names a front end may offer; the first is the default.
std::span<const std::string_view> adplug_emulator_names();
