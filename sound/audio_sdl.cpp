#include "sound/audio_sdl.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>

namespace {
constexpr int callback_frames = 1024;  // about 21 ms a buffer

// Counts a callback that comes after the sound handed over so far has run
// out (with one buffer of slack for the device's own queue).
void note_pace(SdlAudio& audio, int frames) {
  const auto now = std::chrono::steady_clock::now();
  if (audio.callbacks++ == 0) audio.first_callback = now;
  const int rate = audio.card ? audio.card->sample_rate : opl_native_rate;
  const auto played = std::chrono::duration<double>(static_cast<double>(audio.frames_played) / rate);
  const auto buffer = std::chrono::duration<double>(static_cast<double>(frames) / rate);
  if (now - audio.first_callback > played + buffer) {
    ++audio.late_callbacks;
    // The device has started over after the gap: count from here.
    audio.first_callback = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(played);
  }
  audio.frames_played += static_cast<uint64_t>(frames);
}

void audio_callback(void* userdata, Uint8* stream, int bytes) {
  SdlAudio& audio = *static_cast<SdlAudio*>(userdata);
  auto* samples = reinterpret_cast<int16_t*>(stream);
  const int frames = bytes / (2 * static_cast<int>(sizeof(int16_t)));
  note_pace(audio, frames);
  if (!audio.card) {
    std::fill(samples, samples + 2 * frames, int16_t{0});
    return;
  }
  SoundCard& card = *audio.card;
  render_music(card.player, card.clock, samples, frames);
  apply_volume(samples, 2 * frames, card.volume);
}
}  // namespace

// ALSA reports a missing sound card on standard error, line after line,
// while SDL looks for a device. No card is the intro's silent path, so its
// reports go nowhere.
static void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

bool open_sdl_audio(SdlAudio& audio, std::string_view emulator, int volume) {
  snd_lib_error_set_handler(ignore_alsa_error);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  // The chip's own rate where the device takes it; the emulator is set up
  // for whatever rate the device gives.
  SDL_AudioSpec wanted{};
  wanted.freq = opl_native_rate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 2;
  wanted.samples = callback_frames;
  wanted.callback = audio_callback;
  wanted.userdata = &audio;
  SDL_AudioSpec got{};
  // The device opens paused, so the callback does not run before the card
  // is in place.
  audio.device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (audio.device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  audio.card = make_sound_card(emulator, got.freq, volume);
  if (!audio.card) {
    close_sdl_audio(audio);
    return false;
  }
  SDL_PauseAudioDevice(audio.device, 0);
  return true;
}

MusicPlayerEntry sdl_audio_entry(SdlAudio& audio) {
  if (audio.device == 0) return no_sound_card;
  return [&audio](int function, const PlayerInputs& inputs) {
    // A device that has gone since (unplugged) leaves a PC whose card went
    // silent: every later call does nothing.
    if (audio.device == 0) return PlayerAnswer{};
    SDL_LockAudioDevice(audio.device);
    const PlayerAnswer answer = hsc_player_call(audio.card->player, function, inputs);
    SDL_UnlockAudioDevice(audio.device);
    return answer;
  };
}

SdlAudio::~SdlAudio() { close_sdl_audio(*this); }

void pause_sdl_audio(SdlAudio& audio, bool paused) {
  if (audio.device != 0) SDL_PauseAudioDevice(audio.device, paused ? 1 : 0);
}

void handle_audio_device_removed(SdlAudio& audio, const SDL_AudioDeviceEvent& event) {
  if (audio.device != 0 && event.iscapture == 0 && event.which == audio.device) close_sdl_audio(audio);
}

void pause_sdl_audio(SdlAudio& audio) {
  if (audio.device != 0) SDL_PauseAudioDevice(audio.device, 1);
}

void close_sdl_audio(SdlAudio& audio) {
  if (audio.device == 0) return;
  SDL_CloseAudioDevice(audio.device);  // waits for a running callback to end
  audio.device = 0;
  audio.card.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
