/*
 * Sound advances one video frame at a time: the card renders up to the next frame's end, its
 * samples wait in a shared buffer, and a recording takes them from there. Player calls and
 * rendering both leave register writes on the card, which are moved to the capture straight
 * afterwards with sample positions turned into milliseconds.
 */
#include "sound/offline_audio.h"

#include <algorithm>

namespace {
uint64_t ms_at(const SoundCard& card, uint64_t sample) {
  return sample * 1000 / static_cast<uint64_t>(card.sample_rate);
}

// The card's writes since the last call, on the capture's millisecond clock.
void collect_writes(OfflineAudio& audio) {
  SoundCard& card = *audio.card;
  for (const SampledOplWrite& w : card.writes) capture_write(audio.registers, ms_at(card, w.sample), w.write);
  card.writes.clear();
}
}  // namespace

void open_offline_audio(OfflineAudio& audio, std::unique_ptr<SoundCard> card, int fps, bool capture_registers) {
  audio.card = std::move(card);
  audio.card->poll_ticks = true;
  audio.fps = fps;
  audio.capture_registers = capture_registers;
  keep_card_writes(*audio.card, capture_registers);
}

MusicPlayerEntry offline_audio_entry(OfflineAudio& audio) {
  // Holds `audio` by reference, so the entry must not outlive it.
  return [&audio](int function, const PlayerInputs& inputs) {
    const PlayerAnswer answer = call_sound_card(*audio.card, function, inputs);
    collect_writes(audio);
    return answer;
  };
}

void render_frame_audio(OfflineAudio& audio) {
  ++audio.frames;
  SoundCard& card = *audio.card;
  const uint64_t end = samples_by_frame(audio.frames, card.sample_rate, audio.fps);
  // Measured from where the card stands, so one frame's rounding is made up in the next instead of
  // building into drift.
  const int count = static_cast<int>(end - card.samples);
  audio.buffer.resize(static_cast<size_t>(count) * 2);
  render_sound_card(card, audio.buffer.data(), count);
  collect_writes(audio);
  audio.buffer_taken = false;
}

void take_frame_audio(OfflineAudio& audio, int16_t* stereo, int frames) {
  // The flag starts true, so a first take with nothing rendered yet renders a frame.
  if (audio.buffer_taken) render_frame_audio(audio);
  audio.buffer_taken = true;
  const size_t wanted = 2 * static_cast<size_t>(frames);
  const size_t have = std::min(wanted, audio.buffer.size());
  std::copy(audio.buffer.begin(), audio.buffer.begin() + static_cast<std::ptrdiff_t>(have), stereo);
  std::fill(stereo + have, stereo + wanted, int16_t{0});
}

uint64_t offline_audio_ms(const OfflineAudio& audio) { return ms_at(*audio.card, audio.card->samples); }
