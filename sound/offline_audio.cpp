#include "sound/offline_audio.h"

#include <algorithm>

namespace {
// Register writes made since the last call, stamped with `ms`.
void collect_writes(OfflineAudio& audio, uint64_t ms) {
  if (!audio.capture_registers) return;
  for (const OplWrite& write : audio.card->chip.log) capture_write(audio.registers, ms, write);
  audio.card->chip.log.clear();
}

uint64_t ms_at(const OfflineAudio& audio, uint64_t sample) {
  return sample * 1000 / static_cast<uint64_t>(audio.card->sample_rate);
}
}  // namespace

bool open_offline_audio(OfflineAudio& audio, const std::string& emulator, int fps, int volume,
                        bool capture_registers) {
  audio.card = make_sound_card(emulator, opl_native_rate, volume);
  if (!audio.card) return false;
  audio.fps = fps;
  audio.capture_registers = capture_registers;
  audio.card->chip.recording = capture_registers;
  audio.tick = [&audio](int frames_done) {
    // Writes from the intro's own calls since the last tick happened at
    // the start of this stretch of samples; the tick's writes happen now.
    HscPlayer& player = audio.card->player;
    const uint64_t now = ms_at(audio, audio.samples + static_cast<uint64_t>(frames_done));
    collect_writes(audio, now);
    hsc_timer_tick(player);
    hsc_player_call(player, player_function::poll_tick, PlayerInputs{});
    collect_writes(audio, now);
  };
  return true;
}

MusicPlayerEntry offline_audio_entry(OfflineAudio& audio) {
  return [&audio](int function, const PlayerInputs& inputs) {
    PlayerInputs given = inputs;
    if (function == player_function::start_song) given.poll = 1;  // ticks come from render_frame_audio
    const PlayerAnswer answer = hsc_player_call(audio.card->player, function, given);
    collect_writes(audio, ms_at(audio, audio.samples));
    return answer;
  };
}

void render_frame_audio(OfflineAudio& audio) {
  ++audio.frames;
  // Frame n ends at sample n * rate / fps, so no rounding adds up.
  const uint64_t end = audio.frames * static_cast<uint64_t>(audio.card->sample_rate) / static_cast<uint64_t>(audio.fps);
  const int count = static_cast<int>(end - audio.samples);
  audio.buffer.resize(static_cast<size_t>(count) * 2);
  SoundCard& card = *audio.card;
  render_music(card.player, card.clock, audio.buffer.data(), count, &audio.tick);
  apply_volume(audio.buffer.data(), 2 * count, card.volume);
  audio.samples = end;
  audio.buffer_taken = false;
}

void take_frame_audio(OfflineAudio& audio, int16_t* stereo, int frames) {
  if (audio.buffer_taken) render_frame_audio(audio);
  audio.buffer_taken = true;
  const size_t wanted = 2 * static_cast<size_t>(frames);
  const size_t have = std::min(wanted, audio.buffer.size());
  std::copy(audio.buffer.begin(), audio.buffer.begin() + static_cast<std::ptrdiff_t>(have), stereo);
  std::fill(stereo + have, stereo + wanted, int16_t{0});
}

uint64_t offline_audio_ms(const OfflineAudio& audio) { return ms_at(audio, audio.samples); }
