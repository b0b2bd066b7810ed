#pragma once
// A 16-bit stereo WAV file, written through libsndfile under a temporary
// name and moved to its own when closed.
#include <sndfile.h>

#include <cstdint>
#include <string>

#include "capture/output_file.h"

struct WavWriter {
  OutputFile file;
  SNDFILE* sound = nullptr;
};

bool open_wav(WavWriter& wav, const std::string& path, int sample_rate, std::string& error);
bool write_wav(WavWriter& wav, const int16_t* stereo, int frames, std::string& error);
bool close_wav(WavWriter& wav, std::string& error);
// Drops an unfinished file.
void abandon_wav(WavWriter& wav);
