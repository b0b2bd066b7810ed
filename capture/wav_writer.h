#pragma once
// A 16-bit stereo WAV file through libsndfile, written as an output file
// (capture/output_file.h): under a temporary name and moved to its own when
// closed, or straight into a device. A WAV header holds the length, which
// is filled in at the end, so a pipe cannot take one.
#include <sndfile.h>

#include <cstdint>
#include <string>

#include "capture/output_file.h"

struct WavWriter {
  OutputFile file;
  SNDFILE* sound = nullptr;
  int write_errno = 0;  // the reason of the last failed write, for the message
};

bool open_wav(WavWriter& wav, const std::string& path, int sample_rate, std::string& error);
bool write_wav(WavWriter& wav, const int16_t* stereo, int frames, std::string& error);
bool close_wav(WavWriter& wav, std::string& error);
// Drops an unfinished file.
void abandon_wav(WavWriter& wav);
