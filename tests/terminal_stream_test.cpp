// The fire band's cell stream: what a terminal shows of it, read through a
// terminal emulator of its own (libvterm), is what the straightforward
// stream shows, frame by frame; and it is lighter, in process and counted
// on a pseudo-terminal for 10 seconds of fire.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "intro/intro.h"
#include "pc/scanout.h"
#include "terminal_draw/fire_band.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vterm_screen.h"

using namespace std::chrono_literals;

namespace {
constexpr char no_autowrap[] = "\x1b[?7l";  // DECAWM off

// Runs the intro for `fire_frames` frames of fire, then the zoom to its
// end, calling `each` with every frame scanned out.
void intro_frames(uint64_t fire_frames, const std::function<void(const uint32_t*)>& each) {
  auto pc = std::make_unique<Pc>();
  auto intro = std::make_unique<IntroState>();
  std::vector<uint32_t> pixels(320 * 200);
  uint64_t frames = 0;
  pc->frame_drawn = [&](Pc& machine) {
    scan_out_graphics(machine.vga, pixels.data());
    each(pixels.data());
    if (++frames == fire_frames) push_key(machine.keyboard, key_word::enter);
  };
  run_intro(*pc, *intro);
}
}  // namespace

TEST(CellStream, ShowsWhatTheStraightforwardStreamShowsFrameByFrame) {
  struct Case {
    const char* what;
    TerminalAbilities terminal;
    int columns, rows;
  };
  using enum ColourDepth;
  const Case cases[] = {
      {"24-bit, 160x50", {}, 160, 50},
      {"24-bit, 160x50, with REP", {.repeats = true}, 160, 50},
      {"256 colours, 100x40, with REP", {.colours = xterm256, .repeats = true}, 100, 40},
      {"24-bit, 81x23: an odd width, band off centre by half a cell", {}, 81, 23},
      {"256 colours, 160x50", {.colours = xterm256}, 160, 50},
      {"16 colours, 100x40", {.colours = sixteen}, 100, 40},
      {"256 colours, not UTF-8", {.colours = xterm256, .characters = CharacterSet::ascii}, 120, 40},
      {"no colours", {.colours = none}, 120, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VtermScreen lighter(c.rows, c.columns), reference(c.rows, c.columns);
    // No autowrap, as the terminal front end sets it (with autowrap,
    // libvterm wraps the character after a REP that ends just before the
    // last column onto the next row).
    lighter.feed(no_autowrap);
    reference.feed(no_autowrap);
    TerminalPicture lighter_shown, reference_shown;
    uint64_t frame = 0;
    std::string difference;
    size_t lighter_bytes = 0, reference_bytes = 0;
    // 120 frames of fire, then the zoom: flames, messages and the zoom's
    // large flat cells.
    intro_frames(120, [&](const uint32_t* pixels) {
      ++frame;
      const std::string a = draw_fire_band(lighter_shown, pixels, c.columns, c.rows, c.terminal);
      const std::string b = draw_fire_band_reference(reference_shown, pixels, c.columns, c.rows, c.terminal);
      lighter_bytes += a.size();
      reference_bytes += b.size();
      lighter.feed(a);
      reference.feed(b);
      if (difference.empty()) {
        difference = VtermScreen::first_difference(lighter, reference);
        if (!difference.empty()) difference = "frame " + std::to_string(frame) + ", " + difference;
      }
    });
    EXPECT_EQ(difference, "") << "the first cell that differs";
    EXPECT_LE(lighter_bytes, reference_bytes);
  }
}

TEST(CellStream, TenSecondsOfFireAt160x50TakeUnderTwoThirdsOfTheStraightforwardBytes) {
  // 700 frames, 10 s at 70 a second, then the zoom, written as each way
  // writes it.
  struct Case {
    const char* what;
    TerminalAbilities terminal;
  };
  for (const Case& c : {Case{"24-bit", {}}, Case{"256 colours", {.colours = ColourDepth::xterm256}}}) {
    SCOPED_TRACE(c.what);
    TerminalPicture lighter_shown, reference_shown;
    size_t lighter = 0, reference = 0;
    intro_frames(700, [&](const uint32_t* pixels) {
      lighter += draw_fire_band(lighter_shown, pixels, 160, 50, c.terminal).size();
      reference += draw_fire_band_reference(reference_shown, pixels, 160, 50, c.terminal).size();
    });
    EXPECT_LT(lighter * 3, reference * 2) << lighter << " bytes against " << reference;
  }
}

namespace {
// A pseudo-terminal of 160x50 whose output the test reads, counting it.
struct CountingTerminal {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  int program_end = -1;
  CountingTerminal() {
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    program_end = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const winsize size{.ws_row = 50, .ws_col = 160, .ws_xpixel = 0, .ws_ypixel = 0};
    if (program_end >= 0) ::ioctl(program_end, TIOCSWINSZ, &size);
  }
  ~CountingTerminal() {
    for (int fd : {program_end, master})
      if (fd >= 0) ::close(fd);
  }
  CountingTerminal(const CountingTerminal&) = delete;
  CountingTerminal& operator=(const CountingTerminal&) = delete;

  // Reads what the program writes for `time`; the bytes read.
  size_t count_for(std::chrono::milliseconds time) const {
    size_t total = 0;
    const auto until = std::chrono::steady_clock::now() + time;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < until) {
      pollfd out{master, POLLIN, 0};
      if (::poll(&out, 1, 50) <= 0) continue;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    return total;
  }
};
}  // namespace

TEST(CellStream, OnAPseudoTerminalTenSecondsOfFireAt160x50InTrueColourAreUnder45MB) {
  // Today's stream took 62 MB in 10.5 s; the straightforward stream of the
  // same frames is measured in process above.
  const CountingTerminal terminal;
  ASSERT_GE(terminal.program_end, 0) << std::strerror(errno);
  const TempDir dir;
  Program program;
  ASSERT_TRUE(program.start({binary(), "--terminal", "--no-sound", "--terminal-graphics", "cells"},
                            {.set = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"LC_ALL", "C.UTF-8"}},
                             .errors_to = dir / "errors",
                             .input_from = terminal.program_end,
                             .output_to = terminal.program_end}));
  terminal.count_for(500ms);  // the first picture, whole
  const size_t bytes = terminal.count_for(10s);
  RecordProperty("bytes_in_10_s", std::to_string(bytes));
  std::printf("cells, 24-bit, 160x50: %.2f MB a second\n", static_cast<double>(bytes) / 10e6);
  EXPECT_LT(bytes, 45'000'000u);
  EXPECT_GT(bytes, 1'000'000u) << "the fire was drawn";
  ASSERT_TRUE(::write(terminal.master, "\x03", 1) == 1);
  const std::optional<int> code = program.exit_code_within(10s);
  EXPECT_EQ(code, 130);
}
