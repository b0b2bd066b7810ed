#pragma once
// Recording a run as a video file through the ffmpeg program: raw RGB
// frames on one pipe, raw 16-bit samples on another, never a frame on disk.
// The file is written as an output file (host/output_file.h), which ffmpeg
// writes through the descriptor it is handed, and named when complete, so a
// broken-off recording never leaves a truncated file under the asked-for
// name. The run only queues its pictures and sound
// (frame_queue.h); ffmpeg runs as a child of its own (host/child_process.h) with
// the command line of its format (ffmpeg_args.h). Every wait on ffmpeg is
// bounded: one that stops taking frames or stops working is given up.
#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/frame_queue.h"
#include "host/child_process.h"
#include "host/output_file.h"
#include "host/record_format.h"
#include "host/stream_pipe.h"
#include "look/look.h"
#include "look/picture_4x3.h"
#include "pc/vga.h"
#include "sound/audio_source.h"

// The picture size of a recording: the 4:3 presentation of both video modes.
FrameSize record_frame_size(RecordFormat format);

// Thrown when ffmpeg stops taking frames or fails to finish the file.
struct RecordingFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown when a wait on ffmpeg gave way to the caller's `interrupted`.
struct RecordingInterrupted : RecordingFailed {
  using RecordingFailed::RecordingFailed;
};

// What the run lends a recording: a way to tell that it is being stopped,
// and a crash handler's cleanup (async-signal-safe work run on a crash),
// which the recording holds exactly while ffmpeg runs or its unfinished
// file exists.
struct RecordingHooks {
  Interrupted interrupted = nullptr;
  int (*add_crash_hook)(void (*hook)(void* context), void* context) = nullptr;  // a slot, or -1
  void (*remove_crash_hook)(int slot) = nullptr;
};

// What a crash handler reads: a plain word naming the encoder
// (crash_word_of), written before the hook is added and cleared before
// the encoder goes away.
struct RecordingCrashCleanup {
  std::atomic<intptr_t> encoder{0};
};

// How long ffmpeg may do nothing at all (take no bytes, use no CPU time)
// while frames wait or while it finishes the file, before it is given up
// as stuck.
inline constexpr std::chrono::seconds encoder_stall_limit{5};
// How long it may take no bytes while frames wait, however hard it works.
inline constexpr std::chrono::seconds encoder_taking_limit{60};

// How long ffmpeg may take to finish the file once it has its last frame,
// however busy it is: a flush of its encoders' look-ahead and the MP4's
// index moved to the front, which grow with the run. Past it, it is ended.
inline constexpr std::chrono::seconds finish_base_bound{20};
inline constexpr std::chrono::milliseconds finish_bound_per_frame{10};
std::chrono::milliseconds finish_bound(uint64_t frames);

// One recording in progress: the ffmpeg process and the pipes to it.
struct Recording {
  RecordFormat format = RecordFormat::mp4;
  std::string path;  // the name asked for
  OutputFile file;   // where ffmpeg writes until the file is complete
  OutputForChild output;  // how ffmpeg is handed the file
  int fps = vga::refresh_rate;
  FrameSize size{0, 0};
  Look look = Look::plain;  // the frames' look and scaling, set before the start
  Scaling scaling = Scaling::sharp;
  AudioSource audio;
  RecordingHooks hooks;
  ChildProcess ffmpeg;
  StreamPipe video_pipe;  // raw frames: rgb24, or pal8 for a GIF
  StreamPipe sound_pipe;  // raw s16le samples; not open for a picture-only format
  int log_fd = -1;   // ffmpeg's error output, read back on failure
  uint64_t frames = 0;
  uint64_t samples_written = 0;   // sample frames sent so far
  std::vector<uint32_t> scan_pixels;
  FrameQueuePtr queue;  // while ffmpeg takes frames
  RecordingCrashCleanup crash;
  int crash_slot = -1;

  Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  ~Recording();  // abandons a recording that was not finished
};

// Checks that ffmpeg is there with the format's encoders, opens the output
// and starts ffmpeg. False with a one-line `error` when any of that fails;
// nothing is left behind then.
bool start_recording(Recording& r, const std::string& path, int fps, AudioSource audio, std::string& error,
                     RecordingHooks hooks = {});

// Adds one frame of `pixels` and, for formats with sound, exactly the
// samples that belong to it: sample_rate / fps on average, the fraction
// carried from frame to frame. The sound is taken now, the picture copied
// into the queue; waits only while the queue is full. Throws
// RecordingFailed, also for a failure of the encoder found since the last
// frame, and RecordingInterrupted.
void record_frame(Recording& r, const uint32_t* pixels, int width, int height);

// Adds one frame of what the VGA shows now; `refresh` drives the text
// mode's cursor blinking.
void record_vga_frame(Recording& r, const Vga& vga, uint64_t refresh);

// The end screen held for end_screen_hold_seconds at the end of the video.
inline constexpr int end_screen_hold_seconds = 3;
void record_end_screen_hold(Recording& r, const Vga& vga);

// Waits for the queue to empty, closes the pipes, waits for ffmpeg and
// renames the file into place. Throws RecordingFailed or
// RecordingInterrupted; the temporary file is removed then.
void finish_recording(Recording& r);

// The two halves of finish_recording: the file complete (ffmpeg ended
// well), then named.
void complete_recording(Recording& r);
void publish_recording(Recording& r);

// Stops ffmpeg and removes the temporary file.
void abandon_recording(Recording& r);
