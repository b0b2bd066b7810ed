#include "sound/audio_sdl.h"

#include <algorithm>

#include "sound/audio_quiet.h"

namespace {
constexpr int callback_frames = 1024;  // about 21 ms a buffer

// Counts a callback that comes after the sound handed over so far has run
// out (with one buffer of slack for the device's own queue).
void note_pace(SdlAudio& audio, int frames) {
  const auto now = std::chrono::steady_clock::now();
  if (audio.callbacks++ == 0) audio.first_callback = now;
  const int rate = audio.sample_rate;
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
  render_sound_card(*audio.card, samples, frames);
}
}  // namespace

std::unique_ptr<SdlAudio> open_sdl_audio(const SoundCardMaker& make_card) {
  quiet_audio_system_reports();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  auto audio = std::make_unique<SdlAudio>();
  // The chip's own rate where the device takes it; the emulator is set up
  // for whatever rate the device gives.
  SDL_AudioSpec wanted{};
  wanted.freq = opl_native_rate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 2;
  wanted.samples = callback_frames;
  wanted.callback = audio_callback;
  wanted.userdata = audio.get();
  SDL_AudioSpec got{};
  // The device opens paused, so the callback does not run before the card
  // is in place.
  audio->device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (audio->device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  audio->sample_rate = got.freq;
  audio->card = make_card(got.freq);
  if (!audio->card) return nullptr;  // the destructor closes the device
  SDL_PauseAudioDevice(audio->device, 0);
  return audio;
}

std::unique_ptr<AudioDevice> open_sdl_audio_device(const SoundCardMaker& make_card) {
  return open_sdl_audio(make_card);
}

MusicPlayerEntry SdlAudio::entry() {
  return [this](int function, const PlayerInputs& inputs) {
    // A device that has gone since (unplugged) leaves a PC whose card went
    // silent: every later call does nothing.
    if (device == 0) return PlayerAnswer{};
    SDL_LockAudioDevice(device);
    const PlayerAnswer answer = call_sound_card(*card, function, inputs);
    SDL_UnlockAudioDevice(device);
    return answer;
  };
}

SdlAudio::~SdlAudio() { close_sdl_audio(*this); }

void SdlAudio::pause(bool paused) {
  if (device != 0) SDL_PauseAudioDevice(device, paused ? 1 : 0);
}

AudioDevicePace SdlAudio::pace() const { return {callbacks.load(), late_callbacks.load()}; }

void handle_audio_device_removed(SdlAudio& audio, const SDL_AudioDeviceEvent& event) {
  if (audio.device != 0 && event.iscapture == 0 && event.which == audio.device) close_sdl_audio(audio);
}

void close_sdl_audio(SdlAudio& audio) {
  if (audio.device == 0) return;
  SDL_CloseAudioDevice(audio.device);  // waits for a running callback to end
  audio.device = 0;
  audio.card.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
