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
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "pc/scanout.h"

extern char** environ;

namespace {
// GIF keeps frame delays in hundredths of a second and players stretch
// anything under two to a tenth, so a GIF runs at 50 frames a second at most.
constexpr int gif_max_fps = 50;

// A GIF's frames go to ffmpeg as its pal8 frames: one byte a pixel, then 256
// palette entries of 0xAARRGGBB in the machine's byte order. Every entry is
// opaque: a GIF frame shows the one before through a transparent entry.
constexpr int gif_colours = 256;
constexpr size_t pal8_palette_bytes = gif_colours * sizeof(uint32_t);
constexpr uint32_t opaque = 0xFF000000;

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

// Bytes made but not yet taken by ffmpeg: whole chunks (a frame's picture,
// its sound), oldest first. ffmpeg reads its two inputs in turns and may
// want a little more sound before it takes the next frame, so chunks wait
// here for it. A picture that repeats the one before is the same chunk again;
// chunks sent are kept for reuse, which spares clearing a new one each frame.
using Chunk = std::shared_ptr<std::vector<uint8_t>>;
struct Outbox {
  std::deque<Chunk> chunks;
  size_t sent = 0;     // bytes of the first chunk sent already
  size_t waiting = 0;  // bytes of all the chunks not yet sent
  std::vector<Chunk> spare;
};
constexpr size_t spare_chunks = 4;

// A chunk of `size` bytes to fill.
Chunk new_chunk(Outbox& box, size_t size) {
  Chunk chunk;
  if (box.spare.empty()) {
    chunk = std::make_shared<std::vector<uint8_t>>();
  } else {
    chunk = std::move(box.spare.back());
    box.spare.pop_back();
  }
  chunk->resize(size);
  return chunk;
}

void queue_chunk(Outbox& box, Chunk chunk) {
  box.waiting += chunk->size();
  box.chunks.push_back(std::move(chunk));
}

// Sends what each outbox holds as far as the pipes take it, waiting while
// more than the limits wait. False when ffmpeg has gone.
bool pump(int video_fd, int audio_fd, Outbox& video, Outbox& audio, size_t video_limit, size_t audio_limit) {
  Outbox* boxes[2] = {&video, &audio};
  const int fds[2] = {video_fd, audio_fd};
  for (;;) {
    for (int i = 0; i < 2; ++i) {
      Outbox& box = *boxes[i];
      while (fds[i] >= 0 && box.waiting > 0) {
        const std::vector<uint8_t>& chunk = *box.chunks.front();
        const ssize_t n =
            ::send(fds[i], chunk.data() + box.sent, chunk.size() - box.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        box.sent += static_cast<size_t>(n);
        box.waiting -= static_cast<size_t>(n);
        if (box.sent == chunk.size()) {
          if (box.chunks.front().use_count() == 1 && box.spare.size() < spare_chunks)
            box.spare.push_back(std::move(box.chunks.front()));
          box.chunks.pop_front();
          box.sent = 0;
        }
      }
    }
    if (video.waiting <= video_limit && audio.waiting <= audio_limit) return true;
    pollfd waits[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0 && boxes[i]->waiting > 0) waits[count++] = {fds[i], POLLOUT, 0};
    if (::poll(waits, count, -1) < 0 && errno != EINTR) return false;
  }
}

std::vector<std::string> ffmpeg_arguments(const Recording& r, const std::string& ffmpeg) {
  const Encoders enc = encoders_for(r.format);
  std::vector<std::string> a = {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  // The inputs say what they hold; probing as little as possible keeps
  // ffmpeg from wanting much of one pipe before it turns to the other.
  const std::vector<std::string> no_probing = {"-probesize", "32", "-analyzeduration", "0"};
  const std::string size = std::to_string(r.size.width) + "x" + std::to_string(r.size.height);
  a.insert(a.end(), no_probing.begin(), no_probing.end());
  const char* pixels = r.format == RecordFormat::gif ? "pal8" : "rgb24";
  a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", pixels, "-video_size", size, "-framerate",
                     std::to_string(r.fps), "-thread_queue_size", "8", "-i",
                     "pipe:" + std::to_string(child_video_fd)});
  if (enc.audio) {
    a.insert(a.end(), no_probing.begin(), no_probing.end());
    a.insert(a.end(), {"-f", "s16le", "-ar", std::to_string(r.audio.sample_rate), "-ac",
                       std::to_string(r.audio.channels), "-thread_queue_size", "512", "-i",
                       "pipe:" + std::to_string(child_audio_fd), "-map", "0:v", "-map", "1:a"});
  }
  // The encoders take YUV: the conversion is the one ffmpeg makes on its own
  // (its default bicubic scaler), spread over its threads in bands of rows,
  // which gives the same bytes as one thread and keeps it off the encoder's way.
  const std::string to_yuv = "scale=flags=bicubic:threads=0,format=yuv420p";
  switch (r.format) {
    case RecordFormat::mp4:
      a.insert(a.end(), {"-vf", to_yuv, "-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-pix_fmt", "yuv420p", "-c:a",
                         "aac", "-b:a", "192k", "-movflags", "+faststart"});
      break;
    case RecordFormat::webm:
      a.insert(a.end(), {"-vf", to_yuv, "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-crf",
                         "20", "-b:v", "0", "-pix_fmt", "yuv420p", "-c:a", "libopus", "-b:a", "128k", "-ar",
                         "48000"});
      break;
    case RecordFormat::gif:
      // The frames come with their palettes: each frame's colours are the
      // picture's own (nearest scaling), at most 256, kept exactly.
      if (r.fps > gif_max_fps) a.insert(a.end(), {"-vf", "fps=" + std::to_string(gif_max_fps)});
      a.insert(a.end(), {"-c:v", "gif", "-loop", "0"});
      break;
  }
  // "file:" keeps ffmpeg from reading the name as a protocol or an option.
  // A file written through is ffmpeg's standard output.
  a.insert(a.end(), {"-f", enc.muxer, r.file.through ? "pipe:1" : "file:" + r.file.temporary});
  return a;
}
}  // namespace

FrameSize record_frame_size(RecordFormat format) {
  // The GIF is kept small, its text cells losing only the ninth dot.
  return format == RecordFormat::gif ? FrameSize{640, 480} : presentation_size;
}


// The frames between the run and the encoder thread, as pictures at their
// own size (a quarter or less of the scaled frame's bytes) with their sound.
struct RecordingQueue {
  struct Frame {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    std::vector<int16_t> samples;
  };
  std::mutex lock;
  std::condition_variable frame_queued;  // or closing, or stopping
  std::condition_variable room_made;     // or failed
  std::deque<Frame> frames;
  std::vector<Frame> spare;  // frames sent, their buffers kept for the next
  size_t bytes = 0;          // picture bytes waiting in `frames`
  bool closing = false;      // no more frames: send what is left, then end
  bool stopping = false;     // the recording is abandoned: end at once
  bool failed = false;       // the thread has ended early
  std::string failure;       // why, when it was not ffmpeg going away
  std::thread encoder;
};

namespace {
// The palette of a GIF's frames. A colour keeps its entry while frames use
// it, so that the frames of one VGA palette share one GIF palette.
struct GifPalette {
  std::array<uint32_t, gif_colours> colours{};  // 0xRRGGBB
  std::array<bool, gif_colours> taken{};        // holds a colour some frame used
};

// The distinct colours of a frame, in an open-addressed table.
struct ColourTable {
  static constexpr size_t size = 1024;  // a power of two, four times the colours kept
  static constexpr uint32_t empty = 0xFFFFFFFF;
  std::array<uint32_t, size> colour;
  std::array<uint8_t, size> index;
  std::vector<uint32_t> distinct;

  void clear() {
    colour.fill(empty);
    distinct.clear();
  }
  // The colour's number among the distinct ones; -1 when a 257th.
  int find_or_add(uint32_t c) {
    size_t at = (c * 2654435761u) >> 22;
    while (colour[at] != empty && colour[at] != c) at = (at + 1) & (size - 1);
    if (colour[at] == c) return index[at];
    if (distinct.size() == gif_colours) return -1;
    colour[at] = c;
    index[at] = static_cast<uint8_t>(distinct.size());
    distinct.push_back(c);
    return index[at];
  }
};

// Gives each of `count` pixels its palette entry in `indices`. The frame's
// colours keep the entries they had; a colour new to the palette takes an
// entry never used yet, or else one no pixel of this frame uses. A picture
// of more than 256 colours (never one the VGA shows) loses low bits of each
// channel until it fits.
void index_colours(GifPalette& palette, ColourTable& table, const uint32_t* pixels, size_t count,
                   uint8_t* indices) {
  for (uint32_t mask = 0xFFFFFF;; mask = (mask << 1) & 0xFEFEFE) {
    table.clear();
    bool fits = true;
    for (size_t i = 0; i < count && fits; ++i) {
      const int k = table.find_or_add(pixels[i] & mask);
      fits = k >= 0;
      indices[i] = static_cast<uint8_t>(k);
    }
    if (fits) break;
  }
  std::array<bool, gif_colours> in_use{};
  std::array<int, gif_colours> entry_of{};  // for each distinct colour
  std::vector<size_t> new_colours;
  for (size_t k = 0; k < table.distinct.size(); ++k) {
    int entry = -1;
    for (int e = 0; e < gif_colours && entry < 0; ++e)
      if (palette.taken[e] && palette.colours[e] == table.distinct[k]) entry = e;
    if (entry < 0) {
      new_colours.push_back(k);
    } else {
      entry_of[k] = entry;
      in_use[entry] = true;
    }
  }
  int untaken = 0, unused = 0;
  for (const size_t k : new_colours) {
    while (untaken < gif_colours && (palette.taken[untaken] || in_use[untaken])) ++untaken;
    while (in_use[unused]) ++unused;
    const int entry = untaken < gif_colours ? untaken : unused;
    palette.colours[entry] = table.distinct[k];
    palette.taken[entry] = true;
    in_use[entry] = true;
    entry_of[k] = entry;
  }
  for (size_t i = 0; i < count; ++i) indices[i] = static_cast<uint8_t>(entry_of[indices[i]]);
}

// The nearest-neighbour 4:3 presentation of present_4x3, on palette
// entries, followed by the palette: one pal8 frame.
void present_gif_frame(const GifPalette& palette, const uint8_t* indices, int width, int height, uint8_t* out,
                       int out_width, int out_height) {
  const int fx = whole_factor(out_width, width), fy = whole_factor(out_height, height);
  const std::vector<ScaleTap> columns = scale_taps(out_width, width * fx, fx, /*smooth=*/false);
  const std::vector<ScaleTap> rows = scale_taps(out_height, height * fy, fy, /*smooth=*/false);
  const size_t row_bytes = static_cast<size_t>(out_width);
  int previous = -1;
  for (const ScaleTap& row : rows) {
    if (row.a == previous) {
      std::memcpy(out, out - row_bytes, row_bytes);
    } else {
      const uint8_t* source = indices + static_cast<size_t>(row.a) * width;
      for (size_t x = 0; x < row_bytes; ++x) out[x] = source[columns[x].a];
    }
    previous = row.a;
    out += row_bytes;
  }
  std::array<uint32_t, gif_colours> entries;
  for (int e = 0; e < gif_colours; ++e) entries[e] = opaque | palette.colours[e];
  std::memcpy(out, entries.data(), pal8_palette_bytes);
}

// The bytes of one frame on ffmpeg's video pipe.
size_t video_frame_bytes(const Recording& r) {
  const size_t pixels = static_cast<size_t>(r.size.width) * r.size.height;
  return r.format == RecordFormat::gif ? pixels + pal8_palette_bytes : pixels * 3;
}

// Pictures the queue holds before the run waits: about a second of the fire
// at 70 frames a second, a few hundred milliseconds of text mode. At least
// one frame always fits.
constexpr size_t queue_byte_limit = size_t{64} << 20;
constexpr size_t spare_frames = 8;

// Frames that may wait in the outboxes: ffmpeg takes sound in packets of
// 1024 sample frames, so enough frames may wait for one packet and a little
// more to be made.
size_t frames_ahead(const Recording& r) {
  return 3 + static_cast<size_t>((2048 * int64_t{r.fps} + r.audio.sample_rate - 1) / r.audio.sample_rate);
}

bool same_picture(const RecordingQueue::Frame& a, const RecordingQueue::Frame& b) {
  return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(uint32_t)) == 0;
}

// The encoder thread: scales each queued picture into the video outbox, adds
// its sound, and sends both as ffmpeg takes them. Ends when the queue is
// closed and empty, when the recording is abandoned, or when ffmpeg stops
// taking bytes.
void feed_encoder(Recording& r) {
  RecordingQueue& q = *r.queue;
  const size_t frame_bytes = video_frame_bytes(r);
  const size_t ahead = frames_ahead(r);
  Outbox video, audio;
  GifPalette palette;
  ColourTable table;
  std::vector<uint8_t> indices;
  RecordingQueue::Frame last;  // the picture of the last frame sent
  Chunk last_video;            // and its bytes
  bool sent = true;
  try {
    for (;;) {
      RecordingQueue::Frame frame;
      {
        std::unique_lock<std::mutex> hold(q.lock);
        q.frame_queued.wait(hold, [&q] { return q.stopping || q.closing || !q.frames.empty(); });
        if (q.stopping || q.frames.empty()) break;
        frame = std::move(q.frames.front());
        q.frames.pop_front();
      }
      if (!last_video || !same_picture(frame, last)) {
        last_video = new_chunk(video, frame_bytes);
        if (r.format == RecordFormat::gif) {
          indices.resize(frame.pixels.size());
          index_colours(palette, table, frame.pixels.data(), frame.pixels.size(), indices.data());
          present_gif_frame(palette, indices.data(), frame.width, frame.height, last_video->data(), r.size.width,
                            r.size.height);
        } else {
          present_4x3(frame.pixels.data(), frame.width, frame.height, last_video->data(), r.size.width,
                      r.size.height, /*smooth=*/true);
        }
      }
      queue_chunk(video, last_video);
      const size_t sound_bytes = frame.samples.size() * sizeof(int16_t);
      if (sound_bytes > 0) {
        Chunk sound = new_chunk(audio, sound_bytes);
        std::memcpy(sound->data(), frame.samples.data(), sound_bytes);
        queue_chunk(audio, std::move(sound));
      }
      std::swap(frame, last);
      {
        std::lock_guard<std::mutex> hold(q.lock);
        q.bytes -= last.pixels.size() * sizeof(uint32_t);
        if (!frame.pixels.empty() && q.spare.size() < spare_frames) q.spare.push_back(std::move(frame));
      }
      q.room_made.notify_one();
      const size_t samples_per_frame = r.audio_fd >= 0 ? sound_bytes + sizeof(int16_t) * r.audio.channels : 0;
      sent = pump(r.video_fd, r.audio_fd, video, audio, ahead * frame_bytes, ahead * samples_per_frame);
      if (!sent) break;
    }
    bool finishing = false;
    {
      std::lock_guard<std::mutex> hold(q.lock);
      finishing = sent && !q.stopping;
    }
    if (finishing) sent = pump(r.video_fd, r.audio_fd, video, audio, 0, 0);
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> hold(q.lock);
    q.failure = e.what();
    sent = false;
  }
  std::lock_guard<std::mutex> hold(q.lock);
  q.failed = !sent;
  q.room_made.notify_all();
}

// The thread takes none of the signals that end a run: they reach the
// thread running the frames, as without a recording. False when no thread
// can be made.
bool start_encoder_thread(Recording& r) {
  r.queue = std::make_unique<RecordingQueue>();
  sigset_t ending, previous;
  sigemptyset(&ending);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) sigaddset(&ending, s);
  ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
  bool started = true;
  try {
    r.queue->encoder = std::thread(feed_encoder, std::ref(r));
  } catch (const std::system_error&) {
    r.queue.reset();
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

// Ends the encoder thread: after the last frame when `finish`, at once when
// not (the sockets are shut, so that a send waiting on ffmpeg gives up).
// True when everything queued reached ffmpeg; `failure` says why not, when
// it was not ffmpeg going away.
bool stop_encoder_thread(Recording& r, bool finish, std::string& failure) {
  if (!r.queue) return false;
  RecordingQueue& q = *r.queue;
  {
    std::lock_guard<std::mutex> hold(q.lock);
    (finish ? q.closing : q.stopping) = true;
  }
  q.frame_queued.notify_all();
  if (!finish) {
    for (int fd : {r.video_fd, r.audio_fd})
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  if (q.encoder.joinable()) q.encoder.join();
  const bool all_sent = !q.failed;
  failure = q.failure;
  r.queue.reset();
  return all_sent;
}

// ffmpeg's last word, with the name it knows the file by (the hidden
// temporary one) put back to the name the user gave.
std::string encoder_reason(const Recording& r) {
  std::string line = last_log_line(r.log_fd);
  const std::string& hidden = r.file.temporary;
  for (size_t at; !hidden.empty() && (at = line.find(hidden)) != std::string::npos;) line.replace(at, hidden.size(), r.path);
  return line;
}

[[noreturn]] void throw_encoder_failure(Recording& r, const std::string& failure) {
  std::string why = failure;
  if (why.empty()) {
    const std::string line = encoder_reason(r);
    why = "ffmpeg stopped" + (line.empty() ? std::string() : " (" + line + ")");
  }
  throw RecordingFailed(write_error(r.path, why));
}
}  // namespace

Recording::Recording() = default;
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
  // An MP4's index goes in front once the rest is written: only a file of
  // its own can take that, not a device or standard output.
  struct stat st {};
  if (*format == RecordFormat::mp4 && r.file.through && (::fstat(r.file.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    error = write_error(path, "an MP4 needs a file of its own (its index is written last); try .webm or .gif");
    abandon_output_file(r.file);
    return false;
  }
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
  if (!start_encoder_thread(r)) {
    error = what + "cannot start a thread to feed ffmpeg";
    abandon_recording(r);
    return false;
  }
  return true;
}

void record_frame(Recording& r, const uint32_t* pixels, int width, int height) {
  if (r.ffmpeg < 0 || !r.queue) throw RecordingFailed(write_error(r.path, "the recording is not open"));
  RecordingQueue& q = *r.queue;
  const size_t picture_bytes = static_cast<size_t>(width) * height * sizeof(uint32_t);
  RecordingQueue::Frame frame;
  {
    std::unique_lock<std::mutex> hold(q.lock);
    q.room_made.wait(hold, [&] { return q.failed || q.frames.empty() || q.bytes + picture_bytes <= queue_byte_limit; });
    if (q.failed) {
      const std::string failure = q.failure;
      hold.unlock();
      throw_encoder_failure(r, failure);
    }
    if (!q.spare.empty()) {
      frame = std::move(q.spare.back());
      q.spare.pop_back();
    }
  }
  frame.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
  frame.width = width;
  frame.height = height;
  frame.samples.clear();
  ++r.frames;
  if (r.audio_fd >= 0) {
    // Exactly floor(frames * sample_rate / fps) sample frames so far.
    r.sample_remainder += static_cast<uint64_t>(r.audio.sample_rate);
    const int count = static_cast<int>(r.sample_remainder / static_cast<uint64_t>(r.fps));
    r.sample_remainder %= static_cast<uint64_t>(r.fps);
    frame.samples.assign(static_cast<size_t>(count) * r.audio.channels, 0);
    if (r.audio.render && count > 0) r.audio.render(frame.samples.data(), count);
    r.samples_written += static_cast<uint64_t>(count);
  }
  {
    std::lock_guard<std::mutex> hold(q.lock);
    q.bytes += picture_bytes;
    q.frames.push_back(std::move(frame));
  }
  q.frame_queued.notify_one();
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
  if (r.ffmpeg < 0 || !r.queue) throw RecordingFailed(write_error(r.path, "the recording is not open"));
  std::string failure;
  const bool all_sent = stop_encoder_thread(r, /*finish=*/true, failure);
  close_fd(r.video_fd);
  close_fd(r.audio_fd);
  int status = 0;
  while (::waitpid(r.ffmpeg, &status, 0) < 0 && errno == EINTR) {
  }
  r.ffmpeg = -1;
  std::string problem;
  if (!all_sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string line = encoder_reason(r);
    problem = "ffmpeg failed" + (line.empty() ? std::string() : " (" + line + ")");
    if (!failure.empty()) problem = failure;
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
  std::string ignored;
  stop_encoder_thread(r, /*finish=*/false, ignored);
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
