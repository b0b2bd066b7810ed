#include "capture/recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "pc/scanout.h"

extern char** environ;

namespace {
// GIF keeps frame delays in hundredths of a second and players stretch
// anything under two to a tenth, so a GIF runs at 50 frames a second at most.
constexpr int gif_max_fps = 50;

// Data descriptors as ffmpeg sees them: pipe:3 for frames, pipe:4 for sound.
constexpr int child_video_fd = 3;
constexpr int child_audio_fd = 4;
// Our own descriptors are moved above the ones the child gets, so that
// handing them over never clobbers one with another.
constexpr int first_private_fd = 10;

struct Encoders {
  const char* video;
  const char* audio;  // nullptr: a picture-only format
  const char* muxer;
};

Encoders encoders_for(RecordFormat format) {
  switch (format) {
    case RecordFormat::mp4: return {"libx264", "aac", "mp4"};
    case RecordFormat::webm: return {"libvpx-vp9", "libopus", "webm"};
    case RecordFormat::gif: return {"gif", nullptr, "gif"};
  }
  return {"", nullptr, ""};
}

// The full path of an executable found on PATH, or empty.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t colon = std::min(dirs.find(':', start), dirs.size());
    std::string dir = dirs.substr(start, colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = colon + 1;
  }
  return {};
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs a program with an argument vector (no shell) and returns what it
// printed on standard output, or nothing when it could not run.
std::optional<std::string> output_of(const std::string& program, std::vector<std::string> args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  auto argv = argv_of(args);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (!failed) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (failed) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// True when `ffmpeg -encoders` lists `name` (second word of a line).
bool lists_encoder(const std::string& listing, const std::string& name) {
  size_t start = 0;
  while (start < listing.size()) {
    const size_t end = std::min(listing.find('\n', start), listing.size());
    const std::string line = listing.substr(start, end - start);
    char flags[16], word[64];
    if (std::sscanf(line.c_str(), " %15s %63s", flags, word) == 2 && name == word) return true;
    start = end + 1;
  }
  return false;
}

int move_above_child_fds(int fd) {
  if (fd < 0 || fd >= first_private_fd) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, first_private_fd);
  ::close(fd);
  return moved;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The last non-empty line ffmpeg wrote to its error output.
std::string last_log_line(int log_fd) {
  if (log_fd < 0 || ::lseek(log_fd, 0, SEEK_SET) != 0) return {};
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(log_fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const size_t newline = text.find_last_of('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// Sends what each queue holds as far as the pipes take it, waiting while
// more than the limits wait. False when ffmpeg has gone.
bool pump(Recording& r, size_t video_limit, size_t audio_limit) {
  Recording::Outbox* boxes[2] = {&r.video_out, &r.audio_out};
  const int fds[2] = {r.video_fd, r.audio_fd};
  for (;;) {
    for (int i = 0; i < 2; ++i) {
      Recording::Outbox& box = *boxes[i];
      while (fds[i] >= 0 && box.pending() > 0) {
        const ssize_t n = ::send(fds[i], box.bytes.data() + box.sent, box.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        box.sent += static_cast<size_t>(n);
      }
      if (box.pending() == 0) {
        box.bytes.clear();
        box.sent = 0;
      }
    }
    if (r.video_out.pending() <= video_limit && r.audio_out.pending() <= audio_limit) return true;
    pollfd waits[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0 && boxes[i]->pending() > 0) waits[count++] = {fds[i], POLLOUT, 0};
    if (::poll(waits, count, -1) < 0 && errno != EINTR) return false;
  }
}

// Appends `size` new bytes to a queue, dropping what was sent already.
uint8_t* append(Recording::Outbox& box, size_t size) {
  if (box.sent > 0) {
    box.bytes.erase(box.bytes.begin(), box.bytes.begin() + static_cast<std::ptrdiff_t>(box.sent));
    box.sent = 0;
  }
  const size_t at = box.bytes.size();
  box.bytes.resize(at + size);
  return box.bytes.data() + at;
}

std::vector<std::string> ffmpeg_arguments(const Recording& r, const std::string& ffmpeg) {
  const Encoders enc = encoders_for(r.format);
  std::vector<std::string> a = {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  // The inputs say what they hold; probing as little as possible keeps
  // ffmpeg from wanting much of one pipe before it turns to the other.
  const std::vector<std::string> no_probing = {"-probesize", "32", "-analyzeduration", "0"};
  const std::string size = std::to_string(r.size.width) + "x" + std::to_string(r.size.height);
  a.insert(a.end(), no_probing.begin(), no_probing.end());
  a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", size, "-framerate",
                     std::to_string(r.fps), "-thread_queue_size", "8", "-i",
                     "pipe:" + std::to_string(child_video_fd)});
  if (enc.audio) {
    a.insert(a.end(), no_probing.begin(), no_probing.end());
    a.insert(a.end(), {"-f", "s16le", "-ar", std::to_string(r.audio.sample_rate), "-ac",
                       std::to_string(r.audio.channels), "-thread_queue_size", "512", "-i",
                       "pipe:" + std::to_string(child_audio_fd), "-map", "0:v", "-map", "1:a"});
  }
  switch (r.format) {
    case RecordFormat::mp4:
      a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-pix_fmt", "yuv420p", "-c:a",
                         "aac", "-b:a", "192k", "-movflags", "+faststart"});
      break;
    case RecordFormat::webm:
      a.insert(a.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-crf",
                         "20", "-b:v", "0", "-pix_fmt", "yuv420p", "-c:a", "libopus", "-b:a", "128k", "-ar",
                         "48000"});
      break;
    case RecordFormat::gif: {
      // A palette of its own for every frame: each frame's colours are
      // the picture's own (nearest scaling), at most 256, kept exactly.
      std::string graph = "[0:v]";
      if (r.fps > gif_max_fps) graph += "fps=" + std::to_string(gif_max_fps) + ",";
      graph += "split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=0[p];"
               "[b][p]paletteuse=new=1:dither=none";
      a.insert(a.end(), {"-filter_complex", graph, "-loop", "0"});
      break;
    }
  }
  // "file:" keeps ffmpeg from reading the name as a protocol or an option.
  a.insert(a.end(), {"-f", enc.muxer, r.file.through ? "pipe:1" : "file:" + r.file.temporary});
  return a;
}
}  // namespace

std::optional<RecordFormat> record_format_for(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".mp4") return RecordFormat::mp4;
  if (ext == ".webm") return RecordFormat::webm;
  if (ext == ".gif") return RecordFormat::gif;
  return std::nullopt;
}

FrameSize record_frame_size(RecordFormat format) {
  // 1440x1080 takes 320x200 as 4x5 and 720x400 as 2x2 before the last
  // step; the GIF is kept small, its text cells losing only the ninth dot.
  return format == RecordFormat::gif ? FrameSize{640, 480} : FrameSize{1440, 1080};
}

void present_4x3(const uint32_t* pixels, int width, int height, uint8_t* rgb, int out_width, int out_height,
                 bool smooth) {
  const int fx = std::max(1, out_width / width), fy = std::max(1, out_height / height);
  const int mid_width = width * fx, mid_height = height * fy;  // after the whole-factor step
  // One tap pair per output column or row: two neighbours in the original
  // picture and the weight (in 256ths) of the second.
  struct Tap {
    int a, b, weight;
  };
  auto taps = [smooth](int out, int mid, int factor) {
    std::vector<Tap> t(static_cast<size_t>(out));
    for (int i = 0; i < out; ++i) {
      if (!smooth) {
        const int m = static_cast<int>(int64_t{i} * mid / out);
        t[i] = {m / factor, m / factor, 0};
        continue;
      }
      // Centre of output pixel i on the enlarged grid, in 256ths.
      int64_t p = (int64_t{2 * i + 1} * mid * 256) / (int64_t{2} * out) - 128;
      p = std::max<int64_t>(p, 0);
      const int m0 = static_cast<int>(p >> 8);
      const int m1 = std::min(m0 + 1, mid - 1);
      t[i] = {m0 / factor, m1 / factor, static_cast<int>(p & 255)};
    }
    return t;
  };
  const std::vector<Tap> columns = taps(out_width, mid_width, fx);
  const std::vector<Tap> rows = taps(out_height, mid_height, fy);

  uint8_t* out = rgb;
  for (const Tap& row : rows) {
    const uint32_t* top = pixels + static_cast<size_t>(row.a) * width;
    const uint32_t* bottom = pixels + static_cast<size_t>(row.b) * width;
    for (const Tap& col : columns) {
      const uint32_t c00 = top[col.a], c01 = top[col.b], c10 = bottom[col.a], c11 = bottom[col.b];
      for (int shift = 16; shift >= 0; shift -= 8) {
        const int v00 = (c00 >> shift) & 0xFF, v01 = (c01 >> shift) & 0xFF;
        const int v10 = (c10 >> shift) & 0xFF, v11 = (c11 >> shift) & 0xFF;
        const int upper = v00 * (256 - col.weight) + v01 * col.weight;
        const int lower = v10 * (256 - col.weight) + v11 * col.weight;
        *out++ = static_cast<uint8_t>((upper * (256 - row.weight) + lower * row.weight + 32768) >> 16);
      }
    }
  }
}

Recording::~Recording() { abandon_recording(*this); }

bool start_recording(Recording& r, const std::string& path, int fps, AudioSource audio, std::string& error) {
  const std::string what = write_error(path, "");
  const auto format = record_format_for(path);
  if (!format) {
    error = what + "the name must end in .mp4, .webm or .gif";
    return false;
  }
  const std::string ffmpeg = find_on_path("ffmpeg");
  if (ffmpeg.empty()) {
    error = what + "the ffmpeg program is not installed (apt-get install ffmpeg)";
    return false;
  }
  const Encoders enc = encoders_for(*format);
  const auto listing = output_of(ffmpeg, {ffmpeg, "-hide_banner", "-encoders"});
  if (!listing) {
    error = what + "'" + ffmpeg + " -encoders' failed";
    return false;
  }
  for (const char* name : {enc.video, enc.audio}) {
    if (name && !lists_encoder(*listing, name)) {
      error = what + "this ffmpeg has no " + name + " encoder";
      return false;
    }
  }

  namespace fs = std::filesystem;
  const fs::path target(path);
  std::error_code ec;
  if (target.filename().empty() || fs::is_directory(target, ec)) {
    error = what + "that is a directory";
    return false;
  }
  if (!open_output_file(r.file, path, *format == RecordFormat::mp4 ? Seeking::needed : Seeking::none, error))
    return false;
  // ffmpeg opens a temporary by its name; a file written through is handed
  // to it as its standard output.
  if (!r.file.through) {
    ::close(r.file.fd);
    r.file.fd = -1;
  }

  r.format = *format;
  r.path = path;
  r.fps = fps;
  r.size = record_frame_size(*format);
  r.audio = std::move(audio);
  if (r.audio.sample_rate <= 0 || r.audio.channels <= 0) r.audio = AudioSource{};
  r.frames = r.sample_remainder = r.samples_written = 0;
  r.video_out = {};
  r.audio_out = {};
  // ffmpeg takes sound in packets of 1024 sample frames: enough frames may
  // wait for one packet and a little more to be made.
  r.frames_ahead = 3 + static_cast<int>((2048 * int64_t{fps} + r.audio.sample_rate - 1) / r.audio.sample_rate);

  int video[2] = {-1, -1}, sound[2] = {-1, -1};
  r.log_fd = move_above_child_fds(::memfd_create("ffmpeg-log", MFD_CLOEXEC));
  bool ok = r.log_fd >= 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, video) == 0;
  if (ok && enc.audio) ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sound) == 0;
  for (int* fd : {&video[0], &video[1], &sound[0], &sound[1]}) *fd = move_above_child_fds(*fd);
  if (!ok) {
    error = what + "cannot make pipes: " + std::strerror(errno);
    for (int* fd : {&video[0], &video[1], &sound[0], &sound[1]}) close_fd(*fd);
    abandon_recording(r);
    return false;
  }
  ::shutdown(video[0], SHUT_RD);
  if (sound[0] >= 0) ::shutdown(sound[0], SHUT_RD);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (r.file.through)
    posix_spawn_file_actions_adddup2(&actions, r.file.fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, r.log_fd, 2);
  posix_spawn_file_actions_adddup2(&actions, video[1], child_video_fd);
  if (sound[1] >= 0) posix_spawn_file_actions_adddup2(&actions, sound[1], child_audio_fd);
  // Nothing else of ours reaches ffmpeg, descriptors inherited from our
  // own parent included.
  posix_spawn_file_actions_addclosefrom_np(&actions, child_audio_fd + 1);
  // A process group of its own: a Ctrl+C meant for the intro does not cut
  // ffmpeg off before we have decided what to do with the file.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  auto args = ffmpeg_arguments(r, ffmpeg);
  auto argv = argv_of(args);
  const int failed = ::posix_spawn(&r.ffmpeg, ffmpeg.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(video[1]);
  close_fd(sound[1]);
  r.video_fd = video[0];
  r.audio_fd = sound[0];
  if (failed) {
    r.ffmpeg = -1;
    error = what + "cannot start " + ffmpeg + ": " + std::strerror(failed);
    abandon_recording(r);
    return false;
  }
  return true;
}

void record_frame(Recording& r, const uint32_t* pixels, int width, int height) {
  if (r.ffmpeg < 0) throw RecordingFailed(write_error(r.path, "the recording is not open"));
  const size_t frame_bytes = static_cast<size_t>(r.size.width) * r.size.height * 3;
  present_4x3(pixels, width, height, append(r.video_out, frame_bytes), r.size.width, r.size.height,
              r.format != RecordFormat::gif);
  ++r.frames;
  size_t samples_per_frame = 0;
  if (r.audio_fd >= 0) {
    // Exactly floor(frames * sample_rate / fps) sample frames so far.
    r.sample_remainder += static_cast<uint64_t>(r.audio.sample_rate);
    const int count = static_cast<int>(r.sample_remainder / static_cast<uint64_t>(r.fps));
    r.sample_remainder %= static_cast<uint64_t>(r.fps);
    r.samples.assign(static_cast<size_t>(count) * r.audio.channels, 0);
    if (r.audio.render && count > 0) r.audio.render(r.samples.data(), count);
    const size_t bytes = r.samples.size() * sizeof(int16_t);
    if (bytes > 0) std::memcpy(append(r.audio_out, bytes), r.samples.data(), bytes);
    r.samples_written += static_cast<uint64_t>(count);
    samples_per_frame = bytes + sizeof(int16_t) * r.audio.channels;
  }
  const auto ahead = static_cast<size_t>(r.frames_ahead);
  if (!pump(r, ahead * frame_bytes, ahead * samples_per_frame)) {
    const std::string line = last_log_line(r.log_fd);
    throw RecordingFailed(write_error(r.path, "ffmpeg stopped" +
                                          (line.empty() ? std::string() : " (" + line + ")")));
  }
}

void record_vga_frame(Recording& r, const Vga& vga, uint64_t refresh) {
  const int width = scan_out_width(vga), height = scan_out_height(vga);
  r.scan_pixels.resize(static_cast<size_t>(width) * height);
  if (vga.mode == vga::mode_13h)
    scan_out_graphics(vga, r.scan_pixels.data());
  else
    scan_out_text(vga, r.scan_pixels.data(), refresh, /*cursor=*/true);
  record_frame(r, r.scan_pixels.data(), width, height);
}

void record_end_screen_hold(Recording& r, const Vga& vga) {
  const int frames = end_screen_hold_seconds * r.fps;
  for (int i = 0; i < frames; ++i) record_vga_frame(r, vga, static_cast<uint64_t>(i));
}

void finish_recording(Recording& r) {
  if (r.ffmpeg < 0) throw RecordingFailed(write_error(r.path, "the recording is not open"));
  const bool all_sent = pump(r, 0, 0);
  close_fd(r.video_fd);
  close_fd(r.audio_fd);
  int status = 0;
  while (::waitpid(r.ffmpeg, &status, 0) < 0 && errno == EINTR) {
  }
  r.ffmpeg = -1;
  std::string problem;
  if (!all_sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string line = last_log_line(r.log_fd);
    problem = "ffmpeg failed" + (line.empty() ? std::string() : " (" + line + ")");
  } else if (!finish_output_file(r.file, problem)) {
    abandon_recording(r);
    throw RecordingFailed(problem);
  }
  if (!problem.empty()) {
    abandon_recording(r);
    throw RecordingFailed(write_error(r.path, problem));
  }
  close_fd(r.log_fd);
}

void abandon_recording(Recording& r) {
  close_fd(r.video_fd);
  close_fd(r.audio_fd);
  if (r.ffmpeg > 0) {
    ::kill(r.ffmpeg, SIGKILL);
    while (::waitpid(r.ffmpeg, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  r.ffmpeg = -1;
  abandon_output_file(r.file);
  r.file = {};
  close_fd(r.log_fd);
}
