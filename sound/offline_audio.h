#pragma once
// The run's sound rendered offline, in lockstep with the frames: after
// every frame the card plays exactly the samples that fall in it at the
// nominal frame rate. There is no timer interrupt here, so the song is
// started in the player's poll mode and each tick, when it falls due on
// the sample clock, is played through the player's function 1.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sound/register_capture.h"
#include "pc/pc.h"
#include "sound/sound_card.h"

struct OfflineAudio {
  std::unique_ptr<SoundCard> card;
  int fps = 70;                   // nominal frames a second
  uint64_t frames = 0;            // frames rendered so far
  uint64_t samples = 0;           // sample frames rendered so far
  std::vector<int16_t> buffer;    // the last frame's samples, interleaved stereo
  bool buffer_taken = true;       // a recording has had them
  bool capture_registers = false; // keep every chip write with its time
  RegisterCapture registers;
  std::function<void(int frames_done)> tick;  // the timer tick's work
};

// Sets up a card with the named emulator; false for an unknown name.
bool open_offline_audio(OfflineAudio& audio, const std::string& emulator, int fps, int volume,
                        bool capture_registers);

// The player's entry point as the intro reaches it.
MusicPlayerEntry offline_audio_entry(OfflineAudio& audio);

// Renders the samples of the next frame into `audio.buffer`.
void render_frame_audio(OfflineAudio& audio);

// Copies `frames` stereo frames of the current frame's samples (silence
// past what it holds). A frame whose samples were taken already, as when a
// recording holds the end screen after the run, first renders the next.
void take_frame_audio(OfflineAudio& audio, int16_t* stereo, int frames);

// Milliseconds of sound rendered so far.
uint64_t offline_audio_ms(const OfflineAudio& audio);
