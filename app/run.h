#pragma once
// The one run skeleton every front end is a loop over. The skeleton owns
// the virtual PC, the sound, the recording and the run's files, and every
// way out of a run; a front end says only what it presents, how it reads
// keys and how it paces.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/options.h"
#include "app/pacer.h"
#include "capture/dro_writer.h"
#include "capture/dump_folder.h"
#include "capture/recorder.h"
#include "capture/wav_writer.h"
#include "pc/pc.h"
#include "sound/audio_device.h"
#include "sound/offline_audio.h"

// Where the sound card's sound goes.
enum class SoundOutput {
  device,   // the audio device plays it; a recording takes what it plays
  offline,  // rendered in lockstep with the frames into the run's files
};

// A run in progress, as the front end's hooks see it.
struct Run {
  explicit Run(const Options& o) : options(o), pacer(o.paced ? o.fps : 0) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const Options& options;
  Pc pc;
  std::unique_ptr<AudioDevice> device_sound;    // SoundOutput::device, when a device opened
  AudioDevicePace device_pace{};                // the device's, kept for --stats when it closes
  std::unique_ptr<OfflineAudio> offline_sound;  // SoundOutput::offline, when the sound goes somewhere
  std::unique_ptr<Recording> recording;         // --record
  WavWriter wav;                                // --wav
  OutputFile dro;                               // --dro
  DroStream dro_stream;                         // its register writes, as they come
  DumpFolder dump;                              // --dump
  Pacer pacer;
  uint64_t frames_drawn = 0;  // by the intro so far
  size_t next_key = 0;        // the next of options.keys to press
};

struct FrontEnd {
  SoundOutput sound = SoundOutput::device;
  // Opens the audio device that plays the card live (SoundOutput::device);
  // unset or giving null: the run goes on without a card.
  AudioDeviceOpener open_audio;
  // Takes the display (a window, the terminal) once sound and recording
  // are ready. False with a one-line reason when there is none: the run
  // ends with `unavailable_code` before it starts.
  std::function<bool(Run&, std::string& reason)> open;
  int unavailable_code = 1;
  bool report_unavailable = true;  // print the reason; false: the caller decides what to say
  // After each frame the intro draws: show it, put the keys that came into
  // the keyboard buffer. May throw PowerOff (the display went away) or
  // Stopped (the input asked to stop).
  std::function<void(Run&)> show_frame;
  // The picture `show_frame` just showed, scanned out, for the recording to take
  // instead of scanning it out again; empty: the recording scans out itself.
  std::function<const uint32_t*(Run&, int& width, int& height)> shown_picture;
  // The intro has ended: the end screen is up (or the display handed back)
  // before a recording's last seconds are encoded.
  std::function<void(Run&)> ended;
  // Drives the intro itself instead of the skeleton's one run of it on
  // run.pc (study mode). Returns whether it was left on the end screen,
  // which it then leaves in run.pc.vga for the end screen's printing.
  std::function<bool(Run&)> program;
  // Keeps the end screen up until the user leaves, as the PC's display
  // keeps it after the program has ended.
  std::function<void(Run&)> hold_end_screen;
  // Gives the display back; the end screen goes to standard output after.
  std::function<void(Run&)> close;
};

// Stops the run's audio device playing or starts it again (see
// AudioDevice::pause); nothing without one.
void pause_device_sound(Run& run, bool paused);

// Runs the intro through `front`. Returns the process's exit code.
int run_front_end(const Options& options, FrontEnd& front);
