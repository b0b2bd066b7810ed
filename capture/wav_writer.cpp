/*
 * Streams 16-bit stereo sound through libsndfile, whose reads, writes and seeks come back here as
 * callbacks on the descriptor in wav.file. open_wav comes first; write_wav then appends and counts
 * bytes, switching to RF64 before the count would pass data_limit. close_wav ends a good file,
 * abandon_wav an unfinished one. A failed write leaves its errno in write_errno, from which the
 * error text is made.
 */
#include "capture/wav_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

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

// Loops because a write may take only part of the bytes or be interrupted by a signal. On failure
// the short count goes back to libsndfile; a write of 0 bytes sets no errno, so it is reported as
// a full disk.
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

namespace {
constexpr int bytes_per_frame = 4;  // two 16-bit channels
constexpr int frames_per_copy = 1 << 16;

// libsndfile keeps the address of `wav` for its callbacks, so the struct must not move while the
// sound is open.
SNDFILE* open_sound(WavWriter& wav, int format) {
  SF_INFO info{};
  info.samplerate = wav.sample_rate;
  info.channels = 2;
  info.format = format | SF_FORMAT_PCM_16;
  return sf_open_virtual(&file_io, SFM_WRITE, &info, &wav);
}

// Moves the sound written so far into an RF64 file beside the WAV, which
// the rest then goes into.
bool become_rf64(WavWriter& wav, std::string& error) {
  if (wav.file.through) {
    error = write_error(wav.file.path, "a WAV holds at most 4 GiB, and one written straight through cannot become "
                                       "RF64; name a file instead");
    return false;
  }
  // Taken before sf_close, which writes the header and may move the offset. An offset of 1044 with
  // 1000 sound bytes puts the first sample at 44.
  const off_t end = ::lseek(wav.file.fd, 0, SEEK_CUR);
  const off_t data_start = end - static_cast<off_t>(wav.data_bytes);
  sf_close(wav.sound);  // its header is not kept
  wav.sound = nullptr;
  OutputFile wav_file = wav.file;
  OutputFile fresh;
  if (end < 0 || !open_temporary_beside(wav_file, fresh, error)) {
    if (end < 0) error = write_error(wav.file.path, errno);
    wav.file = wav_file;
    return false;
  }
  // The callbacks find their descriptor through wav.file, so the old sound had to be closed before
  // this swap.
  wav.file = fresh;
  wav.sound = open_sound(wav, SF_FORMAT_RF64);
  bool copied = wav.sound != nullptr;
  std::vector<int16_t> samples(static_cast<size_t>(frames_per_copy) * 2);
  for (uint64_t done = 0; copied && done < wav.data_bytes;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(wav.data_bytes - done, samples.size() * 2));
    const ssize_t got = ::pread(wav_file.fd, samples.data(), want, data_start + static_cast<off_t>(done));
    // An early end or a torn frame means the sound cannot be moved whole; having no errno, it
    // becomes EIO.
    if (got <= 0 || got % bytes_per_frame != 0) {
      wav.write_errno = got < 0 ? errno : EIO;
      copied = false;
      break;
    }
    const sf_count_t frames = got / bytes_per_frame;
    copied = sf_writef_short(wav.sound, samples.data(), frames) == frames && !wav.write_errno;
    done += static_cast<uint64_t>(got);
  }
  // The WAV goes even when the copy failed; wav.file then holds the unfinished RF64 file for
  // abandon_wav to drop.
  abandon_output_file(wav_file);
  if (!copied) {
    error = reason(wav);
    return false;
  }
  wav.rf64 = true;
  return true;
}
}  // namespace

bool open_wav(WavWriter& wav, const std::string& path, int sample_rate, std::string& error) {
  wav.write_errno = 0;
  wav.sample_rate = sample_rate;
  wav.data_bytes = 0;
  wav.rf64 = false;
  if (!open_output_file(wav.file, path, Seeking::needed, error)) return false;
  wav.sound = open_sound(wav, SF_FORMAT_WAV);
  if (!wav.sound) {
    error = reason(wav);
    abandon_output_file(wav.file);
    return false;
  }
  return true;
}

bool write_wav(WavWriter& wav, const int16_t* stereo, int frames, std::string& error) {
  const uint64_t bytes = static_cast<uint64_t>(frames) * bytes_per_frame;
  // Tested before the write, so a block goes whole into one file. At the default limit of
  // 4294967256, with 4294967000 bytes written, 64 frames (256 bytes) still fit and 65 bring on
  // RF64.
  if (!wav.rf64 && wav.data_bytes + bytes > wav.data_limit && !become_rf64(wav, error)) return false;
  if (sf_writef_short(wav.sound, stereo, frames) != frames || wav.write_errno) {
    error = reason(wav);
    return false;
  }
  wav.data_bytes += bytes;
  return true;
}

bool complete_wav(WavWriter& wav, std::string& error) {
  // The header's lengths are written on close.
  const int status = sf_close(wav.sound);
  wav.sound = nullptr;
  if (status != 0 || wav.write_errno) {
    error = reason(wav);
    abandon_output_file(wav.file);
    return false;
  }
  return true;
}

bool close_wav(WavWriter& wav, std::string& error) {
  return complete_wav(wav, error) && finish_output_file(wav.file, error);
}

void abandon_wav(WavWriter& wav) {
  // The sound is null after a failed move to RF64. Closing still writes through the descriptor, so
  // it comes before the file is dropped.
  if (wav.sound) sf_close(wav.sound);
  wav.sound = nullptr;
  abandon_output_file(wav.file);
}
