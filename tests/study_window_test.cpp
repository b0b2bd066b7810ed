// Study mode in the window, on a virtual X server, driven by its keys: the
// frame it shows after pausing, stepping, going back, slowing down and a key
// for the intro is the headless dump's frame of that number, pixel for
// pixel; Esc leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/png.h"
#include "tests/support/window.h"

using namespace std::chrono_literals;

namespace {
constexpr int study_width = 1024, study_height = 768;  // the study picture, shown at 1:1
constexpr int frame_zoom = 2;                           // the frame at its top left, twice its size

// Frame N of a dump as 0x00RRGGBB pixels through its palette.
std::vector<uint32_t> dumped_frame(const std::string& dir, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%06d.png", frame);
  const Png png = read_png(dir + name);
  std::vector<uint32_t> rgb;
  if (png.width != 320 || png.height != 200 || png.colour_type != PNG_COLOR_TYPE_PALETTE) return rgb;
  for (const uint8_t index : png.pixels) {
    const png_color c = png.palette[index];
    rgb.push_back(uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue);
  }
  return rgb;
}
// The samples of a WAV file's data chunk.
std::vector<int16_t> wav_samples(const std::string& path) {
  const std::vector<int16_t> all = read_samples(path);
  const auto* bytes = reinterpret_cast<const char*>(all.data());
  const size_t size = all.size() * sizeof(int16_t);
  for (size_t at = 12; at + 8 <= size;) {
    uint32_t length = 0;
    std::memcpy(&length, bytes + at + 4, 4);
    if (std::memcmp(bytes + at, "data", 4) == 0) {
      const size_t first = (at + 8) / sizeof(int16_t);
      return std::vector<int16_t>(all.begin() + first, all.begin() + std::min(all.size(), first + length / 2));
    }
    at += 8 + length;
  }
  return {};
}

double rms_db(const std::vector<int16_t>& samples, size_t first, size_t count) {
  double sum = 0;
  for (size_t i = first; i < first + count && i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return 10 * std::log10(sum / count + 1e-9);
}
}  // namespace

class StudyWindowTest : public WindowTest {
 protected:
  // The frame the window shows: every second pixel of the picture's top
  // left 640x400.
  std::vector<uint32_t> shown_frame(Window window) {
    std::vector<uint32_t> frame;
    XImage* image = XGetImage(display, window, 0, 0, 320 * frame_zoom, 200 * frame_zoom, AllPlanes, ZPixmap);
    if (!image) return frame;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x)
        frame.push_back(static_cast<uint32_t>(XGetPixel(image, x * frame_zoom, y * frame_zoom)) & 0xFFFFFF);
    XDestroyImage(image);
    return frame;
  }

  // Waits for the window to show `expected`; the pixels that differ at the end.
  int differing_pixels(Window window, const std::vector<uint32_t>& expected) {
    int differ = -1;
    wait_for(
        [&] {
          const std::vector<uint32_t> shown = shown_frame(window);
          if (shown.size() != expected.size()) return false;
          differ = 0;
          for (size_t i = 0; i < shown.size(); ++i) differ += shown[i] != expected[i];
          return differ == 0;
        },
        5000ms);
    return differ;
  }

  // Apart in time: SDL takes a release and a press of the same key within
  // the same millisecond for the key's own repeat, which some keys ignore.
  void press_times(KeySym key, int times) {
    for (int i = 0; i < times; ++i) {
      press(key);
      std::this_thread::sleep_for(20ms);
    }
  }
};

TEST_F(StudyWindowTest, StepsBackAndOnShowTheDumpsFramesAndAKeyGivesTheZoomOfKeys) {
  // The plain run with a key after frame 10: frames 1..10 are those of any
  // run without an earlier key, 11 on its zoom.
  TempDir dumps;
  const std::string dir = dumps / "frames";
  const Ran dumped = run_program({binary(), "--headless", "--keys", "10", "--dump", dir});
  ASSERT_EQ(dumped.status, 0) << dumped.errors;

  start({"--study", "--no-sound"});
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  XMoveResizeWindow(display, window, 0, 0, study_width, study_height);
  // The pointer over the panel, off the frame: no magnifier mark on it.
  XTestFakeMotionEvent(display, -1, 900, 700, 0);
  XFlush(display);
  ASSERT_TRUE(wait_for([&] {
    XWindowAttributes a;
    XGetWindowAttributes(display, window, &a);
    return a.width == study_width && a.height == study_height;
  }));
  focus(window);

  press(XK_space);  // pause, wherever it is
  press(XK_Home);   // frame 1
  EXPECT_EQ(differing_pixels(window, dumped_frame(dir, 1)), 0) << "frame 1";
  press_times(XK_Right, 5);
  EXPECT_EQ(differing_pixels(window, dumped_frame(dir, 6)), 0) << "frame 6";
  press_times(XK_Left, 2);
  EXPECT_EQ(differing_pixels(window, dumped_frame(dir, 4)), 0) << "frame 4";

  // Slowed to 1/32 and run for a while, then paused: back to frame 1 and
  // on with "." to frame 10.
  press_times(XK_bracketleft, 5);
  press(XK_space);
  std::this_thread::sleep_for(1000ms);
  press(XK_space);
  press(XK_Home);
  press_times(XK_period, 9);
  EXPECT_EQ(differing_pixels(window, dumped_frame(dir, 10)), 0) << "frame 10";

  // Enter is the intro's key, after frame 10: the zoom of --keys 10.
  press(XK_Return);
  press_times(XK_Right, 3);
  EXPECT_EQ(differing_pixels(window, dumped_frame(dir, 13)), 0) << "frame 13, the zoom's third";
  press(XK_comma);
  EXPECT_EQ(differing_pixels(window, dumped_frame(dir, 12)), 0) << "frame 12, replayed with the key";
  // The heat view and back: the frame is there again.
  press_times(XK_h, 3);
  EXPECT_EQ(differing_pixels(window, dumped_frame(dir, 12)), 0) << "frame 12 after the heat view";

  press(XK_Escape);
  EXPECT_EQ(program.exit_code_within(3000ms), 0);
}

// The sound follows the study's clock: nothing while paused or slowed; at
// full speed from a frame reached by going back and stepping, the song as
// a plain run renders it from that frame's time.
TEST_F(StudyWindowTest, TheSoundIsSilentPausedOrSlowedAndPlaysFromTheFrameAtFullSpeed) {
  constexpr int rate = 49716;  // the chip's own rate, which the disk driver takes
  constexpr int from_frame = 141;  // its sound starts at 140 / 70 = 2 s into the song
  TempDir files;
  const std::string wav = files / "plain.wav";
  const Ran plain = run_program({binary(), "--headless", "--keys", "500", "--wav", wav});
  ASSERT_EQ(plain.status, 0) << plain.errors;

  const std::string raw = scratch / "sound.raw";
  start({"--study"}, {.set = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}}});
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  focus(window);
  std::this_thread::sleep_for(1000ms);  // the song plays from the start
  press(XK_space);                      // paused
  std::this_thread::sleep_for(1000ms);
  press(XK_bracketleft);
  press(XK_space);  // running at half speed
  std::this_thread::sleep_for(1000ms);
  press(XK_space);  // paused, at full speed again, and to frame 141
  press(XK_bracketright);
  press(XK_Home);
  press_times(XK_Right, from_frame - 1);
  std::this_thread::sleep_for(500ms);
  press(XK_space);  // plays
  std::this_thread::sleep_for(2500ms);
  press(XK_Escape);
  EXPECT_EQ(program.exit_code_within(3000ms), 0);

  const std::vector<int16_t> device = read_samples(raw), offline = wav_samples(wav);
  ASSERT_GT(offline.size(), size_t{2} * rate * 4);
  // The stretch of silence from the pause to the last start, then the sound
  // that follows it.
  size_t last_start = device.size(), silence = 0;
  for (size_t i = device.size(); i-- > 0;) {
    if (device[i] != 0) continue;
    size_t zero = i;
    while (zero > 0 && device[zero - 1] == 0) --zero;
    if ((i - zero) / 2 > rate / 10) {  // more than 0.1 s: not a zero crossing
      last_start = i + 1;
      silence = i + 1 - zero;
      break;
    }
    i = zero;
  }
  EXPECT_GT(silence / 2, size_t{rate} * 5 / 2) << "paused, slowed and stepping: more than 2.5 s of silence";
  ASSERT_GT(device.size() - last_start, size_t{2} * rate * 3 / 2) << "1.5 s of sound after it";
  const size_t offline_start = size_t{2} * rate * (from_frame - 1) / 70;
  for (int half_second = 0; half_second < 3; ++half_second) {
    const size_t n = rate;  // 0.5 s of stereo
    const double played = rms_db(device, last_start + half_second * n, n);
    const double rendered = rms_db(offline, offline_start + half_second * n, n);
    EXPECT_NEAR(played, rendered, 1.0) << "half second " << half_second;
    RecordProperty("db_apart_" + std::to_string(half_second), std::to_string(played - rendered));
  }
}

TEST_F(StudyWindowTest, WithoutADisplayItSaysSoAndDoesNotFallBackToTheTerminal) {
  const Ran r = run_program({binary(), "--study"}, Output::separate, {.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.find("study mode needs a window"), std::string::npos) << r.errors;
}

// G, a number and Enter go to that frame; Backspace takes the intro's key
// back, and M goes on to the next message stamp: each the dump's frame.
TEST_F(StudyWindowTest, GoToAFrameTakeAKeyBackAndGoToTheNextStamp) {
  TempDir dumps;
  const std::string plain = dumps / "plain", keyed = dumps / "keyed";
  const Ran fire = run_program({binary(), "--headless", "--keys", "1260", "--dump", plain});
  ASSERT_EQ(fire.status, 0) << fire.errors;
  const Ran zoom = run_program({binary(), "--headless", "--keys", "1234", "--dump", keyed});
  ASSERT_EQ(zoom.status, 0) << zoom.errors;

  start({"--study", "--no-sound"});
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  XMoveResizeWindow(display, window, 0, 0, study_width, study_height);
  XTestFakeMotionEvent(display, -1, 900, 700, 0);
  XFlush(display);
  ASSERT_TRUE(wait_for([&] {
    XWindowAttributes a;
    XGetWindowAttributes(display, window, &a);
    return a.width == study_width && a.height == study_height;
  }));
  focus(window);

  press(XK_space);  // pause
  for (const KeySym key : {XK_g, XK_1, XK_2, XK_3, XK_4, XK_Return}) {
    press(key);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(differing_pixels(window, dumped_frame(plain, 1234)), 0) << "frame 1234";
  press(XK_Return);  // a key for the intro after 1234
  press(XK_Right);
  EXPECT_EQ(differing_pixels(window, dumped_frame(keyed, 1235)), 0) << "frame 1235, the zoom's first";
  press(XK_Right);
  EXPECT_EQ(differing_pixels(window, dumped_frame(keyed, 1236)), 0) << "frame 1236, the zoom's second";
  press(XK_BackSpace);
  EXPECT_EQ(differing_pixels(window, dumped_frame(plain, 1236)), 0) << "frame 1236 of the fire again";
  press(XK_m);  // stamps come with frames 51, 101, ... 1251
  EXPECT_EQ(differing_pixels(window, dumped_frame(plain, 1251)), 0) << "frame 1251, the next stamp";

  press(XK_Escape);
  EXPECT_EQ(program.exit_code_within(3000ms), 0);
}

// Key 3 leaves the cooling out from the next frame: the frame after it
// is no longer the dump's; X is the plain run's frame again.
TEST_F(StudyWindowTest, ThreeLeavesTheCoolingOutAndXIsThePlainRunAgain) {
  TempDir dumps;
  const std::string plain = dumps / "plain";
  const Ran fire = run_program({binary(), "--headless", "--keys", "310", "--dump", plain});
  ASSERT_EQ(fire.status, 0) << fire.errors;

  start({"--study", "--no-sound"});
  const Window window = find_window();
  ASSERT_NE(window, 0u);
  XMoveResizeWindow(display, window, 0, 0, study_width, study_height);
  XTestFakeMotionEvent(display, -1, 900, 700, 0);
  XFlush(display);
  ASSERT_TRUE(wait_for([&] {
    XWindowAttributes a;
    XGetWindowAttributes(display, window, &a);
    return a.width == study_width && a.height == study_height;
  }));
  focus(window);

  press(XK_space);  // pause
  for (const KeySym key : {XK_g, XK_3, XK_0, XK_0, XK_Return}) {
    press(key);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(differing_pixels(window, dumped_frame(plain, 300)), 0) << "frame 300";
  press(XK_3);  // the cooling off after frame 300
  press_times(XK_Right, 2);
  // Frame 302 shows what frame 301 made without cooling: far from the dump's.
  EXPECT_GT(differing_pixels(window, dumped_frame(plain, 302)), 1000) << "frame 302 uncooled";
  press(XK_x);
  EXPECT_EQ(differing_pixels(window, dumped_frame(plain, 302)), 0) << "frame 302 of the plain run";

  press(XK_Escape);
  EXPECT_EQ(program.exit_code_within(3000ms), 0);
}
