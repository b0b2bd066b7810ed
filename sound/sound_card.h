#pragma once
// The virtual PC's AdLib card as a host plays it: the emulated chip (with
// whatever emulator the caller puts behind it), our player bound to it, the
// timer tick counted off the samples the card renders, and, when asked,
// every register write with the sample it came on. The audio device, the
// offline renderer and the web page's sound module all play a card through
// these calls: one place decides when a tick falls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/hsc_player.h"
#include "pc/opl_chip.h"
#include "pc/pc.h"
#include "sound/tick_clock.h"

struct SampledOplWrite {
  uint64_t sample;  // sample frames the card had rendered when it came
  OplWrite write;
};

struct SoundCard {
  OplChip chip;
  bool present = false;  // the chip answers; false: a PC with no sound card
  HscPlayer player;  // plays `chip` when present
  TickClock clock;
  int sample_rate = 0;
  int volume = 100;          // percent
  uint64_t samples = 0;      // sample frames rendered since the card was made
  bool poll_ticks = false;   // start songs in poll mode; each tick is played through function 1
  std::vector<SampledOplWrite> writes;  // kept while keep_card_writes is on
};

// A card at `sample_rate` whose chip runs `emulator`; without one, a PC with
// no sound card (detection finds none, the sound is silence). The player
// never reads more than `module_size` bytes of the module it is started on:
// the entry point passes no size, so the card is told it here.
std::unique_ptr<SoundCard> make_sound_card(std::unique_ptr<OplEmulator> emulator, int sample_rate,
                                           std::size_t module_size, int volume);

// Keeps every register write from now on in `card.writes`, or no longer;
// either way what was kept goes.
void keep_card_writes(SoundCard& card, bool keep);

// The player's entry point on the card; its writes come at `card.samples`.
PlayerAnswer call_sound_card(SoundCard& card, int function, const PlayerInputs& inputs);

// The chip the card's player plays: none on a PC without a card.
inline OplChip* card_chip(SoundCard& card) { return card.present ? &card.chip : nullptr; }

// Renders the next `frames` stereo frames (2 * frames values) at the card's
// volume, playing each timer tick ahead of the frame it falls on. The
// caller keeps the entry point's calls from running meanwhile.
void render_sound_card(SoundCard& card, int16_t* stereo, int frames);
