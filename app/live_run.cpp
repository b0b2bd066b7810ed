/*
 * Opens the audio first, since the recording takes its sound from it.
 */
#include "app/live_run.h"

bool start_live_sound(const Options& options, SdlAudio& audio, std::unique_ptr<Recording>& recording,
                      std::string& error) {
  if (!options.no_sound) open_sdl_audio(audio, options.opl, options.volume);
  if (options.record_path.empty()) return true;
  recording = std::make_unique<Recording>();
  if (start_recording(*recording, options.record_path, options.fps, tapped_sound(audio), error)) return true;
  // On failure the caller gets a null recording; the audio is not closed here.
  recording.reset();
  return false;
}

