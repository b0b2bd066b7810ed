/*
 * Player calls and rendering meet here on one card, and `samples` is the clock they share. A
 * call's register writes are stamped with the current position, while a tick's are stamped with
 * its offset inside the block being rendered. The chip's log is emptied after each, so no write
 * gets a later stamp.
 */
#include "sound/sound_card.h"

#include <functional>

#include "sound/volume.h"

namespace {
// Moves the chip's new writes into the card's list, stamped with `sample`.
void note_writes(SoundCard& card, uint64_t sample) {
  for (const OplWrite& write : card.chip.log) card.writes.push_back({sample, write});
  card.chip.log.clear();
}
}  // namespace

std::unique_ptr<SoundCard> make_sound_card(std::unique_ptr<OplEmulator> emulator, int sample_rate,
                                           std::size_t module_size, int volume) {
  auto card = std::make_unique<SoundCard>();
  // With no emulator `present` stays false, and `card_chip` then hands the player null.
  if (emulator) {
    opl_attach_emulator(card->chip, std::move(emulator), sample_rate);
    card->present = true;
  }
  card->player.module_size = module_size;
  card->clock = make_tick_clock(sample_rate);
  card->sample_rate = sample_rate;
  card->volume = volume;
  return card;
}

void keep_card_writes(SoundCard& card, bool keep) {
  card.chip.recording = keep;
  card.chip.log.clear();
  card.writes.clear();
}

PlayerAnswer call_sound_card(SoundCard& card, int function, const PlayerInputs& inputs) {
  PlayerInputs given = inputs;
  // Only a song start is altered, and in a copy, leaving the caller's inputs untouched.
  if (function == player_function::start_song && card.poll_ticks) given.poll = 1;
  const PlayerAnswer answer = hsc_player_call(card.player, card_chip(card), function, given);
  note_writes(card, card.samples);
  return answer;
}

void render_sound_card(SoundCard& card, int16_t* stereo, int frames) {
  const std::function<void(int)> tick = [&card](int frames_done) {
    HscPlayer& player = card.player;
    hsc_timer_tick(player, card_chip(card));
    // A song started in poll mode only noted the tick: play it now, as a
    // program polling the player would.
    if (player.poll) hsc_player_call(player, card_chip(card), player_function::poll_tick, PlayerInputs{});
    note_writes(card, card.samples + static_cast<uint64_t>(frames_done));
  };
  render_music(card.player, card_chip(card), card.clock, stereo, frames, &tick);
  apply_volume(stereo, 2 * frames, card.volume);
  // Moves on only after rendering, as ticks add their offset to the block's start: from 1000, a
  // tick at frame 200 is stamped 1200.
  card.samples += static_cast<uint64_t>(frames);
}
