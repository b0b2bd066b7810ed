#pragma once
// An audio device that plays a sound card live, as the run skeleton sees
// it: the skeleton asks a front end that has one to open it (the window's
// and the terminal's are SDL's, sound/audio_sdl.h) and never names the
// library behind it.
#include <cstdint>
#include <functional>
#include <memory>

#include "pc/pc.h"
#include "sound/sound_card.h"

// The device's pace, for --stats: a buffer asked for later than the sound
// already handed over lasts is a gap the listener hears.
struct AudioDevicePace {
  uint64_t buffers = 0;
  uint64_t late_buffers = 0;
};

struct AudioDevice {
  virtual ~AudioDevice() = default;  // closes the device: no way out leaves it playing
  // The player's entry point on the card the device plays, reached so that
  // a call never runs while the device renders a tick.
  virtual MusicPlayerEntry entry() = 0;
  // Stops the device playing or starts it again; the song's clock and the
  // card's emulation stand still meanwhile. For a suspended process, and for
  // the end screen, where the song has ended and the chip is left all but
  // silent: its emulation would otherwise go on at full cost.
  virtual void pause(bool paused) = 0;
  virtual AudioDevicePace pace() const = 0;
};

// Makes the card a device plays, at the rate the device runs at; null when
// it cannot.
using SoundCardMaker = std::function<std::unique_ptr<SoundCard>(int sample_rate)>;

// Opens a device playing a card from `make_card`, or gives null when none
// opens (the run goes on without a card).
using AudioDeviceOpener = std::function<std::unique_ptr<AudioDevice>(const SoundCardMaker& make_card)>;
