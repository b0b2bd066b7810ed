// Recording runs and screenshots: the files are read back with ffprobe and
// decoded with ffmpeg, and their pictures held against the frame buffer
// presented as designed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "intro/intro.h"
#include "capture/recorder.h"
#include "pc/scanout.h"
#include "capture/screenshot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// One value of ffprobe's flat output, e.g. "streams.stream.0.codec_name".
std::string probe(const fs::path& file, const std::string& key) {
  const Ran ran = run_program({"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of",
                               "flat", file.string()});
  const std::string prefix = key + "=";
  size_t at = ran.output.find("\n" + prefix);
  if (ran.output.rfind(prefix, 0) == 0) at = 0;
  else if (at != std::string::npos) ++at;
  if (at == std::string::npos) return {};
  std::string value = ran.output.substr(at + prefix.size(), ran.output.find('\n', at) - at - prefix.size());
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// Frame `index` of a video decoded to rgb24.
std::vector<uint8_t> decoded_frame(const fs::path& file, int index) {
  const Ran ran = run_program({"ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                               "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1", "-f", "rawvideo",
                               "-pix_fmt", "rgb24", "pipe:1"});
  return {ran.output.begin(), ran.output.end()};
}

double mean_absolute_error(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

std::vector<uint8_t> presented(const std::vector<uint32_t>& pixels, int width, int height, FrameSize size,
                               bool smooth) {
  std::vector<uint8_t> rgb(static_cast<size_t>(size.width) * size.height * 3);
  present_4x3(pixels.data(), width, height, rgb.data(), size.width, size.height, smooth);
  return rgb;
}

// What the VGA shows after fire frame `frame` of a run whose keys come after
// frames `keys`, as the headless front end drives it; frame 0 of the end
// screen when `frame` is past the run.
std::vector<uint32_t> picture_after(uint64_t frame, std::vector<uint64_t> keys, int& width, int& height) {
  auto pc = std::make_unique<Pc>();
  std::vector<uint32_t> pixels;
  uint64_t shown = 0;
  pc->frame_drawn = [&](Pc& machine) {
    ++shown;
    if (shown == frame) {
      width = scan_out_width(machine.vga);
      height = scan_out_height(machine.vga);
      pixels.resize(static_cast<size_t>(width) * height);
      scan_out_graphics(machine.vga, pixels.data());
    }
    for (uint64_t k : keys)
      if (k == shown) push_key(machine.keyboard, 0x1C0D);
  };
  run_intro(*pc);
  if (pixels.empty()) {
    width = vga::text_width;
    height = vga::text_height;
    pixels.resize(static_cast<size_t>(width) * height);
    scan_out_text(pc->vga, pixels.data(), 0, true);
  }
  return pixels;
}
}  // namespace

TEST(Present4x3, EachModeFillsTheFrameAndKeepsItsPixelsSharp) {
  struct Case {
    int width, height;
    FrameSize size;
  };
  const std::vector<Case> cases = {
      {320, 200, {1440, 1080}}, {720, 400, {1440, 1080}}, {320, 200, {640, 480}}, {720, 400, {640, 480}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.size.width));
    // A checkerboard of single pixels, the hardest picture to keep sharp.
    std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) pixels[y * c.width + x] = ((x + y) % 2) ? 0xFFFFFF : 0x000000;
    const auto nearest = presented(pixels, c.width, c.height, c.size, false);
    const auto smooth = presented(pixels, c.width, c.height, c.size, true);
    // Nearest: every output pixel is the source pixel under its centre.
    for (int y = 0; y < c.size.height; y += 7)
      for (int x = 0; x < c.size.width; x += 5) {
        const int fx = std::max(1, c.size.width / c.width), fy = std::max(1, c.size.height / c.height);
        const int mx = static_cast<int>(int64_t{x} * c.width * fx / c.size.width) / fx;
        const int my = static_cast<int>(int64_t{y} * c.height * fy / c.size.height) / fy;
        const uint8_t want = pixels[my * c.width + mx] ? 255 : 0;
        ASSERT_EQ(nearest[(y * c.size.width + x) * 3], want) << x << "," << y;
      }
    // Smooth: the whole-factor step keeps most pixels pure; only the seams
    // of the last step are blended.
    size_t pure = 0;
    for (size_t i = 0; i < smooth.size(); i += 3) pure += smooth[i] == 0 || smooth[i] == 255;
    if (c.size.width >= 2 * c.width || c.size.height >= 2 * c.height) {
      EXPECT_GT(static_cast<double>(pure) / (smooth.size() / 3), 0.5);
    }
  }
  // A picture of one colour stays that colour, both ways.
  const std::vector<uint32_t> flat(320 * 200, 0x336699);
  for (bool smooth : {false, true}) {
    const auto out = presented(flat, 320, 200, {1440, 1080}, smooth);
    for (size_t i = 0; i < out.size(); i += 3) {
      ASSERT_EQ(out[i], 0x33);
      ASSERT_EQ(out[i + 1], 0x66);
      ASSERT_EQ(out[i + 2], 0x99);
    }
  }
}

TEST(Recorder, GifFramesDecodeBackToThePresentedPicturesExactly) {
  TempDir dir;
  const fs::path file = dir.path / "pattern.gif";
  Recording r;
  std::string error;
  ASSERT_TRUE(start_recording(r, file.string(), 50, AudioSource{}, error)) << error;
  // 240 colours a frame, as many as a GIF frame's palette takes.
  std::vector<uint32_t> colours;
  for (uint32_t k = 0; k < 240; ++k) colours.push_back(((k * 37) % 256) << 16 | ((k * 11) % 256) << 8 | k);
  std::vector<std::vector<uint32_t>> pictures;
  for (int f = 0; f < 6; ++f) {
    std::vector<uint32_t> p(320 * 200);
    for (int i = 0; i < 64000; ++i) p[i] = colours[(i % 320 / 3 + i / 320 / 2 + f * 13) % colours.size()];
    pictures.push_back(p);
    record_frame(r, p.data(), 320, 200);
  }
  EXPECT_FALSE(fs::exists(file)) << "nothing under the asked-for name before the end";
  finish_recording(r);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(dir.files(), std::vector<std::string>{"pattern.gif"}) << "no temporary file left";
  EXPECT_EQ(probe(file, "streams.stream.0.codec_name"), "gif");
  EXPECT_EQ(probe(file, "streams.stream.0.width"), "640");
  EXPECT_EQ(probe(file, "streams.stream.0.height"), "480");
  EXPECT_EQ(probe(file, "streams.stream.0.nb_read_frames"), "6");
  for (int f : {0, 3, 5}) {
    const auto got = decoded_frame(file, f);
    const auto want = presented(pictures[f], 320, 200, {640, 480}, false);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(mean_absolute_error(got, want), 0.0) << "frame " << f;
  }
}

TEST(Recorder, SoundGoesInLockstepWithTheFrames) {
  struct Case {
    int sample_rate, channels, fps, frames;
  };
  const std::vector<Case> cases = {{48000, 2, 70, 12}, {44100, 1, 70, 9}, {49716, 2, 60, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sample_rate) + " Hz at " + std::to_string(c.fps) + " fps");
    TempDir dir;
    std::vector<int> asked;  // sample frames asked for, frame by frame
    AudioSource source;
    source.sample_rate = c.sample_rate;
    source.channels = c.channels;
    source.render = [&asked, &c](int16_t* samples, int frames) {
      asked.push_back(frames);
      for (int i = 0; i < frames * c.channels; ++i) samples[i] = static_cast<int16_t>((i % 64) < 32 ? 8000 : -8000);
    };
    Recording r;
    std::string error;
    ASSERT_TRUE(start_recording(r, (dir.path / "sound.mp4").string(), c.fps, source, error)) << error;
    const std::vector<uint32_t> black(320 * 200, 0);
    int64_t total = 0;
    for (int f = 1; f <= c.frames; ++f) {
      record_frame(r, black.data(), 320, 200);
      ASSERT_EQ(asked.size(), static_cast<size_t>(f));
      total += asked.back();
      EXPECT_EQ(total, int64_t{f} * c.sample_rate / c.fps) << "after frame " << f;
    }
    finish_recording(r);
    EXPECT_EQ(probe(dir.path / "sound.mp4", "streams.stream.1.codec_name"), "aac");
    EXPECT_EQ(probe(dir.path / "sound.mp4", "streams.stream.1.channels"), std::to_string(c.channels));
  }
}

namespace {
// The loudest sample of each 1/fps stretch of a file's sound track.
std::vector<int> peaks_per_frame(const fs::path& file, int fps) {
  const Ran pcm = run_program({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-ac", "1", "-ar", "48000",
                               "-f", "s16le", "pipe:1"});
  const size_t per_frame = 48000 / static_cast<size_t>(fps);
  std::vector<int> peaks;
  for (size_t start = 0; start + 2 * per_frame <= pcm.output.size(); start += 2 * per_frame) {
    int peak = 0;
    for (size_t i = start; i < start + 2 * per_frame; i += 2) {
      int16_t s;
      std::memcpy(&s, pcm.output.data() + i, 2);
      peak = std::max(peak, std::abs(int{s}));
    }
    peaks.push_back(peak);
  }
  return peaks;
}
}  // namespace

TEST(RecordOption, Mp4HoldsTheRunThenThreeSecondsOfEndScreenWithSound) {
  TempDir dir;
  const fs::path file = dir.path / "run.mp4";
  const Ran ran = run_program({binary(), "--headless", "--keys", "10,12", "--record", file.string()}, Output::with_errors);
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ran.output, "");
  const int frames = 12 + 3 * 70;
  EXPECT_EQ(probe(file, "streams.stream.0.codec_name"), "h264");
  EXPECT_EQ(probe(file, "streams.stream.0.width"), "1440");
  EXPECT_EQ(probe(file, "streams.stream.0.height"), "1080");
  EXPECT_EQ(probe(file, "streams.stream.0.r_frame_rate"), "70/1");
  EXPECT_EQ(probe(file, "streams.stream.0.nb_read_frames"), std::to_string(frames));
  EXPECT_EQ(probe(file, "streams.stream.1.codec_name"), "aac");
  EXPECT_NEAR(std::stod(probe(file, "format.duration")), frames / 70.0, 0.03);
  EXPECT_NEAR(std::stod(probe(file, "streams.stream.1.duration")), frames / 70.0, 0.03);

  // Frame 8 is fire frame 8; the last is the end screen.
  int width = 0, height = 0;
  const auto fire = picture_after(8, {10, 12}, width, height);
  EXPECT_LT(mean_absolute_error(decoded_frame(file, 7), presented(fire, width, height, {1440, 1080}, true)), 3.0);
  const auto end = picture_after(1000, {10, 12}, width, height);
  EXPECT_LT(mean_absolute_error(decoded_frame(file, frames - 32), presented(end, width, height, {1440, 1080}, true)),
            3.0);

  // The song plays from the first frame; music_stop silences the card
  // before the end screen, so the hold is quiet.
  const std::vector<int> peaks = peaks_per_frame(file, 70);
  ASSERT_GE(peaks.size(), static_cast<size_t>(frames) - 1);
  EXPECT_GT(*std::max_element(peaks.begin(), peaks.begin() + 12), 1000);
  EXPECT_LT(*std::max_element(peaks.end() - 70, peaks.end()), 300);
}

TEST(RecordOption, WithoutASoundCardTheSoundTrackIsSilence) {
  TempDir dir;
  const fs::path file = dir.path / "quiet.mp4";
  const Ran ran = run_program({binary(), "--headless", "--no-sound", "--keys", "10,12", "--record", file.string()}, Output::with_errors);
  ASSERT_EQ(ran.status, 0) << ran.output;
  const std::vector<int> peaks = peaks_per_frame(file, 70);
  ASSERT_GT(peaks.size(), 200u);
  EXPECT_LE(*std::max_element(peaks.begin(), peaks.end()), 1);
}

TEST(RecordOption, WebmAndGifHoldTheirStreams) {
  struct Case {
    const char* name;
    std::string video, audio;
    int frames;
    const char* rate;
  };
  // At 35 frames a second: 5 frames of the run, 105 of the end screen.
  const std::vector<Case> cases = {{"run.webm", "vp9", "opus", 5 + 105, "35/1"}, {"run.gif", "gif", "", 5 + 105, "35/1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path / c.name;
    const Ran ran =
        run_program({binary(), "--headless", "--fps", "35", "--keys", "4,5", "--record", file.string()}, Output::with_errors);
    ASSERT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(probe(file, "streams.stream.0.codec_name"), c.video);
    EXPECT_EQ(probe(file, "streams.stream.0.r_frame_rate"), c.rate);
    EXPECT_EQ(probe(file, "streams.stream.1.codec_name"), c.audio);
    if (c.frames) {
      EXPECT_EQ(probe(file, "streams.stream.0.nb_read_frames"), std::to_string(c.frames));
    }
    EXPECT_NEAR(std::stod(probe(file, "format.duration")), 110 / 35.0, 0.05);
    EXPECT_EQ(dir.files(), std::vector<std::string>{c.name});
  }
}

TEST(RecordOption, NamesAreTakenLiterallyNeverByAShell) {
  TempDir dir;
  const std::string name = "it's a \"run\"; $(touch pwned) `touch pwned2` pipe:1 -y.gif";
  const Ran ran = run_program({binary(), "--headless", "--keys", "1,2", "--record", (dir.path / name).string()}, Output::with_errors);
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(dir.files(), std::vector<std::string>{name});
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
}

TEST(RecordOption, ProblemsAreOneLineBeforeTheRunAndLeaveNoFile) {
  TempDir dir;
  const fs::path empty_path = dir.path / "no-programs";
  fs::create_directories(empty_path);
  struct Case {
    const char* what;
    std::string target;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"ffmpeg missing", (dir.path / "a.mp4").string(), {{"PATH", empty_path.string()}}, 1, "ffmpeg"},
      {"no such directory", (dir.path / "missing" / "a.mp4").string(), {}, 1, "No such file or directory"},
      {"a directory", empty_path.string() + ".mp4", {}, 1, "directory"},
      {"unknown format", (dir.path / "a.avi").string(), {}, 2, ".mp4, .webm or .gif"},
  };
  fs::create_directories(empty_path.string() + ".mp4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No keys: were the run to start, it would never end.
    const Ran ran = run_program({binary(), "--headless", "--record", c.target}, Output::with_errors, {.set = c.env});
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.output.rfind("fireintro: ", 0), 0u) << ran.output;
    EXPECT_NE(ran.output.find(c.says), std::string::npos) << ran.output;
    if (c.status == 1) {
      EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
    }
  }
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"no-programs", "no-programs.mp4"}));
}

TEST(RecordOption, ARunCutShortLeavesNothingUnderTheAskedForName) {
  TempDir dir;
  const fs::path file = dir.path / "cut.mp4";
  Program program;
  ASSERT_TRUE(program.start({binary(), "--headless", "--fps", "70", "--record", file}));
  // Wait until the recording is under way, then cut the power.
  EXPECT_TRUE(wait_for(
      [&] {
        for (const auto& name : dir.files())
          if (name.find(".part-") != std::string::npos) return true;
        return false;
      },
      5s));
  std::this_thread::sleep_for(500ms);
  program.end(SIGKILL);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(file));
}

TEST(Screenshot, NamedForTheTimeWrittenCompleteAndNeverOverwritten) {
  TempDir dir;
  setenv("TZ", "UTC", 1);
  tzset();
  std::vector<uint32_t> pixels(720 * 400);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i / 720) % 16 < 8 ? 0xAA0000 : 0xFFFF55;
  const std::time_t when = 1704164645;  // 2024-01-02 03:04:05 UTC
  std::string error;
  EXPECT_EQ(save_screenshot(pixels.data(), 720, 400, dir.path.string(), when, error), "fireintro-20240102-030405.png")
      << error;
  EXPECT_EQ(save_screenshot(pixels.data(), 720, 400, dir.path.string(), when, error),
            "fireintro-20240102-030405-2.png");
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"fireintro-20240102-030405-2.png", "fireintro-20240102-030405.png"}));

  // The PNG holds the 4:3 presentation, as a recording would.
  const Ran ran = run_program({"ffmpeg", "-v", "error", "-i", (dir.path / "fireintro-20240102-030405.png").string(),
                               "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
  const auto want = presented(pixels, 720, 400, {1440, 1080}, true);
  EXPECT_EQ(ran.output.size(), want.size());
  EXPECT_EQ(mean_absolute_error({ran.output.begin(), ran.output.end()}, want), 0.0);

  EXPECT_EQ(save_screenshot(pixels.data(), 720, 400, (dir.path / "missing").string(), when, error), "");
  EXPECT_NE(error, "");
}
