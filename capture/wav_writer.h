#pragma once
// A 16-bit stereo WAV file through libsndfile, written as an output file
// (host/output_file.h): under a temporary name and moved to its own when
// closed, or straight into a device. A WAV header holds the length, which
// is filled in at the end, so a pipe cannot take one.
//
// A WAV's lengths are 32-bit: it holds at most 4 GiB (about six hours of
// this sound). A longer one becomes RF64, the WAV with 64-bit lengths,
// when it is about to pass that: what was written moves into an RF64 file
// beside it, and the rest follows there. Written straight through, where
// there is no second file, it ends with an error before the limit.
#include <sndfile.h>

#include <cstdint>
#include <string>

#include "host/output_file.h"

// The most sound bytes a WAV holds: the RIFF chunk's 32-bit size counts
// the header's 36 bytes after it too.
constexpr uint64_t wav_max_data_bytes = (0xFFFFFFFFull - 36) / 4 * 4;

struct WavWriter {
  OutputFile file;
  SNDFILE* sound = nullptr;
  int write_errno = 0;     // the reason of the last failed write, for the message
  int sample_rate = 0;
  uint64_t data_bytes = 0;  // sound bytes written so far
  uint64_t data_limit = wav_max_data_bytes;  // past this the file becomes RF64
  bool rf64 = false;
};

bool open_wav(WavWriter& wav, const std::string& path, int sample_rate, std::string& error);
bool write_wav(WavWriter& wav, const int16_t* stereo, int frames, std::string& error);
// Writes the header's lengths: the file is complete, not yet named
// (finish_output_file names it).
bool complete_wav(WavWriter& wav, std::string& error);
// complete_wav, then the file named.
bool close_wav(WavWriter& wav, std::string& error);
// Drops an unfinished file.
void abandon_wav(WavWriter& wav);
