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
#include "sound/sound_card.h"

struct SdlAudio {
  SDL_AudioDeviceID device = 0;  // 0: no device, the intro finds no card
  std::unique_ptr<SoundCard> card;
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

// Stops the device playing or starts it again; the song's clock and the
// card's emulation stand still meanwhile. For a suspended process, and for
// the end screen, where the song has ended and the chip is left all but
// silent: its emulation would otherwise go on at full cost.
void pause_sdl_audio(SdlAudio& audio, bool paused);

// An output device went away: the run goes on silently, as with no card.
void handle_audio_device_removed(SdlAudio& audio, const SDL_AudioDeviceEvent& event);

void close_sdl_audio(SdlAudio& audio);
