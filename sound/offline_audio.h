#pragma once
// The run's sound rendered offline, in lockstep with the frames: after
// every frame the card plays exactly the samples that fall in it at the
// nominal frame rate. There is no timer interrupt here, so the card starts
// the song in the player's poll mode and plays each tick, when it falls due
// on the sample clock, through the player's function 1.
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/pc.h"
#include "pc/vga.h"
#include "sound/register_capture.h"
#include "sound/sound_card.h"

struct OfflineAudio {
  std::unique_ptr<SoundCard> card;
  int fps = vga::refresh_rate;                   // nominal frames a second
  uint64_t frames = 0;            // frames rendered so far
  std::vector<int16_t> buffer;    // the last frame's samples, interleaved stereo
  bool buffer_taken = true;       // a recording has had them
  bool capture_registers = false; // keep every chip write with its time
  RegisterCapture registers;
};

// Renders `card` frame by frame at `fps`, keeping its register writes in
// `audio.registers` when `capture_registers`.
void open_offline_audio(OfflineAudio& audio, std::unique_ptr<SoundCard> card, int fps, bool capture_registers);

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
