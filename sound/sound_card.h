#pragma once
// The virtual PC's AdLib card as a front end owns it: the emulated chip,
// our player bound to it, and the timer tick counted off the sample clock.
#include <memory>
#include <string_view>

#include "pc/hsc_player.h"
#include "sound/sample_clock.h"
#include "sound/volume.h"
#include "pc/opl_chip.h"

struct SoundCard {
  OplChip chip;
  HscPlayer player;  // points at `chip`: a card never moves once made
  TickClock clock;
  int sample_rate = 0;
  int volume = 100;  // percent
};

// A card whose chip runs the named emulator at `sample_rate`, or null for
// an unknown emulator name.
std::unique_ptr<SoundCard> make_sound_card(std::string_view emulator, int sample_rate, int volume);
