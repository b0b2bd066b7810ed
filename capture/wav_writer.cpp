#include "capture/wav_writer.h"

bool open_wav(WavWriter& wav, const std::string& path, int sample_rate, std::string& error) {
  if (!begin_output_file(wav.file, path, error)) return false;
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  wav.sound = sf_open(wav.file.temporary.c_str(), SFM_WRITE, &info);
  if (!wav.sound) {
    error = "cannot write '" + path + "': " + sf_strerror(nullptr);
    abandon_output_file(wav.file);
    return false;
  }
  return true;
}

bool write_wav(WavWriter& wav, const int16_t* stereo, int frames, std::string& error) {
  if (sf_writef_short(wav.sound, stereo, frames) != frames) {
    error = "cannot write '" + wav.file.path + "': " + sf_strerror(wav.sound);
    return false;
  }
  return true;
}

bool close_wav(WavWriter& wav, std::string& error) {
  const int status = sf_close(wav.sound);
  wav.sound = nullptr;
  if (status != 0) {
    error = "cannot write '" + wav.file.path + "'";
    abandon_output_file(wav.file);
    return false;
  }
  return finish_output_file(wav.file, error);
}

void abandon_wav(WavWriter& wav) {
  if (wav.sound) sf_close(wav.sound);
  wav.sound = nullptr;
  abandon_output_file(wav.file);
}
