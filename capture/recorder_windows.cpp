// Recording on Windows is not there yet: ffmpeg.exe needs the pictures and
// the sound through two named pipes in place of the descriptors 3 and 4
// it is handed on Linux. Until then --record is refused in one line
// before the run, as a missing encoder is.
#include "capture/recorder.h"

FrameSize record_frame_size(RecordFormat format) {
  // The GIF is kept small, its text cells losing only the ninth dot.
  return format == RecordFormat::gif ? FrameSize{640, 480} : presentation_size;
}

Recording::Recording() = default;
Recording::~Recording() { abandon_recording(*this); }

bool start_recording(Recording& r, const std::string& path, int, AudioSource, std::string& error, RecordingHooks) {
  r.path = path;
  error = write_error(path, "recording a video is not available in the Windows build yet");
  return false;
}

// No queue is ever made, so there is none to stop.
void FrameQueueStop::operator()(FrameQueue*) const {}

// Never reached: no recording starts.
void record_frame(Recording&, const uint32_t*, int, int) {}
void record_vga_frame(Recording&, const Vga&, uint64_t) {}
void record_end_screen_hold(Recording&, const Vga&) {}
void finish_recording(Recording&) {}
void complete_recording(Recording&) {}
void publish_recording(Recording&) {}
void abandon_recording(Recording&) {}
