#include <alsa/asoundlib.h>

#include "sound/audio_quiet.h"

namespace {
// ALSA writes its reports line after line, once for each device SDL tries.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void quiet_audio_system_reports() { snd_lib_error_set_handler(ignore_alsa_error); }
