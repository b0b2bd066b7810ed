// How the window keeps its pace: frames and sound buffers on time with every
// core busy, and through resizing, full screen and unmapping. These figures
// depend on how loaded the machine is; each test prints them, and CTest
// labels the program `timing` so that a quick or gating run can leave it out.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/window.h"

using namespace std::chrono_literals;

namespace {
void report(const char* test, const PaceFigures& f) {
  std::printf("figures: %s: %llu frames, %llu late by more than a frame; %llu sound buffers, %llu late\n", test,
              f.frames, f.late_frames, f.buffers, f.late_buffers);
  std::fflush(stdout);
  ::testing::Test::RecordProperty("frames", std::to_string(f.frames));
  ::testing::Test::RecordProperty("late_frames", std::to_string(f.late_frames));
  ::testing::Test::RecordProperty("sound_buffers", std::to_string(f.buffers));
  ::testing::Test::RecordProperty("late_sound_buffers", std::to_string(f.late_buffers));
}
}  // namespace

TEST_F(WindowTest, UnderLoadTheWindowKeepsItsPaceAndTheSoundHasNoGaps) {
  // Every core busy with other work for the whole run. SDL raises its
  // sound thread's priority, which only root (or a desktop's rtkit) may
  // do; without it, the other work runs at a lower priority, as background
  // jobs do, so that the test still measures the intro's own sound path.
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const bool may_raise_priority = geteuid() == 0;
  std::vector<std::string> busy = {"/bin/sh", "-c", "while :; do :; done"};
  if (!may_raise_priority) busy.insert(busy.begin(), {"nice", "-n", "10"});
  std::vector<std::unique_ptr<Program>> load;  // each killed when it goes
  for (long i = 0; i < cores; ++i) {
    load.push_back(std::make_unique<Program>());
    ASSERT_TRUE(load.back()->start(busy));
  }
  // The disk driver stands in for a sound card; a delay a little under its
  // buffer's 20.6 ms keeps the driver itself from falling behind, so a late
  // buffer is one the intro's sound path was late with.
  const std::string figures = scratch / "figures.txt";
  start({"--stats"}, {.set = {{"SDL_AUDIODRIVER", "disk"},
                              {"SDL_DISKAUDIOFILE", scratch / "sound.raw"},
                              {"SDL_DISKAUDIODELAY", "19"}},
                      .errors_to = figures});
  const Window window = find_window();
  // Ten seconds of the run, counted from its first fire on the screen.
  if (window) wait_for([&] { return fire_is_burning(window); }, 20s);
  std::this_thread::sleep_for(10s);
  program.signal(SIGTERM);
  const auto code = program.exit_code_within(5000ms);
  load.clear();
  ASSERT_NE(window, 0u);
  EXPECT_EQ(code, 128 + SIGTERM);

  const std::string text = read_file(figures);
  const PaceFigures f = pace_figures(text);
  ASSERT_TRUE(f.read) << text;
  report("under load", f);
  EXPECT_GT(f.frames, 650u) << "70 frames a second";
  EXPECT_GT(f.buffers, 450u) << "48 buffers a second";
  EXPECT_EQ(f.late_buffers, 0u);
  EXPECT_LE(f.late_frames * 10, f.frames) << "no more than 10% of frames late by more than a frame";
}

TEST_F(WindowTest, ResizedFullScreenOrUnmappedItKeepsItsPace) {
  const std::string figures = scratch / "figures.txt";
  start({"--stats"}, {.errors_to = figures});
  ASSERT_NO_FATAL_FAILURE(handle_the_burning_window_then_stop());

  const std::string text = read_file(figures);
  const PaceFigures f = pace_figures(text);
  ASSERT_TRUE(f.read) << text;
  report("resized, full screen, unmapped", f);
  EXPECT_LE(f.late_frames * 20, f.frames) << f.late_frames << " of " << f.frames << " frames late";
}
