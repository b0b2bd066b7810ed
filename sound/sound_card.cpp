#include "sound/sound_card.h"

#include "pc/opl_adplug.h"
#include "music/music_control.h"

std::unique_ptr<SoundCard> make_sound_card(std::string_view emulator, int sample_rate, int volume) {
  auto card = std::make_unique<SoundCard>();
  if (!attach_adplug_emulator(card->chip, emulator, sample_rate)) return nullptr;
  card->player.chip = &card->chip;
  card->player.module_size = song_module_size;
  card->clock = make_tick_clock(sample_rate);
  card->sample_rate = sample_rate;
  card->volume = volume;
  return card;
}
