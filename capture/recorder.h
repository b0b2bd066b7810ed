#pragma once
// Recording a run as a video file through the ffmpeg program: raw RGB
// frames on one pipe, raw 16-bit samples on another, never a frame on disk.
// The file is written under a temporary name in the target's directory and
// renamed when complete, so a broken-off recording never leaves a truncated
// file under the asked-for name. The run only queues its pictures and sound;
// a thread of the recording's own scales them and feeds ffmpeg, so a run is
// held up only when the encoder falls a whole queue behind.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/output_file.h"
#include "capture/picture_4x3.h"
#include "capture/record_format.h"
#include "pc/vga.h"
#include "sound/audio_source.h"

// The picture size of a recording: the 4:3 presentation of both video modes.
FrameSize record_frame_size(RecordFormat format);

// Thrown when ffmpeg stops taking frames or fails to finish the file.
struct RecordingFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The frames on their way from the run to the encoder thread (recorder.cpp).
struct RecordingQueue;

// One recording in progress: the ffmpeg process and the pipes to it.
struct Recording {
  RecordFormat format = RecordFormat::mp4;
  std::string path;  // the name asked for
  OutputFile file;   // where ffmpeg writes until the file is complete
  int fps = 70;
  FrameSize size{0, 0};
  AudioSource audio;
  pid_t ffmpeg = -1;
  int video_fd = -1;  // raw frames: rgb24, or pal8 for a GIF
  int audio_fd = -1;  // raw s16le samples; -1 for a picture-only format
  int log_fd = -1;    // ffmpeg's error output, read back on failure
  uint64_t frames = 0;
  uint64_t sample_remainder = 0;  // sample_rate * frames mod fps, carried
  uint64_t samples_written = 0;   // sample frames sent so far
  std::vector<uint32_t> scan_pixels;
  std::unique_ptr<RecordingQueue> queue;  // while the encoder thread runs

  Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  ~Recording();  // abandons a recording that was not finished
};

// Checks that ffmpeg is there with the format's encoders and that the
// target's directory takes a file, then starts ffmpeg. False with a one-line
// `error` when any of that fails; nothing is left behind then.
bool start_recording(Recording& r, const std::string& path, int fps, AudioSource audio, std::string& error);

// Adds one frame of `pixels` and, for formats with sound, exactly the
// samples that belong to it: sample_rate / fps on average, the fraction
// carried from frame to frame. The sound is taken now, the picture copied
// into the queue; waits only while the queue is full. Throws
// RecordingFailed, also for a failure of the encoder found since the last
// frame.
void record_frame(Recording& r, const uint32_t* pixels, int width, int height);

// Adds one frame of what the VGA shows now; `refresh` drives the text
// mode's cursor blinking.
void record_vga_frame(Recording& r, const Vga& vga, uint64_t refresh);

// The end screen held for end_screen_hold_seconds at the end of the video.
inline constexpr int end_screen_hold_seconds = 3;
void record_end_screen_hold(Recording& r, const Vga& vga);

// Waits for the queue to empty, closes the pipes, waits for ffmpeg and
// renames the file into place. Throws RecordingFailed; the temporary file is
// removed then.
void finish_recording(Recording& r);

// Stops ffmpeg and removes the temporary file.
void abandon_recording(Recording& r);
