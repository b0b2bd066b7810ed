#include "headless/headless.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "capture/ansi_screen.h"
#include "capture/dro_writer.h"
#include "intro/intro.h"
#include "sound/offline_audio.h"
#include "capture/output_file.h"
#include "app/pacer.h"
#include "pc/pc.h"
#include "capture/png_writer.h"
#include "capture/recorder.h"
#include "pc/scanout.h"
#include "app/stop_signals.h"
#include "capture/wav_writer.h"

namespace {
struct DumpFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Creates the dump directory and proves it can take a file.
bool prepare_dump_dir(const std::string& dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create dump directory '" + dir + "': " + ec.message();
    return false;
  }
  const std::string probe = dir + "/.fireintro-probe";
  {
    std::ofstream out(probe);
    if (!out) {
      error = "cannot write to dump directory '" + dir + "'";
      return false;
    }
  }
  std::filesystem::remove(probe, ec);
  return true;
}

std::vector<uint8_t> widened_dac(const Vga& vga) {
  std::vector<uint8_t> rgb(vga.dac.size());
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = widen_dac(vga.dac[i]);
  return rgb;
}

void write_frame(const Vga& vga, const std::string& dir, uint64_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(frame));
  const auto palette = widened_dac(vga);
  if (!write_indexed_png(dir + name, vga.frame_buffer.data(), vga::screen_width, vga::screen_height, palette.data()))
    throw DumpFailed("cannot write " + dir + name);
}

bool write_dro_file(const OfflineAudio& audio, OutputFile& file, std::string& error) {
  const std::vector<uint8_t> bytes = encode_dro(audio.registers, offline_audio_ms(audio));
  std::ofstream out(file.temporary, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (bytes.empty() || !out.flush()) {
    error = "cannot write '" + file.path + "'";
    abandon_output_file(file);
    return false;
  }
  out.close();
  return finish_output_file(file, error);
}

void write_end_screen(const Vga& vga, const std::string& dir) {
  std::ofstream bin(dir + "/endscreen.bin", std::ios::binary);
  bin.write(reinterpret_cast<const char*>(vga.text_buffer.data()), vga.text_buffer.size());
  if (!bin.flush()) throw DumpFailed("cannot write " + dir + "/endscreen.bin");
  std::vector<uint32_t> pixels(vga::text_width * vga::text_height);
  scan_out_text(vga, pixels.data(), 0, /*cursor=*/false);
  if (!write_rgb_png(dir + "/endscreen.png", pixels.data(), vga::text_width, vga::text_height))
    throw DumpFailed("cannot write " + dir + "/endscreen.png");
}
}  // namespace

int run_headless(const Options& options) {
  auto fail = [](const std::string& message) {
    std::fprintf(stderr, "fireintro: %s\n", message.c_str());
    return 1;
  };
  std::string error;
  const bool dumping = !options.dump_dir.empty();
  if (dumping && !prepare_dump_dir(options.dump_dir, error)) return fail(error);

  // A sound card answers only when the run's sound goes somewhere.
  auto audio = std::make_unique<OfflineAudio>();
  const bool records_sound = !options.record_path.empty() && record_format_for(options.record_path) != RecordFormat::gif;
  const bool sound = !options.no_sound && (!options.wav_path.empty() || !options.dro_path.empty() || records_sound);
  WavWriter wav;
  OutputFile dro;
  // An unfinished output leaves nothing behind, under its name or another.
  auto abandon_outputs = [&] {
    if (wav.sound) abandon_wav(wav);
    abandon_output_file(dro);
  };
  if (sound && !open_offline_audio(*audio, options.opl, options.fps, options.volume, !options.dro_path.empty()))
    return fail("unknown FM emulator '" + options.opl + "'");
  if (!options.wav_path.empty() && !open_wav(wav, options.wav_path, opl_native_rate, error)) return fail(error);
  if (!options.dro_path.empty() && !begin_output_file(dro, options.dro_path, error)) {
    abandon_outputs();
    return fail(error);
  }
  // Unpaced, the video still plays at the nominal rate: frames and sound go
  // to it in lockstep, however fast they are made.
  std::unique_ptr<Recording> recording;
  if (!options.record_path.empty()) {
    recording = std::make_unique<Recording>();
    // Each frame's samples are rendered before the frame goes to the
    // recording, which takes exactly that many.
    AudioSource source;
    if (sound)
      source = AudioSource{.render = [&audio](int16_t* stereo, int frames) { take_frame_audio(*audio, stereo, frames); },
                           .sample_rate = opl_native_rate,
                           .channels = 2};
    if (!start_recording(*recording, options.record_path, options.fps, source, error)) {
      abandon_outputs();
      return fail(error);
    }
  }

  catch_stop_signals();
  auto pc = std::make_unique<Pc>();
  if (sound) pc->music_player = offline_audio_entry(*audio);
  Pacer pacer(options.paced ? options.fps : 0);
  uint64_t frame = 0;
  size_t next_key = 0;
  pc->frame_drawn = [&](Pc& machine) {
    ++frame;
    if (dumping) write_frame(machine.vga, options.dump_dir, frame);
    if (sound) {
      render_frame_audio(*audio);
      if (wav.sound && !write_wav(wav, audio->buffer.data(), static_cast<int>(audio->buffer.size() / 2), error))
        throw DumpFailed(error);
    }
    if (recording) record_vga_frame(*recording, machine.vga, 0);
    check_stop_signal();
    for (; next_key < options.keys.size() && options.keys[next_key] == frame; ++next_key)
      push_key(machine.keyboard, 0x1C0D);  // Enter
    pacer.wait_for_next_frame();
  };

  try {
    const int code = run_intro(*pc);
    if (dumping) write_end_screen(pc->vga, options.dump_dir);
    if (wav.sound && !close_wav(wav, error)) throw DumpFailed(error);
    if (!options.dro_path.empty() && !write_dro_file(*audio, dro, error)) throw DumpFailed(error);
    if (recording) {
      record_end_screen_hold(*recording, pc->vga);
      finish_recording(*recording);
    }
    if (options.end_screen == EndScreenOutput::ansi) print_ansi_screen(pc->vga);
    return code;
  } catch (const std::runtime_error& failure) {  // DumpFailed, RecordingFailed
    abandon_outputs();
    return fail(failure.what());
  } catch (const Stopped& stop) {
    abandon_outputs();
    if (recording) abandon_recording(*recording);
    return 128 + stop.signal_number;
  }
}
