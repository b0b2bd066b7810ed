#pragma once
// Sound through SDL's audio device. The device's callback renders the card
// and counts the timer ticks off its own sample clock, so the tempo follows
// the samples played, not the frame rate or a wall clock.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "sound/audio_device.h"

struct SdlAudio final : AudioDevice {
  SDL_AudioDeviceID device = 0;  // 0: closed, the card is gone
  std::unique_ptr<SoundCard> card;
  int sample_rate = 0;  // the device's
  std::chrono::steady_clock::time_point first_callback{};
  uint64_t frames_played = 0;  // sample frames handed to the device
  std::atomic<uint64_t> callbacks{0};  // read from the main thread while playing
  std::atomic<uint64_t> late_callbacks{0};

  SdlAudio() = default;
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;
  ~SdlAudio() override;

  MusicPlayerEntry entry() override;
  void pause(bool paused) override;
  AudioDevicePace pace() const override;
};

// Opens the default audio device and starts it playing the (still silent)
// card `make_card` makes for the device's rate. Null when no device opens
// or no card is made: the run goes on without a card.
std::unique_ptr<SdlAudio> open_sdl_audio(const SoundCardMaker& make_card);

// The same as an AudioDeviceOpener, for the front ends to hand the run.
std::unique_ptr<AudioDevice> open_sdl_audio_device(const SoundCardMaker& make_card);

// An output device went away: the run goes on silently, as with no card.
void handle_audio_device_removed(SdlAudio& audio, const SDL_AudioDeviceEvent& event);

void close_sdl_audio(SdlAudio& audio);
