#include "sound/audio_quiet.h"

// Windows' sound APIs print nothing of their own.
void quiet_audio_system_reports() {}
