#include "app/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "app/library_chatter.h"
#include "app/signals.h"
#include "capture/ansi_screen.h"
#include "capture/png_writer.h"
#include "intro/intro.h"
#include "pc/scanout.h"

namespace {
constexpr uint16_t scripted_key = 0x1C0D;  // Enter

// A file the run writes could not be written: the run ends with the reason.
struct OutputFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "fireintro: %s\n", message.c_str());
  return 1;
}

// --- the run's files --------------------------------------------------------

// The folders a dump made, deepest first: a run that cannot start removes
// them again (only while empty), and leaves nothing behind.
struct MadeFolders {
  std::vector<std::string> paths;
};

void remove_made_folders(MadeFolders& made) {
  for (const std::string& path : made.paths) ::rmdir(path.c_str());
  made.paths.clear();
}

// Creates the dump directory and proves it can take a file.
bool prepare_dump_dir(const std::string& dir, MadeFolders& made, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && fs::symlink_status(p, ec).type() == fs::file_type::not_found;
       p = p.parent_path()) {
    made.paths.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  fs::create_directories(dir, ec);
  if (ec) {
    error = write_error(dir, ec.message());
    return false;
  }
  // A file of a fresh name proves the folder takes the frames.
  std::string probe = dir + "/.fireintro-probe-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) {
    error = write_error(dir, errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

std::vector<uint8_t> widened_dac(const Vga& vga) {
  std::vector<uint8_t> rgb(vga.dac.size());
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = widen_dac(vga.dac[i]);
  return rgb;
}

void dump_frame(const Vga& vga, const std::string& dir, uint64_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(frame));
  const auto palette = widened_dac(vga);
  std::string error;
  if (!write_indexed_png(dir + name, vga.frame_buffer.data(), vga::screen_width, vga::screen_height, palette.data(),
                         error))
    throw OutputFailed(error);
}

void dump_end_screen(const Vga& vga, const std::string& dir) {
  std::string error;
  OutputFile bin;
  if (!open_output_file(bin, dir + "/endscreen.bin", Seeking::none, error) ||
      !write_output(bin, vga.text_buffer.data(), vga.text_buffer.size(), error) || !finish_output_file(bin, error)) {
    abandon_output_file(bin);
    throw OutputFailed(error);
  }
  std::vector<uint32_t> pixels(vga::text_width * vga::text_height);
  scan_out_text(vga, pixels.data(), 0, /*cursor=*/false);
  if (!write_rgb_png(dir + "/endscreen.png", pixels.data(), vga::text_width, vga::text_height, error))
    throw OutputFailed(error);
}

// The whole capture is known only at the end: its bytes go in one piece.
bool write_dro_file(const OfflineAudio& audio, OutputFile& file, std::string& error) {
  const std::vector<uint8_t> bytes = encode_dro(audio.registers, offline_audio_ms(audio));
  if (bytes.empty()) {
    error = write_error(file.path, "more registers than the format can name");
    return false;
  }
  return write_output(file, bytes.data(), bytes.size(), error) && finish_output_file(file, error);
}

// Two outputs on one file would overwrite each other: the names are
// compared as the files they write, links followed. A dump writes its own
// names into its directory.
std::string same_file_error(const Options& o) {
  struct Named {
    const char* option;
    std::string file;
  };
  std::vector<Named> outputs;
  for (const auto& [option, path] : {std::pair{"--wav", &o.wav_path}, std::pair{"--dro", &o.dro_path},
                                     std::pair{"--record", &o.record_path}})
    if (!path->empty()) outputs.push_back({option, resolved_output_path(*path)});
  // A character device (/dev/null) takes any number of writers.
  std::erase_if(outputs, [](const Named& out) {
    std::error_code ec;
    return std::filesystem::is_character_file(out.file, ec);
  });
  for (size_t i = 0; i < outputs.size(); ++i)
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (!outputs[i].file.empty() && outputs[i].file == outputs[j].file)
        return std::string("options ") + outputs[i].option + " and " + outputs[j].option + " name the same file " +
               in_quotes(outputs[i].file);
  if (o.dump_dir.empty()) return {};
  const std::string dump = resolved_output_path(o.dump_dir);
  for (const Named& out : outputs) {
    if (!out.file.empty() && out.file == dump)
      return std::string("option ") + out.option + " names " + in_quotes(out.file) + ", the folder --dump writes into";
    const std::filesystem::path file(out.file);
    const std::string name = file.filename().string();
    // frame-NNNNNN.png: six digits, more from frame 1000000 on.
    const std::string digits =
        name.size() > 10 && name.starts_with("frame-") && name.ends_with(".png") ? name.substr(6, name.size() - 10) : "";
    const bool frame_name = digits.size() >= 6 && digits.find_first_not_of("0123456789") == std::string::npos &&
                            (digits.size() == 6 || digits[0] != '0');
    if (file.parent_path() == dump && (frame_name || name == "endscreen.bin" || name == "endscreen.png"))
      return std::string("option ") + out.option + " names " + in_quotes(out.file) + ", a file --dump writes";
  }
  return {};
}

// --- sound and recording ------------------------------------------------------

// A recording takes sound when its format has a track and a card plays.
bool recording_takes_sound(const Options& options) {
  return !options.record_path.empty() && record_format_for(options.record_path) != RecordFormat::gif;
}

// Offline, a sound card answers only when the run's sound goes somewhere.
bool start_offline_sound(Run& run, std::string& error) {
  const Options& o = run.options;
  if (o.no_sound || (o.wav_path.empty() && o.dro_path.empty() && !recording_takes_sound(o))) return true;
  run.offline_sound = std::make_unique<OfflineAudio>();
  if (!open_offline_audio(*run.offline_sound, o.opl, o.fps, o.volume, !o.dro_path.empty())) {
    error = "unknown FM emulator '" + o.opl + "'";
    return false;
  }
  run.pc.music_player = offline_audio_entry(*run.offline_sound);
  if (!o.wav_path.empty() && !open_wav(run.wav, o.wav_path, opl_native_rate, error)) return false;
  if (!o.dro_path.empty() && !open_output_file(run.dro, o.dro_path, Seeking::none, error)) return false;
  return true;
}

// Live, the audio device plays the card. A recording's music must not
// depend on that device (it may not open, or go away mid-run): a second
// card plays the same song into the recording, rendered in lockstep with
// the frames as offline, and the intro's calls reach both cards.
void start_device_sound(Run& run) {
  const Options& o = run.options;
  if (o.no_sound) return;
  open_sdl_audio(run.device_sound, o.opl, o.volume);
  MusicPlayerEntry device = sdl_audio_entry(run.device_sound);
  if (!recording_takes_sound(o)) {
    run.pc.music_player = device;
    return;
  }
  run.offline_sound = std::make_unique<OfflineAudio>();
  if (!open_offline_audio(*run.offline_sound, o.opl, o.fps, o.volume, /*capture_registers=*/false)) {
    run.offline_sound.reset();
    run.pc.music_player = device;
    return;
  }
  MusicPlayerEntry recorded = offline_audio_entry(*run.offline_sound);
  run.pc.music_player = [device, recorded](int function, const PlayerInputs& inputs) {
    device(function, inputs);
    return recorded(function, inputs);
  };
}

// The sound a recording takes: each frame's samples, rendered before the
// frame goes to the recording, which takes exactly that many; silence
// without a card.
AudioSource recording_sound(Run& run) {
  if (!run.offline_sound) return AudioSource{};
  OfflineAudio& audio = *run.offline_sound;
  return {.render = [&audio](int16_t* stereo, int frames) { take_frame_audio(audio, stereo, frames); },
          .sample_rate = opl_native_rate,
          .channels = 2};
}

bool stop_signal_came() { return stop_signal() != 0; }

// The recording's waits give way to the stop signals, and its crash hook
// (ending the encoder, removing the unfinished file) lives as long as they do.
bool start_recording_of_run(Run& run, std::string& error) {
  if (run.options.record_path.empty()) return true;
  run.recording = std::make_unique<Recording>();
  const RecordingHooks hooks{.interrupted = stop_signal_came,
                             .add_crash_hook = add_crash_hook,
                             .remove_crash_hook = remove_crash_hook};
  if (!start_recording(*run.recording, run.options.record_path, run.options.fps, recording_sound(run), error, hooks)) {
    run.recording.reset();
    return false;
  }
  return true;
}

// Everything unfinished goes: nothing is left under its name or another.
void abandon_outputs(Run& run) {
  if (run.wav.sound) abandon_wav(run.wav);
  abandon_output_file(run.dro);
  if (run.recording) abandon_recording(*run.recording);
}

// --- the frames ---------------------------------------------------------------

void after_frame(Run& run, FrontEnd& front) {
  ++run.frame;
  const Options& o = run.options;
  if (front.frame) front.frame(run);
  if (!o.dump_dir.empty()) dump_frame(run.pc.vga, o.dump_dir, run.frame);
  if (run.offline_sound) {
    OfflineAudio& audio = *run.offline_sound;
    render_frame_audio(audio);
    std::string error;
    if (run.wav.sound && !write_wav(run.wav, audio.buffer.data(), static_cast<int>(audio.buffer.size() / 2), error))
      throw OutputFailed(error);
  }
  if (run.recording) {
    int width = 0, height = 0;
    const uint32_t* shown = front.shown_picture ? front.shown_picture(run, width, height) : nullptr;
    if (shown)
      record_frame(*run.recording, shown, width, height);
    else
      record_vga_frame(*run.recording, run.pc.vga, 0);
  }
  check_stop_signal();
  for (; run.next_key < o.keys.size() && o.keys[run.next_key] == run.frame; ++run.next_key)
    push_key(run.pc.keyboard, scripted_key);
  run.pacer.wait_for_next_frame();
}

// The files of a run that ended: complete, under their names.
void finish_outputs(Run& run, FrontEnd& front) {
  const Options& o = run.options;
  std::string error;
  if (!o.dump_dir.empty()) dump_end_screen(run.pc.vga, o.dump_dir);
  if (run.wav.sound && !close_wav(run.wav, error)) throw OutputFailed(error);
  if (!o.dro_path.empty() && !write_dro_file(*run.offline_sound, run.dro, error)) throw OutputFailed(error);
  if (front.ended) front.ended(run);
  if (run.recording) {
    record_end_screen_hold(*run.recording, run.pc.vga);
    finish_recording(*run.recording);
    run.recording.reset();
  }
}

// --stats: the pace kept, and the sound device's, where there is one.
void print_stats(const Run& run) {
  std::string line = std::to_string(run.pacer.frames) + " frames, ";
  if (run.pacer.period == Pacer::clock::duration::zero())
    line += "unpaced";
  else
    line += std::to_string(run.pacer.late_frames) + " late by more than a frame";
  if (run.device_sound.callbacks.load() > 0)
    line += "; " + std::to_string(run.device_sound.callbacks.load()) + " sound buffers, " +
            std::to_string(run.device_sound.late_callbacks.load()) + " late";
  std::fprintf(stderr, "fireintro: %s\n", line.c_str());
}
}  // namespace

int run_program(const Options& options, FrontEnd& front) {
  // The handlers come first: a signal at any later moment finds them.
  catch_stop_signals();
  std::string error = same_file_error(options);
  if (!error.empty()) {
    std::fprintf(stderr, "fireintro: %s\n", error.c_str());
    return 2;
  }
  auto run = std::make_unique<Run>(options);
  // The dump's folder comes first: the other outputs may go into it.
  MadeFolders made;
  if (!options.dump_dir.empty() && !prepare_dump_dir(options.dump_dir, made, error)) {
    remove_made_folders(made);
    return fail(error);
  }
  LibraryChatter chatter;
  if (front.sound == SoundOutput::offline) {
    if (!start_offline_sound(*run, error)) {
      abandon_outputs(*run);
      remove_made_folders(made);
      return fail(error);
    }
  } else {
    hold_library_chatter(chatter);
    start_device_sound(*run);
    release_library_chatter(chatter, options.verbose);
  }
  // A missing encoder or a bad path stops the run before a display opens.
  if (!start_recording_of_run(*run, error)) {
    abandon_outputs(*run);
    remove_made_folders(made);
    if (stop_signal()) return 128 + stop_signal();
    return fail(error);
  }
  hold_library_chatter(chatter);
  const bool opened = !front.open || front.open(*run, error);
  release_library_chatter(chatter, options.verbose);
  if (!opened) {
    if (front.report_unavailable) fail(error);
    abandon_outputs(*run);
    remove_made_folders(made);
    close_sdl_audio(run->device_sound);
    if (front.close) front.close(*run);
    release_signals();
    return front.unavailable_code;
  }

  run->pc.frame_drawn = [&](Pc&) { after_frame(*run, front); };
  int code = 0;
  bool ended = false;
  std::string failure;      // what stopped the run, said once the display is given back
  std::string closed_note;  // what a recording holds of a run whose window closed
  try {
    code = run_intro(run->pc);
    finish_outputs(*run, front);
    if (front.hold_end_screen) front.hold_end_screen(*run);
    ended = true;
  } catch (const PowerOff&) {
    // The machine switched off: the intro's own exit code. A recording keeps
    // what it holds up to the close, as a complete file.
    code = 0;
    try {
      if (run->recording) {
        finish_recording(*run->recording);
        closed_note = "window closed before the end; " + in_quotes(options.record_path) + " holds the run up to then";
      }
    } catch (const std::runtime_error& unfinished) {
      failure = stop_signal() ? "" : unfinished.what();
      code = stop_signal() ? 128 + stop_signal() : 1;
    }
    abandon_outputs(*run);
  } catch (const Stopped& stop) {
    abandon_outputs(*run);
    code = 128 + stop.signal_number;
  } catch (const std::runtime_error& stopped_by) {  // OutputFailed, RecordingFailed
    abandon_outputs(*run);
    // A wait that gave way to a stop signal ends the run as the signal does.
    if (const int signal_number = stop_signal()) {
      code = 128 + signal_number;
    } else {
      failure = stopped_by.what();
      code = 1;
    }
  }
  close_sdl_audio(run->device_sound);
  if (front.close) front.close(*run);
  release_signals();
  // After the display is given back: a terminal's alternate screen would
  // take these lines with it.
  if (!failure.empty()) fail(failure);
  if (!closed_note.empty()) std::fprintf(stderr, "fireintro: %s\n", closed_note.c_str());
  if (options.stats) print_stats(*run);
  if (ended && options.end_screen == EndScreenOutput::ansi && !print_ansi_screen(run->pc.vga))
    return fail(write_error("-", errno));
  return code;
}
