// A WAV's lengths are 32-bit: one that would pass 4 GiB becomes RF64, with
// every sample kept, and one that stays under the limit is the plain WAV.
// The limit is brought down to a few kilobytes here, so that crossing it
// takes no gigabytes; libsndfile's reader is the judge of the result.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/wav_writer.h"
#include "tests/support/temp_dir.h"

namespace {
constexpr int rate = 49716;

// A stereo signal no two frames of which are alike for a while.
std::vector<int16_t> signal(int frames) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    samples[2 * i] = static_cast<int16_t>(i * 7 - 20000);
    samples[2 * i + 1] = static_cast<int16_t>(-i * 13 + 11);
  }
  return samples;
}

struct ReadBack {
  int major_format = 0;
  sf_count_t frames = 0;
  std::vector<int16_t> samples;
};

ReadBack read_back(const std::string& path) {
  ReadBack back;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return back;
  back.major_format = info.format & SF_FORMAT_TYPEMASK;
  back.frames = info.frames;
  back.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_short(file, back.samples.data(), info.frames);
  sf_close(file);
  return back;
}

std::string first_bytes(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  return bytes.substr(0, static_cast<size_t>(in.gcount()));
}
}  // namespace

TEST(WavWriter, PastItsLimitAWavBecomesRf64WithEverySample) {
  constexpr uint64_t limit = 4000;  // bytes of sound: 1000 frames
  struct Case {
    const char* what;
    int frames;
    int major_format;
    const char* magic;
  };
  const Case cases[] = {
      {"well under the limit", 600, SF_FORMAT_WAV, "RIFF"},
      {"exactly at the limit", 1000, SF_FORMAT_WAV, "RIFF"},
      {"one frame past it", 1001, SF_FORMAT_RF64, "RF64"},
      {"three times past it", 3000, SF_FORMAT_RF64, "RF64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = (dir / "out.wav").string();
    const std::vector<int16_t> samples = signal(c.frames);
    WavWriter wav;
    wav.data_limit = limit;
    std::string error;
    ASSERT_TRUE(open_wav(wav, path, rate, error)) << error;
    // In blocks of a size that does not divide the limit.
    for (int at = 0; at < c.frames; at += 350)
      ASSERT_TRUE(write_wav(wav, samples.data() + 2 * at, std::min(350, c.frames - at), error)) << error;
    ASSERT_TRUE(close_wav(wav, error)) << error;
    EXPECT_EQ(dir.files(), std::vector<std::string>{"out.wav"}) << "no temporary left";
    EXPECT_EQ(first_bytes(path, 4), c.magic);
    const ReadBack back = read_back(path);
    EXPECT_EQ(back.major_format, c.major_format);
    EXPECT_EQ(back.frames, c.frames);
    EXPECT_TRUE(back.samples == samples) << "every sample, in order";
  }
}

TEST(WavWriter, UnderTheLimitTheFileIsTheWavLibsndfileWrites) {
  // The file as libsndfile itself writes it, by name, is the reference.
  TempDir dir;
  const std::vector<int16_t> samples = signal(5000);
  const std::string ours = (dir / "ours.wav").string(), reference = (dir / "reference.wav").string();
  WavWriter wav;
  std::string error;
  ASSERT_TRUE(open_wav(wav, ours, rate, error)) << error;
  ASSERT_TRUE(write_wav(wav, samples.data(), 5000, error)) << error;
  ASSERT_TRUE(close_wav(wav, error)) << error;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(reference.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_writef_short(file, samples.data(), 5000);
  sf_close(file);
  EXPECT_EQ(first_bytes(ours, 1 << 20), first_bytes(reference, 1 << 20));
}
