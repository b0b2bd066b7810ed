#include "capture/recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "capture/ffmpeg_args.h"
#include "capture/gif_palette.h"
#include "host/descriptor.h"
#include "look/paint.h"
#include "pc/scanout.h"
#include "sound/tick_clock.h"

namespace {
using Clock = std::chrono::steady_clock;

// How long `ffmpeg -encoders` may take to list them (it takes a fraction
// of a second).
constexpr std::chrono::seconds listing_limit{15};
// How long ffmpeg may take to end by itself once it has closed its pipes.
constexpr std::chrono::seconds exit_grace{2};
// An open-files limit under which ffmpeg may run out of descriptors.
constexpr long long few_open_files = 64;
// Checks between a finishing ffmpeg's signs of work.
constexpr std::chrono::milliseconds finish_slice{50};
#ifdef _WIN32
constexpr const char* ffmpeg_not_found = "the ffmpeg program (ffmpeg.exe) was found neither beside fireintro.exe nor on PATH";
#else
constexpr const char* ffmpeg_not_found = "the ffmpeg program was not found on PATH (apt-get install ffmpeg installs it)";
#endif

// --- the steps of a start -----------------------------------------------------

bool check_encoders(const std::string& ffmpeg, RecordFormat format, Interrupted interrupted, std::string& error) {
  std::string failure;
  const auto listing = output_of({ffmpeg, "-hide_banner", "-encoders"}, listing_limit, interrupted, failure);
  if (!listing) {
    error = "'" + ffmpeg + " -encoders' failed: " + failure;
    return false;
  }
  const Encoders enc = encoders_for(format);
  for (const char* name : {enc.video, enc.audio}) {
    if (name && !lists_encoder(*listing, name)) {
      error = std::string("this ffmpeg has no ") + name + " encoder";
      return false;
    }
  }
  return true;
}

void crash_cleanup(void* context) {
  kill_child_at_once(static_cast<RecordingCrashCleanup*>(context)->encoder.load());
}

// The crash hook covers ffmpeg once it runs. The unfinished file has no
// name: it goes with the last descriptor of it.
void hold_crash_hook(Recording& r) {
  if (!r.hooks.add_crash_hook || r.crash_slot >= 0) return;
  r.crash_slot = r.hooks.add_crash_hook(crash_cleanup, &r.crash);
}

void release_crash_hook(Recording& r) {
  r.crash.encoder = 0;
  if (r.crash_slot >= 0 && r.hooks.remove_crash_hook) r.hooks.remove_crash_hook(r.crash_slot);
  r.crash_slot = -1;
}

bool open_output(Recording& r, std::string& error) {
  if (!open_output_file(r.file, r.path, r.format == RecordFormat::mp4 ? Seeking::needed : Seeking::none, error))
    return false;
  // An MP4's index goes in front once the rest is written: only a file of
  // its own can take that, not a device or standard output.
  if (r.format == RecordFormat::mp4 && r.file.through && !is_disk_file(r.file.fd)) {
    error = write_error(r.path, "an MP4 needs a file of its own (its index is written last); try .webm or .gif");
    return false;
  }
  // From above the numbers ffmpeg gets.
  std::string reason;
  if (!output_for_child(r.file, ffmpeg_audio_fd, r.output, reason)) {
    error = write_error(r.path, "cannot hand it to ffmpeg: " + reason);
    return false;
  }
  hold_crash_hook(r);
  return true;
}

// ffmpeg's error output, and a stream pipe for each of its inputs; all
// above the numbers ffmpeg gets, so that handing them over never overwrites
// one with another.
bool open_pipes(Recording& r, std::string& error) {
  const bool with_sound = encoders_for(r.format).audio != nullptr;
  r.log_fd = open_scratch_file();
  std::string reason;
  if (!lift_descriptor(r.log_fd, ffmpeg_audio_fd)) {
    reason = descriptor_reason(errno);
  } else if (open_stream_pipe(r.video_pipe, ffmpeg_audio_fd, reason) &&
             (!with_sound || open_stream_pipe(r.sound_pipe, ffmpeg_audio_fd, reason))) {
    return true;
  }
  error = "cannot make pipes for ffmpeg: " + reason;
  close_stream_pipe(r.video_pipe);
  close_stream_pipe(r.sound_pipe);
  return false;
}

bool start_ffmpeg(Recording& r, const std::string& ffmpeg, std::string& error) {
  const Encoders enc = encoders_for(r.format);
  const FfmpegJob job{.format = r.format,
                      .size = r.size,
                      .fps = r.fps,
                      .sample_rate = r.audio.sample_rate,
                      .channels = r.audio.channels,
                      .output = r.output.name,
                      .video_input = r.video_pipe.name,
                      .audio_input = r.sound_pipe.name};
  std::vector<ChildFd> fds = {{0, -1}, {1, r.output.fd}, {2, r.log_fd}};
  // The pipes by descriptor where they have no name.
  if (r.video_pipe.child_fd >= 0) fds.push_back({ffmpeg_video_fd, r.video_pipe.child_fd});
  if (enc.audio && r.sound_pipe.child_fd >= 0) fds.push_back({ffmpeg_audio_fd, r.sound_pipe.child_fd});
  const int failed = spawn_child(r.ffmpeg, ffmpeg_arguments(ffmpeg, job), fds);
  r.crash.encoder = crash_word_of(r.ffmpeg);
  close_and_forget(r.video_pipe.child_fd);
  close_and_forget(r.sound_pipe.child_fd);
  if (failed) {
    error = "cannot start " + ffmpeg + ": " + descriptor_reason(failed);
    return false;
  }
  return true;
}

// The bytes of one frame on ffmpeg's video pipe.
size_t video_frame_bytes(const Recording& r) {
  return r.format == RecordFormat::gif ? pal8_frame_bytes(r.size.width, r.size.height)
                                       : static_cast<size_t>(r.size.width) * r.size.height * 3;
}

// Frames that may wait in the outboxes: ffmpeg takes sound in packets of
// 1024 sample frames, so enough frames may wait for one packet and a little
// more to be made.
size_t frames_ahead(const Recording& r) {
  return 3 + static_cast<size_t>((2048 * int64_t{r.fps} + r.audio.sample_rate - 1) / r.audio.sample_rate);
}

bool start_queue(Recording& r, std::string& error) {
  FrameQueueSetup setup;
  setup.video = &r.video_pipe;
  setup.audio = r.sound_pipe.open() ? &r.sound_pipe : nullptr;
  setup.frame_bytes = video_frame_bytes(r);
  setup.frames_ahead = frames_ahead(r);
  setup.sample_frame_bytes = sizeof(int16_t) * static_cast<size_t>(r.audio.channels);
  setup.stall_limit = encoder_stall_limit;
  setup.taking_limit = encoder_taking_limit;
  setup.encoder_work = [ffmpeg = r.ffmpeg] { return child_cpu_ticks(ffmpeg); };
  const FrameSize size = r.size;
  if (r.format == RecordFormat::gif && (r.look != Look::plain || r.scaling == Scaling::integer)) {
    // The look, or black around the picture, drawn as shown, then given a
    // palette of its own.
    struct Quantised {
      LookPainter painter;
      GifQuantiser quantiser;
      std::vector<uint8_t> rgb;
    };
    auto q = std::make_shared<Quantised>();
    q->painter.look = r.look;
    q->painter.scaling = r.scaling;
    q->rgb.resize(static_cast<size_t>(size.width) * size.height * 3);
    setup.picture_bytes = [q, size](const QueuedFrame& f, uint8_t* out) {
      paint_look_rgb(q->painter, f.pixels.data(), f.width, f.height, q->rgb.data(), size.width, size.height);
      make_quantised_pal8_frame(q->quantiser, f.pixels.data(), f.width, f.height, q->rgb.data(), out, size.width,
                                size.height);
    };
  } else if (r.format == RecordFormat::gif) {
    auto palette = std::make_shared<GifPalette>();
    setup.picture_bytes = [palette, size](const QueuedFrame& f, uint8_t* out) {
      make_pal8_frame(*palette, f.pixels.data(), f.width, f.height, out, size.width, size.height);
    };
  } else {
    // The queue's one thread makes every picture: the painter is its own.
    auto painter = std::make_shared<LookPainter>();
    painter->look = r.look;
    painter->scaling = r.scaling;
    setup.picture_bytes = [painter, size](const QueuedFrame& f, uint8_t* out) {
      paint_look_rgb(*painter, f.pixels.data(), f.width, f.height, out, size.width, size.height);
    };
  }
  r.queue = start_frame_queue(std::move(setup), error);
  return r.queue != nullptr;
}

// --- why ffmpeg failed ------------------------------------------------------------

// The last non-empty line ffmpeg wrote to its error output, read from the
// last child_output_limit bytes of it at most.
std::string last_log_line(int log_fd) {
  const long long size = file_size(log_fd);
  if (size < 0) return {};
  long long at = std::max<long long>(0, size - static_cast<long long>(child_output_limit));
  std::string text;
  char buffer[4096];
  long long n;
  while (text.size() < child_output_limit && (n = read_at(log_fd, buffer, sizeof buffer, at)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const size_t newline = text.find_last_of('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// ffmpeg's last word, with the name it knows the file by (its own
// descriptor) put back to the name the user gave, every byte a terminal
// could take for a control escaped.
std::string encoder_log(const Recording& r) {
  std::string line = last_log_line(r.log_fd);
  const std::string own = r.output.name.empty() ? std::string("pipe:1") : r.output.name;
  std::string named;
  for (size_t at = 0; at < line.size();) {
    const size_t found = line.find(own, at);
    if (found == std::string::npos) {
      named += escaped(std::string_view(line).substr(at));
      break;
    }
    size_t start = found;
    if (found >= 5 && line.compare(found - 5, 5, "file:") == 0) start -= 5;
    named += escaped(std::string_view(line).substr(at, start - at)) + in_quotes(r.path);
    at = found + own.size();
  }
  return named;
}

// Ends ffmpeg, after `grace` for it to end by itself.
void end_ffmpeg(Recording& r, std::chrono::milliseconds grace) {
  if (r.ffmpeg.pid > 0 && grace.count() > 0) {
    const auto deadline = Clock::now() + grace;
    while (!child_has_ended(r.ffmpeg) && Clock::now() < deadline &&
           !(r.hooks.interrupted && r.hooks.interrupted()))
      std::this_thread::sleep_for(finish_slice);
  }
  r.crash.encoder = 0;
  end_child(r.ffmpeg);
}

// Why ffmpeg ended early or failed to finish, in a few words: what it said,
// else how it ended.
std::string ffmpeg_reason(const Recording& r) {
  const std::string said = encoder_log(r);
  const std::string ended = r.ffmpeg.ended_by_us ? "" : child_end_reason(r.ffmpeg);
  // A write past the file-size limit, or into a pipe with no reader, kills
  // it before it can say anything; the write's error is the reason.
  if (said.empty() && (ended == std::strerror(EFBIG) || ended == std::strerror(EPIPE))) return ended;
  std::string reason = "ffmpeg stopped";
  if (!said.empty())
    reason += " (" + said + ")";
  else if (!ended.empty())
    reason += " (" + ended + ")";
  // With no reason given, a low open-files limit is the likely one: ffmpeg
  // opens many files of its own.
  const long long files = open_files_limit();
  if (said.empty() && files >= 0 && files < few_open_files)
    reason += "; " + open_files_limit_note() + ", which may be too few for it";
  return reason;
}

// Why the queue stopped: ffmpeg stuck, gone, or a failure of our own.
std::string queue_reason(Recording& r) {
  switch (queue_failure(*r.queue)) {
    case QueueFailure::encoder_stuck: {
      end_ffmpeg(r, std::chrono::milliseconds(0));
      // What it said before it stopped taking frames is the reason.
      const std::string said = encoder_log(r);
      if (!said.empty()) return "ffmpeg stopped (" + said + ")";
      return "ffmpeg took nothing for " + std::to_string(encoder_stall_limit.count()) + " seconds; it seems stuck";
    }
    case QueueFailure::encoder_busy_taking_nothing: {
      end_ffmpeg(r, std::chrono::milliseconds(0));
      const std::string said = encoder_log(r);
      if (!said.empty()) return "ffmpeg stopped (" + said + ")";
      return "ffmpeg worked but took nothing for " + std::to_string(encoder_taking_limit.count()) +
             " seconds; it seems stuck";
    }
    case QueueFailure::encoder_gone:
      end_ffmpeg(r, exit_grace);
      return ffmpeg_reason(r);
    case QueueFailure::other:
    case QueueFailure::none: break;
  }
  return queue_failure_text(*r.queue);
}

[[noreturn]] void fail_recording(Recording& r, const std::string& reason) {
  const std::string message = write_error(r.path, reason);
  abandon_recording(r);
  throw RecordingFailed(message);
}

[[noreturn]] void interrupt_recording(Recording& r) {
  const std::string message = write_error(r.path, "interrupted");
  abandon_recording(r);
  throw RecordingInterrupted(message);
}

// Waits for ffmpeg to end after its last input. It is given up when it does
// nothing (no CPU time, no bytes written) for the stall limit, and when it
// has not ended within the bound for the run's size, working or not.
void wait_for_ffmpeg(Recording& r) {
  long long cpu = -2;
  long long size = -1;
  const auto started = Clock::now();
  const auto bound = finish_bound(r.frames);
  auto last_sign = started;
  while (!child_has_ended(r.ffmpeg)) {
    if (r.hooks.interrupted && r.hooks.interrupted()) interrupt_recording(r);
    const long long now_size = file_size(r.file.fd);
    const long long now_cpu = child_cpu_ticks(r.ffmpeg);
    if (now_cpu != cpu || now_size != size) {
      cpu = now_cpu;
      size = now_size;
      last_sign = Clock::now();
    } else if (Clock::now() - last_sign >= encoder_stall_limit) {
      end_ffmpeg(r, std::chrono::milliseconds(0));
      fail_recording(r, "ffmpeg did nothing for " + std::to_string(encoder_stall_limit.count()) +
                            " seconds while finishing the file; it seems stuck");
    }
    if (Clock::now() - started >= bound) {
      end_ffmpeg(r, std::chrono::milliseconds(0));
      fail_recording(r, "ffmpeg did not finish the file within " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                            " seconds of its last frame; it was ended");
    }
    std::this_thread::sleep_for(finish_slice);
  }
  r.crash.encoder = 0;
  reap_child(r.ffmpeg);
}

// Whether ffmpeg left anything in the file: one that ends well without
// writing a byte has failed all the same.
bool wrote_nothing(const Recording& r) {
  return !r.file.through && is_disk_file(r.file.fd) && file_size(r.file.fd) == 0;
}
}  // namespace

std::chrono::milliseconds finish_bound(uint64_t frames) {
  return std::chrono::milliseconds(finish_base_bound) + finish_bound_per_frame * static_cast<int64_t>(frames);
}

FrameSize record_frame_size(RecordFormat format) {
  // The GIF is kept small, its text cells losing only the ninth dot.
  return format == RecordFormat::gif ? FrameSize{640, 480} : presentation_size;
}

Recording::Recording() = default;
Recording::~Recording() { abandon_recording(*this); }

bool start_recording(Recording& r, const std::string& path, int fps, AudioSource audio, std::string& error,
                     RecordingHooks hooks) {
  const auto format = record_format_for(path);
  if (!format) {
    error = write_error(path, record_name_problem(path));
    return false;
  }
  r.format = *format;
  r.path = path;
  r.fps = fps;
  r.size = record_frame_size(*format);
  r.audio = std::move(audio);
  if (r.audio.sample_rate <= 0 || r.audio.channels <= 0) r.audio = AudioSource{};
  r.frames = r.samples_written = 0;
  r.hooks = hooks;

  const std::string ffmpeg = find_on_path("ffmpeg");
  std::string reason;
  const bool started = !ffmpeg.empty() && check_encoders(ffmpeg, *format, hooks.interrupted, reason) &&
                       open_output(r, error) && open_pipes(r, reason) && start_ffmpeg(r, ffmpeg, reason) &&
                       start_queue(r, reason);
  if (started) return true;
  if (ffmpeg.empty()) reason = ffmpeg_not_found;
  if (!reason.empty()) error = write_error(path, reason);
  abandon_recording(r);
  return false;
}

void record_frame(Recording& r, const uint32_t* pixels, int width, int height) {
  if (!r.queue) throw RecordingFailed(write_error(r.path, "the recording is not open"));
  QueuedFrame frame = spare_frame(*r.queue);
  frame.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
  frame.width = width;
  frame.height = height;
  frame.samples.clear();
  ++r.frames;
  if (r.sound_pipe.open()) {
    const int count = static_cast<int>(samples_by_frame(r.frames, r.audio.sample_rate, r.fps) - r.samples_written);
    frame.samples.assign(static_cast<size_t>(count) * r.audio.channels, 0);
    if (r.audio.render && count > 0) r.audio.render(frame.samples.data(), count);
    r.samples_written += static_cast<uint64_t>(count);
  }
  switch (queue_frame(*r.queue, std::move(frame), r.hooks.interrupted)) {
    case QueueWait::done: return;
    case QueueWait::interrupted: interrupt_recording(r);
    case QueueWait::failed: fail_recording(r, queue_reason(r));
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

void complete_recording(Recording& r) {
  if (!r.queue) throw RecordingFailed(write_error(r.path, "the recording is not open"));
  switch (drain_frame_queue(*r.queue, r.hooks.interrupted)) {
    case QueueWait::done: break;
    case QueueWait::interrupted: interrupt_recording(r);
    case QueueWait::failed: fail_recording(r, queue_reason(r));
  }
  r.queue.reset();
  close_stream_pipe(r.video_pipe);
  close_stream_pipe(r.sound_pipe);
  wait_for_ffmpeg(r);
  const std::string ended = child_end_reason(r.ffmpeg);
  if (!ended.empty()) fail_recording(r, ffmpeg_reason(r));
  if (wrote_nothing(r)) {
    const std::string said = encoder_log(r);
    fail_recording(r, "ffmpeg ended without writing anything" + (said.empty() ? std::string() : " (" + said + ")"));
  }
  release_crash_hook(r);
  close_and_forget(r.log_fd);
}

void publish_recording(Recording& r) {
  std::string problem;
  if (!finish_output_file(r.file, problem)) {
    abandon_recording(r);
    throw RecordingFailed(problem);
  }
}

void finish_recording(Recording& r) {
  complete_recording(r);
  publish_recording(r);
}

void abandon_recording(Recording& r) {
  r.queue.reset();
  close_stream_pipe(r.video_pipe);
  close_stream_pipe(r.sound_pipe);
  r.crash.encoder = 0;
  end_child(r.ffmpeg);
  abandon_output_file(r.file);
  r.file = {};
  r.output = {};
  release_crash_hook(r);
  close_and_forget(r.log_fd);
}
