#pragma once
// What ffmpeg is told for each recording format: its encoders, and the
// command line that takes raw frames and sound on two pipes and writes the
// file.
#include <string>
#include <vector>

#include "host/record_format.h"
#include "look/picture_4x3.h"
#include "pc/vga.h"

// The encoders and the container of a format.
struct Encoders {
  const char* video;
  const char* audio;  // nullptr: a picture-only format
  const char* muxer;
};
Encoders encoders_for(RecordFormat format);

// Data descriptors as ffmpeg sees them: pipe:3 for frames, pipe:4 for sound.
inline constexpr int ffmpeg_video_fd = 3;
inline constexpr int ffmpeg_audio_fd = 4;

// GIF keeps frame delays in hundredths of a second and players stretch
// anything under two to a tenth, so a GIF runs at 50 frames a second at most.
inline constexpr int gif_max_fps = 50;

struct FfmpegJob {
  RecordFormat format = RecordFormat::mp4;
  FrameSize size{0, 0};
  int fps = vga::refresh_rate;
  int sample_rate = 0;  // of the sound on pipe:4; unused for a GIF
  int channels = 0;
  std::string output;   // the file ffmpeg writes; empty: its standard output
  // The frames' and the sound's pipes by name (Windows' named pipes);
  // empty: the descriptors above.
  std::string video_input, audio_input;
};

// The whole command line, `ffmpeg` (the program's path) first.
std::vector<std::string> ffmpeg_arguments(const std::string& ffmpeg, const FfmpegJob& job);

// True when the listing of `ffmpeg -encoders` names `encoder`.
bool lists_encoder(const std::string& listing, const std::string& encoder);
