#pragma once
// What a live run (window or terminal) starts with: the audio device,
// unless the options say no sound, and the recording they ask for, which
// takes the device's sound.
#include <memory>
#include <string>

#include "app/options.h"
#include "capture/recorder.h"
#include "sound/audio_sdl.h"

// False with a one-line `error` when the recording cannot start: the run
// should not begin then.
bool start_live_sound(const Options& options, SdlAudio& audio, std::unique_ptr<Recording>& recording,
                      std::string& error);
