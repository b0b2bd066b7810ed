#include "capture/ffmpeg_args.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

Encoders encoders_for(RecordFormat format) {
  switch (format) {
    case RecordFormat::mp4: return {"libx264", "aac", "mp4"};
    case RecordFormat::webm: return {"libvpx-vp9", "libopus", "webm"};
    case RecordFormat::gif: return {"gif", nullptr, "gif"};
  }
  return {"", nullptr, ""};
}

namespace {
// ffmpeg reads raw sound in packets of this many sample frames.
constexpr int64_t sound_packet_frames = 1024;
// Frames a video encoder may hold before its first packet comes out (x264's
// frame threads and look-ahead on a machine of many cores).
constexpr int64_t encoder_delay_frames = 64;

// ffmpeg reads each input on a thread of its own into a queue of packets,
// and takes from them in the order the file interleaves them. A queue too
// short for one input starves the other: at a low frame rate the sound of
// the frames the video encoder holds back must wait in its queue, at a high
// one the frames that one packet of sound spans must wait in theirs.
int64_t video_queue_packets(const FfmpegJob& job) {
  if (job.sample_rate <= 0) return 8;
  return 8 + (4 * sound_packet_frames * job.fps + job.sample_rate - 1) / job.sample_rate;
}
int64_t sound_queue_packets(const FfmpegJob& job) {
  const int64_t held = 2 * encoder_delay_frames * job.sample_rate / (sound_packet_frames * std::max(1, job.fps)) + 1;
  return std::max<int64_t>(512, held);
}

// "file:" keeps ffmpeg from reading a name as a protocol or an option.
std::string input_name(const std::string& name, int fd) {
  return name.empty() ? "pipe:" + std::to_string(fd) : "file:" + name;
}
}  // namespace

std::vector<std::string> ffmpeg_arguments(const std::string& ffmpeg, const FfmpegJob& job) {
  const Encoders enc = encoders_for(job.format);
  std::vector<std::string> a = {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  // The inputs say what they hold; probing as little as possible keeps
  // ffmpeg from wanting much of one pipe before it turns to the other.
  const std::vector<std::string> no_probing = {"-probesize", "32", "-analyzeduration", "0"};
  const std::string size = std::to_string(job.size.width) + "x" + std::to_string(job.size.height);
  a.insert(a.end(), no_probing.begin(), no_probing.end());
  const char* pixels = job.format == RecordFormat::gif ? "pal8" : "rgb24";
  a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", pixels, "-video_size", size, "-framerate", std::to_string(job.fps),
                     "-thread_queue_size", std::to_string(enc.audio ? video_queue_packets(job) : 8), "-i", input_name(job.video_input, ffmpeg_video_fd)});
  if (enc.audio) {
    a.insert(a.end(), no_probing.begin(), no_probing.end());
    a.insert(a.end(), {"-f", "s16le", "-ar", std::to_string(job.sample_rate), "-ac", std::to_string(job.channels),
                       "-thread_queue_size", std::to_string(sound_queue_packets(job)), "-i", input_name(job.audio_input, ffmpeg_audio_fd), "-map", "0:v",
                       "-map", "1:a"});
  }
  // The encoders take YUV: the conversion is the one ffmpeg makes on its own
  // (its default bicubic scaler), spread over its threads in bands of rows,
  // which gives the same bytes as one thread and keeps it off the encoder's way.
  const std::string to_yuv = "scale=flags=bicubic:threads=0,format=yuv420p";
  switch (job.format) {
    case RecordFormat::mp4:
      a.insert(a.end(), {"-vf", to_yuv, "-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-pix_fmt", "yuv420p",
                         "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"});
      break;
    case RecordFormat::webm:
      a.insert(a.end(), {"-vf", to_yuv, "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1",
                         "-crf", "20", "-b:v", "0", "-pix_fmt", "yuv420p", "-c:a", "libopus", "-b:a", "128k", "-ar",
                         "48000"});
      break;
    case RecordFormat::gif:
      // The frames come with their palettes: each frame's colours are the
      // picture's own (nearest scaling), at most 256, kept exactly.
      if (job.fps > gif_max_fps) a.insert(a.end(), {"-vf", "fps=" + std::to_string(gif_max_fps)});
      a.insert(a.end(), {"-c:v", "gif", "-loop", "0"});
      break;
  }
  // "file:" keeps ffmpeg from reading the name as a protocol or an option.
  a.insert(a.end(), {"-f", enc.muxer, job.output.empty() ? "pipe:1" : "file:" + job.output});
  return a;
}

bool lists_encoder(const std::string& listing, const std::string& encoder) {
  size_t start = 0;
  while (start < listing.size()) {
    const size_t end = std::min(listing.find('\n', start), listing.size());
    const std::string line = listing.substr(start, end - start);
    // A line is its flags, then the encoder's name.
    char flags[16], word[64];
    if (std::sscanf(line.c_str(), " %15s %63s", flags, word) == 2 && encoder == word) return true;
    start = end + 1;
  }
  return false;
}
