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
#include "capture/gif_palette.h"
#include "capture/recorder.h"
#include "look/paint.h"
#include "pc/scanout.h"
#include "capture/screenshot.h"
#include "tests/support/core.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/stand_in.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// One value of ffprobe's flat output, e.g. "streams.stream.0.codec_name".
std::string probe(const fs::path& file, const std::string& key) {
  // The option -count_frames makes ffprobe decode the streams, which is what fills in
  // nb_read_frames; the frame-count checks below depend on it.
  const Ran ran = run_program({"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of",
                               "flat", file.string()});
  const std::string prefix = key + "=";
  // The key has to start a line, so the search includes the newline before it. The first line has
  // none and gets its own test next.
  size_t at = ran.output.find("\n" + prefix);
  if (ran.output.rfind(prefix, 0) == 0) at = 0;
  else if (at != std::string::npos) ++at;
  // A missing key gives an empty string. The GIF case relies on this to show that there is no
  // sound stream, while std::stod on such a result throws.
  if (at == std::string::npos) return {};
  // On a last line with no newline, find gives npos; the length is then huge and substr cuts it to
  // what is left.
  std::string value = ran.output.substr(at + prefix.size(), ran.output.find('\n', at) - at - prefix.size());
  // The flat format quotes strings but not numbers. With the quotes off, callers compare both
  // kinds as plain text, such as gif and 640.
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// Frame `index` of a video decoded to rgb24.
std::vector<uint8_t> decoded_frame(const fs::path& file, int index) {
  // The index counts from 0. In a filter graph a bare comma separates filters, so the one inside
  // eq() carries a backslash. An index past the end selects nothing and gives an empty vector.
  const Ran ran = run_program({"ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                               "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1", "-f", "rawvideo",
                               "-pix_fmt", "rgb24", "pipe:1"});
  return {ran.output.begin(), ran.output.end()};
}

double mean_absolute_error(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // A failed or short decode must not pass for a perfect match, so unequal or empty inputs give an
  // error far above any limit the tests set.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  // The bytes are widened to int first, so the difference can go below zero before abs.
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

// The picture as designed: the reference presentation.
std::vector<uint8_t> presented(const std::vector<uint32_t>& pixels, int width, int height, FrameSize size,
                               bool smooth) {
  // Three bytes a pixel with no padding between rows, the layout of ffmpeg's raw rgb24, so the
  // result compares byte for byte with decoded_frame.
  std::vector<uint8_t> rgb(static_cast<size_t>(size.width) * size.height * 3);
  present_4x3_reference(pixels.data(), width, height, rgb.data(), size.width, size.height, smooth);
  return rgb;
}

// What the VGA shows after fire frame `frame` of a run whose keys come after
// frames `keys`, as the headless front end drives it; frame 0 of the end
// screen when `frame` is past the run, its cursor at display frame `refresh`.
std::vector<uint32_t> picture_after(uint64_t frame, std::vector<uint64_t> keys, int& width, int& height,
                                    uint64_t refresh = 0) {
  auto pc = std::make_unique<Pc>();
  std::vector<uint32_t> pixels;
  KeysAfterFrames driver{.key_after = keys};
  // The callback is handed over before run_intro starts the run. It copies the one frame asked
  // for, and if that frame is not reached, pixels stays empty.
  driver.drive(*pc, [&](Pc& machine) {
    if (driver.frames == frame) {
      width = scan_out_width(machine.vga);
      height = scan_out_height(machine.vga);
      pixels.resize(static_cast<size_t>(width) * height);
      scan_out_graphics(machine.vga, pixels.data());
    }
  });
  run_intro(*pc);
  // Empty pixels mean the run ended before `frame`, and the machine now holds the end screen.
  // Callers pass 1000 for this: with keys after frames 10 and 12, the run is long over by then.
  if (pixels.empty()) {
    width = vga::text_width;
    height = vga::text_height;
    pixels.resize(static_cast<size_t>(width) * height);
    scan_out_text(pc->vga, pixels.data(), refresh, true);
  }
  return pixels;
}

// A stand-in for ffmpeg (stand_in.h) on this process's PATH while it
// lives, for the recorder's own calls.
struct StandInEncoder {
  // The initialiser runs before the constructor's body, so this holds the PATH from before the
  // change. getenv may return null, hence the fallback.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  StandInEncoder(const fs::path& where, const std::string& script) {
    setenv("PATH", stand_in_ffmpeg(where, script).c_str(), 1);
  }
  // Puts the old PATH back even when an ASSERT leaves the test early, so later tests find the real
  // ffmpeg again.
  ~StandInEncoder() { setenv("PATH", saved_path.c_str(), 1); }
};
}  // namespace

// Works out by its own arithmetic where each sampled output pixel should come from, so the
// reference presentation, which the other tests lean on, is itself checked.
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
        // The whole factor by which the source is enlarged first. From 320x200 to 1440x1080 it is
        // 4 across and 5 down; from 720 to 640 the division gives 0, so max keeps it at 1.
        const int fx = std::max(1, c.size.width / c.width), fy = std::max(1, c.size.height / c.height);
        // Maps the output column into the enlarged picture, then back to the source. For x = 1000
        // at 320 to 1440: 1000 * 1280 / 1440 = 888, and 888 / 4 = source column 222.
        const int mx = static_cast<int>(int64_t{x} * c.width * fx / c.size.width) / fx;
        const int my = static_cast<int>(int64_t{y} * c.height * fy / c.size.height) / fy;
        const uint8_t want = pixels[my * c.width + mx] ? 255 : 0;
        // The picture is black and white, so the red byte stands for the whole pixel.
        ASSERT_EQ(nearest[(y * c.size.width + x) * 3], want) << x << "," << y;
      }
    // Smooth: the whole-factor step keeps most pixels pure; only the seams
    // of the last step are blended.
    size_t pure = 0;
    for (size_t i = 0; i < smooth.size(); i += 3) pure += smooth[i] == 0 || smooth[i] == 255;
    // Holds for the cases that at least double one side. From 720x400 to 640x480 the whole factor
    // is 1 both ways, so there is no enlarged pixel whose inside stays unblended.
    if (c.size.width >= 2 * c.width || c.size.height >= 2 * c.height) {
      EXPECT_GT(static_cast<double>(pure) / (smooth.size() / 3), 0.5);
    }
  }
  // A picture of one colour stays that colour, both ways.
  const std::vector<uint32_t> flat(320 * 200, 0x336699);
  // Blending weights that do not add up to one would shift a flat colour. The three channels
  // differ, so a swapped byte order would show too.
  for (bool smooth : {false, true}) {
    const auto out = presented(flat, 320, 200, {1440, 1080}, smooth);
    for (size_t i = 0; i < out.size(); i += 3) {
      ASSERT_EQ(out[i], 0x33);
      ASSERT_EQ(out[i + 1], 0x66);
      ASSERT_EQ(out[i + 2], 0x99);
    }
  }
}

// present_4x3 must match present_4x3_reference byte for byte, so a change to how either one rounds
// has to be made in both.
TEST(Present4x3, TheFastPathGivesTheReferencesBytes) {
  struct Case {
    int width, height;
    FrameSize size;
  };
  // The sizes cover whole and broken factors and one shrinking width. The 7x5 picture to 33x29 has
  // a broken factor both ways and rows too short for long strides.
  const std::vector<Case> cases = {{320, 200, {1440, 1080}}, {720, 400, {1440, 1080}}, {320, 200, {640, 480}},
                                   {720, 400, {640, 480}},   {320, 200, {960, 720}},   {7, 5, {33, 29}}};
  // A fixed seed makes the noise the same on each run, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition.
  uint32_t seed = 12345;
  for (const Case& c : cases) {
    // Noise in every channel, then a few runs of one colour, as the fire has.
    std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * c.height);
    // The shift drops the generator's low bits, which repeat after short periods, and leaves a
    // 24-bit colour with a zero top byte.
    for (uint32_t& p : pixels) p = (seed = seed * 1103515245 + 12345) >> 8;
    // Runs of 40 pixels start 97 apart, which does not divide the widths used, so they begin at
    // changing columns and some cross a row's end.
    for (size_t i = 0; i + 40 < pixels.size(); i += 97) std::fill(pixels.begin() + i, pixels.begin() + i + 40, 0xFFFFFF);
    for (bool smooth : {false, true}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.size.width) +
                   (smooth ? " smooth" : " nearest"));
      // Filled with 0xAB so that bytes the fast path leaves unwritten show up as differences
      // instead of passing as black.
      std::vector<uint8_t> fast(static_cast<size_t>(c.size.width) * c.size.height * 3, 0xAB);
      present_4x3(pixels.data(), c.width, c.height, fast.data(), c.size.width, c.size.height, smooth);
      ASSERT_EQ(fast, presented(pixels, c.width, c.height, c.size, smooth));
    }
  }
}

// GIF compression loses nothing once the colours fit the palette, so the decoded frames can be
// held to an error of exactly zero.
TEST(Recorder, GifFramesDecodeBackToThePresentedPicturesExactly) {
  TempDir dir;
  const fs::path file = dir.path / "pattern.gif";
  Recording r;
  std::string error;
  // GIF frame delays are counted in hundredths of a second, so 50 frames a second is an exact
  // delay of 2. The empty AudioSource means no sound is supplied.
  ASSERT_TRUE(start_recording(r, file.string(), 50, AudioSource{}, error)) << error;
  // 240 colours a frame, as many as a GIF frame's palette takes.
  std::vector<uint32_t> colours;
  // The blue byte is k itself, so no two colours are alike. For k = 10 the red is 370 % 256 = 114
  // and the green 110, giving 0x726E0A.
  for (uint32_t k = 0; k < 240; ++k) colours.push_back(((k * 37) % 256) << 16 | ((k * 11) % 256) << 8 | k);
  std::vector<std::vector<uint32_t>> pictures;
  for (int f = 0; f < 6; ++f) {
    std::vector<uint32_t> p(320 * 200);
    // Slanting stripes, 3 pixels wide and stepping on each 2 rows. Pixel 650 of frame 1 takes
    // colour 10 / 3 + 2 / 2 + 13 = 17. The 13 a frame makes the pictures differ, so a swapped or
    // repeated frame is caught.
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
    // Presented without smoothing: blends would add colours the source does not have, and the
    // palette could not hold them exactly.
    const auto want = presented(pictures[f], 320, 200, {640, 480}, false);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(mean_absolute_error(got, want), 0.0) << "frame " << f;
  }
}

// The sound owed after frame f is f * rate / fps rounded down, worked out from the start each
// time, so the rounding does not build up however long the recording.
TEST(Recorder, SoundGoesInLockstepWithTheFrames) {
  struct Case {
    int sample_rate, channels, fps, frames;
  };
  // None of these rates divides evenly by its frame rate, so the number of samples has to vary
  // from frame to frame.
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
      // Samples are interleaved, so the buffer holds frames * channels values. They form a square
      // wave, 32 values high and 32 low.
      for (int i = 0; i < frames * c.channels; ++i) samples[i] = static_cast<int16_t>((i % 64) < 32 ? 8000 : -8000);
    };
    Recording r;
    std::string error;
    ASSERT_TRUE(start_recording(r, (dir.path / "sound.mp4").string(), c.fps, source, error)) << error;
    const std::vector<uint32_t> black(320 * 200, 0);
    int64_t total = 0;
    for (int f = 1; f <= c.frames; ++f) {
      record_frame(r, black.data(), 320, 200);
      // render runs once within each record_frame call, so its count is already up to date here.
      ASSERT_EQ(asked.size(), static_cast<size_t>(f));
      total += asked.back();
      // At 48000 Hz and 70 fps the totals run 685, 1371, 2057, so the source is asked for 685,
      // then 686, then 686 sample frames.
      EXPECT_EQ(total, int64_t{f} * c.sample_rate / c.fps) << "after frame " << f;
    }
    finish_recording(r);
    EXPECT_EQ(probe(dir.path / "sound.mp4", "streams.stream.1.codec_name"), "aac");
    EXPECT_EQ(probe(dir.path / "sound.mp4", "streams.stream.1.channels"), std::to_string(c.channels));
  }
}

TEST(Recorder, AGifOfMoreThan256ColoursKeepsTheirNearestFew) {
  TempDir dir;
  const fs::path file = dir.path / "many.gif";
  Recording r;
  std::string error;
  ASSERT_TRUE(start_recording(r, file.string(), 50, AudioSource{}, error)) << error;
  // 64,000 colours: a GIF frame holds 256.
  std::vector<uint32_t> picture(320 * 200);
  // 263 is odd, so multiplying by it modulo 2^24 gives no colour twice. The products pass 2^24
  // from i = 63792 on, where the remainder wraps them round.
  for (uint32_t i = 0; i < picture.size(); ++i) picture[i] = i * 263 % 0x1000000;
  for (int f = 0; f < 3; ++f) record_frame(r, picture.data(), 320, 200);
  finish_recording(r);
  EXPECT_EQ(probe(file, "streams.stream.0.nb_read_frames"), "3");
  const auto got = decoded_frame(file, 2);
  const auto want = presented(picture, 320, 200, {640, 480}, false);
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, want[i] - got[i]);
  EXPECT_LT(worst, 64) << "each channel keeps its top bits";
  EXPECT_GE(*std::min_element(got.begin(), got.end()), 0);
}

namespace {
// A look's picture quantised as a GIF frame: the pixels' entries and the
// palette after them, read back as colours.
struct Pal8 {
  // One byte a pixel, row by row: an index into the palette.
  std::vector<uint8_t> entries;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  uint32_t colour(size_t i) const { return palette[entries[i]]; }
};
// `source` stands for the VGA's own pixels and `look` for the painted picture of w by h. The two
// need not match in size, as the quantiser takes each with its own dimensions.
Pal8 quantised(GifQuantiser& q, const std::vector<uint32_t>& source, const std::vector<uint32_t>& look, int w,
               int h) {
  std::vector<uint8_t> rgb;
  for (const uint32_t c : look) rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  std::vector<uint8_t> out(pal8_frame_bytes(w, h));
  // The source is passed as rows of 4 pixels, so its length must be a multiple of 4.
  make_quantised_pal8_frame(q, source.data(), 4, static_cast<int>(source.size() / 4), rgb.data(), out.data(), w, h);
  // The frame is w * h index bytes followed directly by the palette, which is where the copy below
  // starts reading.
  Pal8 p{{out.begin(), out.begin() + static_cast<std::ptrdiff_t>(w) * h}, std::vector<uint32_t>(gif_colours)};
  // Copied into native 32-bit words with alpha in the top byte. The vector's gif_colours entries
  // must take up at least pal8_palette_bytes, or this writes past its end.
  std::memcpy(p.palette.data(), out.data() + static_cast<size_t>(w) * h, pal8_palette_bytes);
  for (uint32_t& c : p.palette) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(c >> 24, 0xFFu) << "every entry opaque";
    // c is a reference, so this strips the alpha in the palette itself and lets colour() compare
    // directly with 0xRRGGBB values.
    c &= 0xFFFFFF;
  }
  return p;
}
// The sum of the squared channel differences. Between 0x102030 and 0x405060 each channel is 48
// apart, so the result is 3 * 2304 = 6912. The largest, 195075, fits an int easily.
int distance2(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift <= 16; shift += 8) d += (int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) * (int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
  return d;
}
}  // namespace

TEST(GifQuantiser, APictureOf256ColoursOrFewerKeepsEachExactly) {
  GifQuantiser q;
  std::vector<uint32_t> look(160 * 100);
  // 7919 is odd, so i * 7919 % 256 takes all 256 values, and the odd multiplier keeps their
  // colours apart: exactly as many as the palette holds. The mask is needed because 255 * 0x010305
  // goes past 24 bits.
  for (size_t i = 0; i < look.size(); ++i) look[i] = static_cast<uint32_t>((i * 7919) % 256) * 0x010305 & 0xFFFFFF;
  const Pal8 p = quantised(q, {1, 2, 3, 4}, look, 160, 100);
  for (size_t i = 0; i < look.size(); ++i) ASSERT_EQ(p.colour(i), look[i]) << "pixel " << i;
}

TEST(GifQuantiser, ManyColoursTakeTheNearestOfTheirPaletteAndAFewStepsOff) {
  // 65,536 colours over a plane of red and green: a palette of 256 cuts
  // each into 16 boxes of 16 steps, 4 steps off on average.
  GifQuantiser q;
  std::vector<uint32_t> look(256 * 256);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) look[y * 256 + x] = x << 16 | y << 8 | 0x40;
  const Pal8 p = quantised(q, {1, 2, 3, 4}, look, 256, 256);
  double off = 0;
  for (size_t i = 0; i < look.size(); ++i) {
    int nearest = INT32_MAX;
    // A plain search of the whole palette gives the true least distance. Distances are compared,
    // not entries, so either of two equally near entries is accepted.
    for (const uint32_t entry : p.palette) nearest = std::min(nearest, distance2(entry, look[i]));
    ASSERT_EQ(distance2(p.colour(i), look[i]), nearest) << "pixel " << i;
    // Blue is the same in the whole picture and is left out; the sum covers two channels, hence
    // the division by twice the pixel count below.
    off += std::abs(int(p.colour(i) >> 16) - int(look[i] >> 16)) + std::abs(int(p.colour(i) >> 8 & 0xFF) - int(look[i] >> 8 & 0xFF));
  }
  EXPECT_LT(off / (2.0 * look.size()), 5.0);
}

TEST(GifQuantiser, ThePaletteIsMadeAgainOnlyWhenTheVgaShowsAColourMore) {
  // One quantiser serves all three calls. What it remembers between them, the palette and the VGA
  // colours seen, is what this test is about.
  GifQuantiser q;
  const std::vector<uint32_t> first(64, 0x102030), second(64, 0x405060);
  const Pal8 a = quantised(q, {1, 2, 2, 1}, first, 8, 8);
  EXPECT_EQ(a.colour(0), 0x102030u);
  // The same VGA colours: the palette stays, the new colour takes its nearest.
  const Pal8 b = quantised(q, {2, 1, 1, 2}, second, 8, 8);
  EXPECT_EQ(b.palette, a.palette);
  // One more: made again, from this picture.
  const Pal8 c = quantised(q, {2, 1, 3, 2}, second, 8, 8);
  EXPECT_EQ(c.colour(0), 0x405060u);
}

TEST(Recorder, AGifOfALookHoldsThePictureAsShown) {
  int width = 0, height = 0;
  // Frame 200 comes before the first key at 250, so this is the fire, already well under way.
  const std::vector<uint32_t> picture = picture_after(200, {250, 251}, width, height);
  struct Case {
    Look look;
    Scaling scaling;
    double least_psnr;  // in dB; none: exact
  };
  // The CRT's blends in 256 colours within 40 dB of the look (as the GL and
  // CPU paths are held to each other), the integer
  // scale's black and VGA colours not at all.
  for (const Case& c : {Case{Look::crt, Scaling::sharp, 40}, Case{Look::crt_flat, Scaling::sharp, 40},
                        Case{Look::plain, Scaling::integer, 0}}) {
    TempDir dir;
    const fs::path file = dir.path / "look.gif";
    Recording r;
    // The recorder here and the painter below get the same look and scaling, so paint_look_rgb
    // gives the picture that the GIF should hold.
    r.look = c.look;
    r.scaling = c.scaling;
    std::string error;
    ASSERT_TRUE(start_recording(r, file.string(), 50, AudioSource{}, error)) << error;
    for (int f = 0; f < 2; ++f) record_frame(r, picture.data(), width, height);
    finish_recording(r);
    const auto got = decoded_frame(file, 1);
    LookPainter painter;
    painter.look = c.look;
    painter.scaling = c.scaling;
    std::vector<uint8_t> want(640 * 480 * 3);
    paint_look_rgb(painter, picture.data(), width, height, want.data(), 640, 480);
    ASSERT_EQ(got.size(), want.size()) << look_name(c.look);
    double squares = 0;
    // Both bytes are promoted to int, so the differences are signed and their squares correct.
    for (size_t i = 0; i < got.size(); ++i) squares += (got[i] - want[i]) * (got[i] - want[i]);
    // A limit of 0 marks the case that must match exactly. It leaves the loop here, since the
    // formula below would divide by its zero error.
    if (c.least_psnr == 0) {
      EXPECT_EQ(squares, 0.0);
      continue;
    }
    // Peak signal to noise ratio from the mean squared error. The 40 dB limit allows a mean square
    // of 65025 / 10000 = 6.5, or about 2.5 steps a channel.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(got.size())));
    EXPECT_GE(psnr, c.least_psnr) << look_name(c.look);
  }
}

TEST(Recorder, Mp4PicturesAreThoseOfTheReferenceFramesThroughFfmpegsOwnConversion) {
  // The same frames, presented by the reference and handed to ffmpeg as
  // RGB with its default conversion and the same encoder settings, must
  // decode to the very same pictures as the recording's.
  TempDir dir;
  const FrameSize size = record_frame_size(RecordFormat::mp4);
  std::vector<std::vector<uint32_t>> pictures;
  int width = 0, height = 0;
  // Keys come after frames 31 and 40, so these are an early fire frame, the one just before the
  // first key's frame, and that frame itself.
  for (uint64_t frame : {3, 30, 31}) pictures.push_back(picture_after(frame, {31, 40}, width, height));
  pictures.push_back(picture_after(1000, {31, 40}, width, height));  // the end screen, 720x400
  // Kept because the last picture_after call left the text screen's size here, while the earlier
  // pictures are taken as 320x200 below.
  const int end_width = width, end_height = height;

  Recording r;
  std::string error;
  ASSERT_TRUE(start_recording(r, (dir.path / "ours.mp4").string(), 70, AudioSource{}, error)) << error;
  const fs::path raw = dir.path / "frames.rgb";
  FILE* frames = std::fopen(raw.c_str(), "wb");
  ASSERT_NE(frames, nullptr);
  for (size_t i = 0; i < pictures.size(); ++i) {
    const bool text = i + 1 == pictures.size();
    const int w = text ? end_width : 320, h = text ? end_height : 200;
    // The same picture goes to the recorder as VGA pixels and to the raw file as finished RGB, so
    // the two videos may differ just by the path taken.
    record_frame(r, pictures[i].data(), w, h);
    const auto rgb = presented(pictures[i], w, h, size, true);
    std::fwrite(rgb.data(), 1, rgb.size(), frames);
  }
  // Closed before ffmpeg starts, as part of the last frame may still sit in the stdio buffer.
  std::fclose(frames);
  finish_recording(r);
  // Raw video has no header, so the size and rate given here are all ffmpeg knows. They must match
  // record_frame_size and the 70 fps above, and the encoder settings must match the recorder's, or
  // the comparison fails.
  const Ran direct = run_program({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size",
                                  "1440x1080", "-framerate", "70", "-i", raw.string(), "-c:v", "libx264", "-preset",
                                  "veryfast", "-crf", "16", "-pix_fmt", "yuv420p", (dir.path / "direct.mp4").string()},
                                 Output::with_errors);
  ASSERT_EQ(direct.status, 0) << direct.output;
  for (int f = 0; f < static_cast<int>(pictures.size()); ++f) {
    const auto ours = decoded_frame(dir.path / "ours.mp4", f);
    // Checked first because two failed decodes would both be empty and compare equal.
    ASSERT_EQ(ours.size(), size_t{1440} * 1080 * 3) << "frame " << f;
    EXPECT_TRUE(ours == decoded_frame(dir.path / "direct.mp4", f)) << "frame " << f;
  }
}

TEST(Recorder, FramesQueueWhileTheEncoderTakesNothingAndArriveInOrder) {
  TempDir dir;
  // The script waits for the file `go`. It then reads the video from descriptor 3 and the sound
  // from descriptor 4 at the same time; read in turn, a full sound pipe could hold up the writer
  // while the script still waited for video.
  const fs::path go = dir.path / "go", video = dir.path / "video.raw";
  // An encoder that takes nothing until told (or for 20 seconds), then
  // everything.
  StandInEncoder encoder(dir.path, "i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n"
                                   "cat <&3 >'" + video.string() + "' &\ncat <&4 >'" +
                                   (dir.path / "sound.raw").string() + "'\nwait\necho encoded");
  Recording r;
  std::string error;
  ASSERT_TRUE(start_recording(r, (dir.path / "held.mp4").string(), 70, AudioSource{}, error)) << error;
  // Far more than the pipes and ffmpeg's share of the queue hold: were the
  // run to wait for the encoder, this would never return.
  constexpr int frames = 40;
  std::vector<uint32_t> picture(320 * 200);
  for (int f = 0; f < frames; ++f) {
    // Each frame is one grey of its own, f * 6, so its bytes tell its place in the order. The last
    // is 39 * 6 = 234, which still fits a byte.
    std::fill(picture.begin(), picture.end(), static_cast<uint32_t>(f * 6) * 0x010101);
    record_frame(r, picture.data(), 320, 200);
  }
  // The script opens this file after its wait, so its absence shows that all 40 frames, some 187
  // MB, were accepted while nothing was being read.
  EXPECT_FALSE(fs::exists(video)) << "the run waited for the encoder";
  // Creating the file releases the encoder. It has to come before finish_recording, which would
  // otherwise sit out the script's full wait.
  std::fclose(std::fopen(go.c_str(), "w"));
  finish_recording(r);
  const std::string sent = read_file(video);
  const size_t frame_bytes = size_t{1440} * 1080 * 3;
  ASSERT_EQ(sent.size(), frames * frame_bytes);
  for (int f = 0; f < frames; ++f) {
    // The first and last bytes of each frame are checked, so a frame shifted or cut by even one
    // byte would show up at its edges.
    EXPECT_EQ(static_cast<uint8_t>(sent[f * frame_bytes]), f * 6) << "frame " << f;
    EXPECT_EQ(static_cast<uint8_t>(sent[(f + 1) * frame_bytes - 1]), f * 6) << "frame " << f;
  }
  // 40 * 48000 / 70 = 27428 sample frames of 4 bytes, 16-bit stereo, make 109712 bytes. The
  // multiplication comes first, so the rounding happens once for the whole length.
  EXPECT_EQ(read_file(dir.path / "sound.raw").size(), size_t{frames} * 48000 / 70 * 4) << "silence, in lockstep";
}

TEST(Recorder, AnEncoderThatStopsMidwayFailsTheRecordingInOneLineAndLeavesNoFile) {
  TempDir dir;
  // 100000 bytes is a small part of one 4665600-byte frame, so the encoder quits in the middle of
  // the first picture.
  StandInEncoder encoder(dir.path, "head -c 100000 <&3 >'" + (dir.path / "some.raw").string() +
                                   "'\necho 'the disk is on fire' >&2\nexit 1");
  Recording r;
  std::string error;
  const fs::path file = dir.path / "broken.mp4";
  ASSERT_TRUE(start_recording(r, file.string(), 70, AudioSource{}, error)) << error;
  std::vector<uint32_t> picture(320 * 200, 0x123456);
  std::string failure;
  // The queue fills and the encoder's failure comes back, a frame or a few
  // hundred later, never a hang.
  for (int f = 0; f < 100000 && failure.empty(); ++f) {
    // Frames are queued, so the call that throws is a later one than the call whose frame could
    // not be written. The failure reaches the caller as an exception from record_frame.
    try {
      record_frame(r, picture.data(), 320, 200);
    } catch (const RecordingFailed& e) {
      failure = e.what();
    }
  }
  EXPECT_EQ(failure.rfind("cannot write '" + file.string() + "': ffmpeg stopped", 0), 0u) << failure;
  EXPECT_NE(failure.find("the disk is on fire"), std::string::npos) << failure;
  EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
  // After a failure the recording is given up rather than finished, and its temporary file must go
  // with it. The loop below looks for names with .part- because the script's own files remain in
  // the directory.
  abandon_recording(r);
  EXPECT_FALSE(fs::exists(file));
  for (const std::string& name : dir.files()) EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
}

namespace {
// The loudest sample of each 1/fps stretch of a file's sound track.
std::vector<int> peaks_per_frame(const fs::path& file, int fps) {
  // Mixed down to one channel of 16-bit samples at 48000 Hz whatever the file holds, so one
  // stretch length suits them all.
  const Ran pcm = run_program({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-ac", "1", "-ar", "48000",
                               "-f", "s16le", "pipe:1"});
  // At 70 fps this is 685 samples where a frame lasts 685.71, so stretches run slightly ahead of
  // the frames: about 158 samples after 222 frames, under a quarter of a stretch.
  const size_t per_frame = 48000 / static_cast<size_t>(fps);
  std::vector<int> peaks;
  // Offsets are in bytes, two a sample. An incomplete stretch at the end is dropped.
  for (size_t start = 0; start + 2 * per_frame <= pcm.output.size(); start += 2 * per_frame) {
    int peak = 0;
    for (size_t i = start; i < start + 2 * per_frame; i += 2) {
      int16_t s;
      std::memcpy(&s, pcm.output.data() + i, 2);
      // Widened to int first, since the absolute value of -32768 does not fit 16 bits.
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
  // The second key ends the run after frame 12, and three seconds at 70 fps add 210 frames: 222 in
  // all, or 3.17 seconds.
  const int frames = 12 + 3 * 70;
  EXPECT_EQ(probe(file, "streams.stream.0.codec_name"), "h264");
  EXPECT_EQ(probe(file, "streams.stream.0.width"), "1440");
  EXPECT_EQ(probe(file, "streams.stream.0.height"), "1080");
  EXPECT_EQ(probe(file, "streams.stream.0.r_frame_rate"), "70/1");
  EXPECT_EQ(probe(file, "streams.stream.0.nb_read_frames"), std::to_string(frames));
  EXPECT_EQ(probe(file, "streams.stream.1.codec_name"), "aac");
  // 0.03 seconds is about two video frames. The sound needs some slack as well, since AAC is coded
  // in blocks of 1024 samples, 21 ms at 48000 Hz.
  EXPECT_NEAR(std::stod(probe(file, "format.duration")), frames / 70.0, 0.03);
  EXPECT_NEAR(std::stod(probe(file, "streams.stream.1.duration")), frames / 70.0, 0.03);

  // Frame 8 is fire frame 8; the last is the end screen.
  int width = 0, height = 0;
  const auto fire = picture_after(8, {10, 12}, width, height);
  // Run frames count from 1 and file frames from 0, so fire frame 8 is index 7. H.264 at these
  // settings is lossy, so the mean error is bounded instead of zero.
  EXPECT_LT(mean_absolute_error(decoded_frame(file, 7), presented(fire, width, height, {1440, 1080}, true)), 3.0);
  const auto end = picture_after(1000, {10, 12}, width, height);
  // Index 190, which is 178 frames into the hold that begins at index 12.
  EXPECT_LT(mean_absolute_error(decoded_frame(file, frames - 32), presented(end, width, height, {1440, 1080}, true)),
            3.0);

  // The song plays from the first frame; music_stop silences the card
  // before the end screen, so the hold is quiet.
  const std::vector<int> peaks = peaks_per_frame(file, 70);
  ASSERT_GE(peaks.size(), static_cast<size_t>(frames) - 1);
  // The first 12 stretches cover the run, where the song must be heard. The last 70 are the final
  // second of the hold, far enough from the run for its sound to have died away; 300 is under 1%
  // of full scale.
  EXPECT_GT(*std::max_element(peaks.begin(), peaks.begin() + 12), 1000);
  EXPECT_LT(*std::max_element(peaks.end() - 70, peaks.end()), 300);
}

TEST(RecordOption, WithoutASoundCardTheSoundTrackIsSilence) {
  TempDir dir;
  const fs::path file = dir.path / "quiet.mp4";
  const Ran ran = run_program({binary(), "--headless", "--no-sound", "--keys", "10,12", "--record", file.string()}, Output::with_errors);
  ASSERT_EQ(ran.status, 0) << ran.output;
  const std::vector<int> peaks = peaks_per_frame(file, 70);
  // Guards the next check: a missing track would give no peaks, and max_element of an empty range
  // must not be dereferenced.
  ASSERT_GT(peaks.size(), 200u);
  // One step is allowed for rounding in the coding and decoding of the silence.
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
    // 110 / 35 is 3.143 seconds. At 35 fps a frame lasts 2.86 hundredths of a second, which GIF's
    // whole hundredths cannot express, hence the wider margin.
    EXPECT_NEAR(std::stod(probe(file, "format.duration")), 110 / 35.0, 0.05);
    EXPECT_EQ(dir.files(), std::vector<std::string>{c.name});
  }
}

TEST(RecordOption, AGifOfARunDecodesToItsPicturesExactly) {
  TempDir dir;
  const fs::path file = dir.path / "run.gif";
  // At 50 frames a second, every frame of the run is a frame of the GIF.
  const Ran ran =
      run_program({binary(), "--headless", "--fps", "50", "--keys", "4,6", "--record", file.string()}, Output::with_errors);
  ASSERT_EQ(ran.status, 0) << ran.output;
  // 6 frames of run and 150 of end screen, so indexes 0 to 5 hold the run and 6 to 155 the hold.
  const int frames = 6 + 3 * 50;
  ASSERT_EQ(probe(file, "streams.stream.0.nb_read_frames"), std::to_string(frames));
  // Fire frames, zoom frames, and the end screen with its cursor on and off:
  // the palette changes from the fire's to the text mode's and back again.
  struct Shown {
    int index;          // in the file
    uint64_t frame;     // of the run; past its end for the end screen
    uint64_t refresh;   // of the end screen's hold
  };
  // A run frame n sits at index n - 1, and refresh r of the hold at index 6 + r. So index 26 is
  // refresh 20, and the last index, 155, is refresh 149.
  for (const Shown& s : std::vector<Shown>{{0, 1, 0}, {3, 4, 0}, {5, 6, 0}, {6, 1000, 0}, {6 + 20, 1000, 20},
                                            {frames - 1, 1000, 3 * 50 - 1}}) {
    int width = 0, height = 0;
    const auto picture = picture_after(s.frame, {4, 6}, width, height, s.refresh);
    EXPECT_EQ(mean_absolute_error(decoded_frame(file, s.index), presented(picture, width, height, {640, 480}, false)),
              0.0)
        << "frame " << s.index;
  }
}

TEST(RecordOption, NamesAreTakenLiterallyNeverByAShell) {
  TempDir dir;
  // Holds quotes, a command substitution in both forms, a semicolon and words that ffmpeg reads as
  // an output or an option. It still ends in .gif, which picks the format.
  const std::string name = "it's a \"run\"; $(touch pwned) `touch pwned2` pipe:1 -y.gif";
  const Ran ran = run_program({binary(), "--headless", "--keys", "1,2", "--record", (dir.path / name).string()}, Output::with_errors);
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(dir.files(), std::vector<std::string>{name});
  // A relative path, because touch run by a shell would have made the file in the working
  // directory and not in the temporary one.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
}

TEST(RecordOption, ProblemsAreOneLineBeforeTheRunAndLeaveNoFile) {
  TempDir dir;
  // Used as the whole PATH in the first case, so that ffmpeg cannot be found there.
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
  // Makes the target of the third case a directory. This has to happen before the loop runs that
  // case.
  fs::create_directories(empty_path.string() + ".mp4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No keys: were the run to start, it would never end.
    const Ran ran = run_program({binary(), "--headless", "--record", c.target}, Output::with_errors, {.set = c.env});
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.output.rfind("fireintro: ", 0), 0u) << ran.output;
    EXPECT_NE(ran.output.find(c.says), std::string::npos) << ran.output;
    // The failures with status 1 are held to a single line. The unknown format exits with 2 and
    // just has to start with the program's name and list the endings it takes.
    if (c.status == 1) {
      EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
    }
  }
  // What remains is the two directories the test made itself, so none of the four attempts left a
  // file behind.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"no-programs", "no-programs.mp4"}));
}

TEST(RecordOption, ARunCutShortLeavesNothingUnderTheAskedForName) {
  TempDir dir;
  const fs::path file = dir.path / "cut.mp4";
  Program program;
  // Started without keys, so the run is still going when it is killed.
  ASSERT_TRUE(program.start({binary(), "--headless", "--paced", "--fps", "70", "--record", file}));
  // Wait until the recording is under way, then cut the power.
  EXPECT_TRUE(wait_for([&] { return unnamed_file_in(dir.path); }, 5s));
  // Leaves time for some frames to reach the encoder, so the kill comes in the middle of the
  // writing.
  std::this_thread::sleep_for(500ms);
  // SIGKILL cannot be caught, so no clean-up of the program's own can run. The asked-for name must
  // therefore stay unused until a recording is finished.
  program.end(SIGKILL);
  // The encoder is a process of its own and may outlive the program for a moment; the wait lets it
  // see its input end before the directory is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(file));
}

TEST(Screenshot, NamedForTheTimeWrittenCompleteAndNeverOverwritten) {
  TempDir dir;
  // The name is built from local time, so the zone is fixed to make the expected text the same on
  // any machine. tzset makes the C library read the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  std::vector<uint32_t> pixels(720 * 400);
  // Bands of 8 rows in two colours, so that the smooth presentation has edges to blend.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i / 720) % 16 < 8 ? 0xAA0000 : 0xFFFF55;
  const std::time_t when = 1704164645;  // 2024-01-02 03:04:05 UTC
  std::string error;
  EXPECT_EQ(save_screenshot(pixels.data(), 720, 400, dir.path.string(), when, error), "fireintro-20240102-030405.png")
      << error;
  // The same second gives the same name, so the second picture gets -2 and the first stays as it
  // was.
  EXPECT_EQ(save_screenshot(pixels.data(), 720, 400, dir.path.string(), when, error),
            "fireintro-20240102-030405-2.png");
  unsetenv("TZ");
  tzset();
  // The numbered name sorts first because a hyphen comes before a full stop in ASCII.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"fireintro-20240102-030405-2.png", "fireintro-20240102-030405.png"}));

  // The PNG holds the 4:3 presentation, as a recording would.
  const Ran ran = run_program({"ffmpeg", "-v", "error", "-i", (dir.path / "fireintro-20240102-030405.png").string(),
                               "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
  const auto want = presented(pixels, 720, 400, {1440, 1080}, true);
  EXPECT_EQ(ran.output.size(), want.size());
  // PNG is lossless, so the pixels must come back exactly. If the sizes differ,
  // mean_absolute_error returns its large value and this check fails too.
  EXPECT_EQ(mean_absolute_error({ran.output.begin(), ran.output.end()}, want), 0.0);

  // A directory that does not exist is reported by an empty name together with a message in
  // `error`.
  EXPECT_EQ(save_screenshot(pixels.data(), 720, 400, (dir.path / "missing").string(), when, error), "");
  EXPECT_NE(error, "");
}
