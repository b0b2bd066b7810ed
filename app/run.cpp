#include "app/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "app/library_chatter.h"
#include "capture/png_writer.h"
#include "host/cpu_dispatch.h"
#include "host/signals.h"
#include "intro/intro.h"
#include "music/music_control.h"
#include "pc/scanout.h"
#include "sound/opl_adplug.h"
#include "terminal_draw/ansi_screen.h"

namespace {
// A file the run writes could not be written: the run ends with the reason.
struct OutputFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "fireintro: %s\n", message.c_str());
  return 1;
}

// --- the run's files --------------------------------------------------------

std::vector<uint8_t> widened_dac(const Vga& vga) {
  std::vector<uint8_t> rgb(vga.dac.size());
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = widen_dac(vga.dac[i]);
  return rgb;
}

// A dump's file, in its hidden folder until the dump is complete.
void dump_frame(Run& run) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(run.frames_drawn));
  const Vga& vga = run.pc.vga;
  const auto palette = widened_dac(vga);
  std::string error;
  OutputFile file;
  if (!open_dump_file(run.dump, name, file, error) ||
      !write_indexed_png(file, vga.frame_buffer.data(), vga::screen_width, vga::screen_height, palette.data(), error))
    throw OutputFailed(error);
}

void dump_end_screen(Run& run) {
  const Vga& vga = run.pc.vga;
  std::string error;
  OutputFile bin;
  if (!open_dump_file(run.dump, "endscreen.bin", bin, error) ||
      !write_output(bin, vga.text_buffer.data(), vga.text_buffer.size(), error) || !finish_output_file(bin, error)) {
    abandon_output_file(bin);
    throw OutputFailed(error);
  }
  std::vector<uint32_t> pixels(vga::text_width * vga::text_height);
  scan_out_text(vga, pixels.data(), 0, /*cursor=*/false);
  OutputFile png;
  if (!open_dump_file(run.dump, "endscreen.png", png, error) ||
      !write_rgb_png(png, pixels.data(), vga::text_width, vga::text_height, error))
    throw OutputFailed(error);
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
                                     std::pair{"--record", &o.record_path}}) {
    // A name that ends in a slash names a folder, for every output alike.
    if (!path->empty() && *path != "-" && path->back() == '/') return write_error(*path, "not a file name");
    if (!path->empty()) outputs.push_back({option, resolved_output_path(*path)});
  }
  // The end screen goes to standard output after the run: a capture there
  // would have it appended.
  if (o.end_screen == EndScreenOutput::ansi) outputs.push_back({"--endscreen ansi", resolved_output_path("-")});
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
    if (file.parent_path() == dump && is_dump_file_name(file.filename().string()))
      return std::string("option ") + out.option + " names " + in_quotes(out.file) + ", a file --dump writes";
  }
  return {};
}

// --- sound and recording ------------------------------------------------------

// A recording takes sound when its format has a track and a card plays.
bool recording_takes_sound(const Options& options) {
  return !options.record_path.empty() && record_format_for(options.record_path) != RecordFormat::gif;
}

// A card for the run's emulator at `sample_rate`, playing the song module;
// null for a name that names no core.
std::unique_ptr<SoundCard> make_run_card(const Options& o, int sample_rate) {
  std::unique_ptr<OplEmulator> emulator = make_adplug_emulator(o.opl, sample_rate);
  if (!emulator) return nullptr;
  return make_sound_card(std::move(emulator), sample_rate, song_module_size, o.volume);
}

// Live, a recording with sound holds a second card beside the device's
// (start_device_sound). A core that runs one chip at a time cannot give
// both: the pair is refused before the run, in one line.
std::string two_cards_error(const Options& o, const FrontEnd& front) {
  if (front.sound != SoundOutput::device || o.no_sound || !recording_takes_sound(o) ||
      !adplug_emulator_runs_alone(o.opl))
    return {};
  return "the " + o.opl + " emulator plays one chip at a time, and --record beside the live sound needs two; "
         "choose another --opl";
}

// Offline, a sound card answers only when the run's sound goes somewhere.
bool start_offline_sound(Run& run, std::string& error) {
  const Options& o = run.options;
  if (o.no_sound || (o.wav_path.empty() && o.dro_path.empty() && !recording_takes_sound(o))) return true;
  std::unique_ptr<SoundCard> card = make_run_card(o, opl_native_rate);
  if (!card) {
    error = "unknown FM emulator '" + o.opl + "'";
    return false;
  }
  run.offline_sound = std::make_unique<OfflineAudio>();
  open_offline_audio(*run.offline_sound, std::move(card), o.fps, !o.dro_path.empty());
  run.pc.music_player = offline_audio_entry(*run.offline_sound);
  if (!o.wav_path.empty() && !open_wav(run.wav, o.wav_path, opl_native_rate, error)) return false;
  if (!o.dro_path.empty() &&
      (!open_output_file(run.dro, o.dro_path, Seeking::none, error) || !open_dro_stream(run.dro_stream, run.dro, error)))
    return false;
  return true;
}

// Live, the audio device plays the card. A recording's music must not
// depend on that device (it may not open, or go away mid-run): a second
// card plays the same song into the recording, rendered in lockstep with
// the frames as offline, and the intro's calls reach both cards.
void start_device_sound(Run& run, const FrontEnd& front) {
  const Options& o = run.options;
  if (o.no_sound) return;
  if (front.open_audio)
    run.device_sound = front.open_audio([&o](int sample_rate) { return make_run_card(o, sample_rate); });
  MusicPlayerEntry device = run.device_sound ? run.device_sound->entry() : no_sound_card;
  std::unique_ptr<SoundCard> card = recording_takes_sound(o) ? make_run_card(o, opl_native_rate) : nullptr;
  if (!card) {
    run.pc.music_player = device;
    return;
  }
  run.offline_sound = std::make_unique<OfflineAudio>();
  open_offline_audio(*run.offline_sound, std::move(card), o.fps, /*capture_registers=*/false);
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
  run.recording->look = run.options.look;
  run.recording->scaling = run.options.scaling;
  if (!start_recording(*run.recording, run.options.record_path, run.options.fps, recording_sound(run), error, hooks)) {
    run.recording.reset();
    return false;
  }
  return true;
}

// Everything unfinished goes: nothing is left under its name or another.
void abandon_outputs(Run& run) {
  abandon_wav(run.wav);
  close_dro_stream(run.dro_stream);
  abandon_output_file(run.dro);
  if (run.recording) abandon_recording(*run.recording);
  abandon_dump(run.dump);
}

// --- the frames ---------------------------------------------------------------

void after_frame(Run& run, FrontEnd& front) {
  ++run.frames_drawn;
  const Options& o = run.options;
  if (front.show_frame) front.show_frame(run);
  if (!o.dump_dir.empty()) dump_frame(run);
  if (run.offline_sound) {
    OfflineAudio& audio = *run.offline_sound;
    render_frame_audio(audio);
    std::string error;
    if (run.wav.sound && !write_wav(run.wav, audio.buffer.data(), static_cast<int>(audio.buffer.size() / 2), error))
      throw OutputFailed(error);
    if (!o.dro_path.empty() && !add_dro_writes(run.dro_stream, audio.registers, error)) throw OutputFailed(error);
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
  run.next_key = press_keys_after_frame(run.pc.keyboard, o.keys, run.next_key, run.frames_drawn);
  run.pacer.wait_for_next_frame();
}

// The files of a run that ended: complete, under their names.
void finish_outputs(Run& run, FrontEnd& front) {
  const Options& o = run.options;
  std::string error;
  if (!o.dump_dir.empty()) dump_end_screen(run);
  if (run.wav.sound && !complete_wav(run.wav, error)) throw OutputFailed(error);
  if (!o.dro_path.empty() &&
      !finish_dro(run.dro_stream, run.offline_sound->registers, offline_audio_ms(*run.offline_sound), run.dro, error))
    throw OutputFailed(error);
  if (front.ended) front.ended(run);
  if (run.recording) {
    record_end_screen_hold(*run.recording, run.pc.vga);
    complete_recording(*run.recording);
  }
}

// The complete files under their names, once the run has ended well: a
// run that fails, up to the end screen's printing, leaves none of them.
// False with `error` when one cannot be named; the rest go then.
bool publish_outputs(Run& run, std::string& error) {
  const Options& o = run.options;
  try {
    if (run.recording) {
      publish_recording(*run.recording);
      run.recording.reset();
    }
  } catch (const RecordingFailed& failed) {
    error = failed.what();
    abandon_outputs(run);
    return false;
  }
  const bool named = (o.wav_path.empty() || finish_output_file(run.wav.file, error)) &&
                     (o.dro_path.empty() || finish_output_file(run.dro, error)) &&
                     (o.dump_dir.empty() || finish_dump(run.dump, error));
  if (!named) abandon_outputs(run);
  return named;
}

// --stats: the pace kept, and the sound device's, where there is one.
void print_stats(const Run& run) {
  std::string line = std::to_string(run.pacer.frames) + " frames, ";
  if (run.pacer.period == Pacer::clock::duration::zero())
    line += "unpaced";
  else
    line += std::to_string(run.pacer.late_frames) + " late by more than a frame";
  if (const AudioDevicePace& pace = run.device_pace; pace.buffers > 0)
    line += "; " + std::to_string(pace.buffers) + " sound buffers, " + std::to_string(pace.late_buffers) + " late";
  std::fprintf(stderr, "fireintro: %s\n", line.c_str());
}

// --- the run ------------------------------------------------------------------

// A run that does not end well leaves nothing: its outputs abandoned (no
// file under their names or another, the dump's hidden folder gone). Armed
// from before the first output is made until all of them are complete.
struct UnfinishedOutputs {
  Run& run;
  bool complete = false;

  explicit UnfinishedOutputs(Run& r) : run(r) {}
  UnfinishedOutputs(const UnfinishedOutputs&) = delete;
  UnfinishedOutputs& operator=(const UnfinishedOutputs&) = delete;
  ~UnfinishedOutputs() {
    if (!complete) abandon_outputs(run);
  }
};

// How the intro ended, for what is said once the display is given back.
struct IntroEnd {
  bool ended = false;       // it ran to its end screen
  std::string failure;      // what stopped it, when an output did
  std::string closed_note;  // what a recording holds of a run whose window closed
};

// The intro from its first frame to the end screen's hold. Returns the
// exit code.
int play_intro(Run& run, FrontEnd& front, UnfinishedOutputs& outputs, IntroEnd& end) {
  run.pc.simd = simd_path_for_run();
  run.pc.frame_drawn = [&](Pc&) { after_frame(run, front); };
  try {
    int code = 0;
    // A front end may drive the intro itself (study mode): false when it
    // left before the end screen.
    const bool end_screen = front.program ? front.program(run) : (code = run_intro(run.pc), true);
    finish_outputs(run, front);
    outputs.complete = true;
    if (front.hold_end_screen) front.hold_end_screen(run);
    end.ended = end_screen;
    return code;
  } catch (const PowerOff&) {
    // The machine switched off: the intro's own exit code. A recording keeps
    // what it holds up to the close, as a complete file.
    try {
      // Closed on the end screen, the outputs are complete already.
      if (run.recording && !outputs.complete) {
        complete_recording(*run.recording);
        outputs.complete = true;
        end.closed_note =
            "window closed before the end; " + in_quotes(run.options.record_path) + " holds the run up to then";
      }
    } catch (const std::runtime_error& unfinished) {
      // A wait that gave way to a stop signal ends the run as the signal does.
      if (const int signal_number = stop_signal()) return 128 + signal_number;
      end.failure = unfinished.what();
      return 1;
    }
    return 0;
  } catch (const Stopped& stop) {
    return 128 + stop.signal_number;
  } catch (const std::runtime_error& stopped_by) {  // OutputFailed, RecordingFailed
    // A wait that gave way to a stop signal ends the run as the signal does.
    if (const int signal_number = stop_signal()) return 128 + signal_number;
    end.failure = stopped_by.what();
    return 1;
  }
}

// Opens what the run writes, in order: the dump's folder first (the other
// outputs may go into it, and then into its hidden folder, to appear with
// it), the sound, the recording. False with `error` when one cannot open.
bool open_outputs(Run& run, FrontEnd& front, LibraryChatter& chatter, std::string& error) {
  const Options& options = run.options;
  if (!options.dump_dir.empty()) {
    std::vector<std::string> others;
    for (const std::string* path : {&options.wav_path, &options.dro_path, &options.record_path})
      if (!path->empty()) others.push_back(resolved_output_path(*path));
    if (!open_dump(run.dump, options.dump_dir, others, error)) return false;
    stand_in_for_folder(run.dump.resolved, run.dump.fd);
  }
  bool opened = true;
  if (front.sound == SoundOutput::offline) {
    opened = start_offline_sound(run, error);
  } else {
    hold_library_chatter(chatter);
    start_device_sound(run, front);
    release_library_chatter(chatter, options.verbose);
  }
  // A missing encoder or a bad path stops the run before a display opens.
  opened = opened && start_recording_of_run(run, error);
  stand_in_for_folder({}, -1);  // every output is open
  return opened;
}
}  // namespace

void pause_device_sound(Run& run, bool paused) {
  if (run.device_sound) run.device_sound->pause(paused);
}

int run_front_end(const Options& options, FrontEnd& front) {
  // The handlers come first: a signal at any later moment finds them.
  if (const std::string failure = catch_stop_signals(); !failure.empty()) return fail(failure);
  for (const std::string& line : unknown_settings()) std::fprintf(stderr, "fireintro: %s\n", line.c_str());
  std::string error = same_file_error(options);
  if (error.empty()) error = two_cards_error(options, front);
  if (!error.empty()) {
    std::fprintf(stderr, "fireintro: %s\n", error.c_str());
    return 2;
  }
  auto run = std::make_unique<Run>(options);
  int code = 0;
  bool opened = false;
  IntroEnd end;
  {
    UnfinishedOutputs outputs(*run);
    LibraryChatter chatter;
    if (!open_outputs(*run, front, chatter, error)) {
      if (const int signal_number = stop_signal()) return 128 + signal_number;
      return fail(error);
    }
    hold_library_chatter(chatter);
    opened = !front.open || front.open(*run, error);
    release_library_chatter(chatter, options.verbose);
    if (opened) {
      code = play_intro(*run, front, outputs, end);
    } else {
      if (front.report_unavailable) fail(error);
      code = front.unavailable_code;
    }
  }  // what is unfinished goes here, before the display is given back
  if (run->device_sound) run->device_pace = run->device_sound->pace();
  run->device_sound.reset();
  if (front.close) front.close(*run);
  if (const std::string failure = release_signals(); !failure.empty())
    std::fprintf(stderr, "fireintro: %s\n", failure.c_str());
  if (!opened) return code;
  // After the display is given back: a terminal's alternate screen would
  // take these lines with it.
  if (!end.failure.empty()) fail(end.failure);
  if (!end.closed_note.empty()) std::fprintf(stderr, "fireintro: %s\n", end.closed_note.c_str());
  if (options.stats) print_stats(*run);
  if (end.ended && options.end_screen == EndScreenOutput::ansi && !print_ansi_screen(run->pc.vga)) {
    const int reason = errno;
    abandon_outputs(*run);
    return fail(write_error("-", reason));
  }
  if (!end.failure.empty() || code != 0) {
    abandon_outputs(*run);
    return code;
  }
  if (!publish_outputs(*run, error)) return fail(error);
  return code;
}
