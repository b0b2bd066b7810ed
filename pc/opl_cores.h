#pragma once
// The FM chip's emulators by name, as the command line offers them: the
// cores of libadplug that sound/opl_adplug.h builds. Two cores go by a second
// name too (DOSBox's emulator is also Woody's, MAME's is also emuopl); an
// alias gives the sound of its core byte for byte.
#include <string_view>

// Every name an emulator goes by; the first is the default.
inline constexpr std::string_view opl_emulator_names[] = {"nuked", "dosbox", "woody", "mame", "emuopl", "ken"};
inline constexpr std::string_view default_opl_emulator = opl_emulator_names[0];

struct OplEmulatorAlias {
  std::string_view alias;
  std::string_view core;
};
inline constexpr OplEmulatorAlias opl_emulator_aliases[] = {{"woody", "dosbox"}, {"emuopl", "mame"}};
