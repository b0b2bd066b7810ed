#include "capture/wav_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
// libsndfile writes through these, so that a failed write keeps its own
// reason (a full disk, a broken device) instead of libsndfile's wording.
sf_count_t file_length(void* user) {
  struct stat st {};
  return ::fstat(static_cast<WavWriter*>(user)->file.fd, &st) == 0 ? st.st_size : -1;
}

sf_count_t seek(sf_count_t offset, int whence, void* user) {
  return ::lseek(static_cast<WavWriter*>(user)->file.fd, offset, whence);
}

sf_count_t read_bytes(void* buffer, sf_count_t count, void* user) {
  return ::read(static_cast<WavWriter*>(user)->file.fd, buffer, static_cast<size_t>(count));
}

sf_count_t write_bytes(const void* buffer, sf_count_t count, void* user) {
  auto& wav = *static_cast<WavWriter*>(user);
  const auto* p = static_cast<const char*>(buffer);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(wav.file.fd, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      wav.write_errno = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

sf_count_t tell(void* user) { return ::lseek(static_cast<WavWriter*>(user)->file.fd, 0, SEEK_CUR); }

SF_VIRTUAL_IO file_io = {file_length, seek, read_bytes, write_bytes, tell};

std::string reason(const WavWriter& wav) {
  if (wav.write_errno) return write_error(wav.file.path, wav.write_errno);
  return write_error(wav.file.path, "the WAV file could not be written");
}
}  // namespace

bool open_wav(WavWriter& wav, const std::string& path, int sample_rate, std::string& error) {
  wav.write_errno = 0;
  if (!open_output_file(wav.file, path, Seeking::needed, error)) return false;
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  wav.sound = sf_open_virtual(&file_io, SFM_WRITE, &info, &wav);
  if (!wav.sound) {
    error = reason(wav);
    abandon_output_file(wav.file);
    return false;
  }
  return true;
}

bool write_wav(WavWriter& wav, const int16_t* stereo, int frames, std::string& error) {
  if (sf_writef_short(wav.sound, stereo, frames) != frames || wav.write_errno) {
    error = reason(wav);
    return false;
  }
  return true;
}

bool close_wav(WavWriter& wav, std::string& error) {
  // The header's lengths are written on close.
  const int status = sf_close(wav.sound);
  wav.sound = nullptr;
  if (status != 0 || wav.write_errno) {
    error = reason(wav);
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
