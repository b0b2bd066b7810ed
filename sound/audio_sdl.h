#pragma once
// Sound through SDL's audio device. The device's callback renders the card
// and counts the timer ticks off its own sample clock, so the tempo follows
// the samples played, not the frame rate or a wall clock.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>
#include <string_view>

#include "pc/pc.h"
#include "sound/audio_source.h"
#include "sound/sound_card.h"

struct SdlAudio {
  SDL_AudioDeviceID device = 0;  // 0: no device, the intro finds no card
  std::unique_ptr<SoundCard> card;
  // A copy of what the device plays, for a recording: a ring of samples
  // the callback writes and take_tapped_audio reads, under the device's
  // lock. Empty while nothing records.
  std::vector<int16_t> tap;
  uint64_t tap_written = 0;  // samples written into the ring so far
  uint64_t tap_read = 0;     // samples taken out so far
  // The device's pace, for --stats: a callback that comes later than the
  // sound already handed over lasts is a gap the listener hears.
  std::chrono::steady_clock::time_point first_callback{};
  uint64_t frames_played = 0;  // sample frames handed to the device
  std::atomic<uint64_t> callbacks{0};  // read from the main thread while playing
  std::atomic<uint64_t> late_callbacks{0};

  SdlAudio() = default;
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;
  ~SdlAudio();  // closes the device: no way out leaves it playing
};

// Opens the default audio device and starts it playing the (still silent)
// card. False when no device opens: the run goes on without a card.
bool open_sdl_audio(SdlAudio& audio, std::string_view emulator, int volume);

// The player's entry point, reached under the device's lock so that a call
// never runs while the callback plays a tick.
MusicPlayerEntry sdl_audio_entry(SdlAudio& audio);

// Starts keeping a copy of the sound played, up to `seconds` of it.
void start_audio_tap(SdlAudio& audio, int seconds);

// The next `frames` stereo frames of sound played since the last call;
// silence for any the device has not played yet.
void take_tapped_audio(SdlAudio& audio, int16_t* stereo, int frames);

// The sound a recording takes: what the device plays, tapped; silence when
// no device opened.
AudioSource tapped_sound(SdlAudio& audio);

// An output device went away: the run goes on silently, as with no card.
void handle_audio_device_removed(SdlAudio& audio, const SDL_AudioDeviceEvent& event);

void close_sdl_audio(SdlAudio& audio);
