// The whole picture in a terminal that draws pixels: the terminal's answers
// read, the sixel and kitty images decoded by decoders of the test's own,
// the choice of drawing made against a pseudo-terminal the test answers
// for (none, garbage, late, partial), and real terminals under a virtual
// X server (xterm as a VT340 with 256 colour registers, kitty) showing the
// plain run's frames at the scale chosen, then the end screen.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "intro/intro.h"
#include "pc/scanout.h"
#include "terminal_draw/terminal_graphics.h"
#include "terminal_draw/terminal_keys.h"
#include "terminal_draw/terminal_query.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "tests/support/window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// An RGB picture, 0x00RRGGBB a pixel.
struct Rgb {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The frames of a plain run: `fire_frames` frames of fire, then the zoom,
// and the end screen, each as the VGA has it.
struct PlainRun {
  std::vector<Vga> frames;
  Vga end_screen;
};
PlainRun plain_run(uint64_t fire_frames) {
  PlainRun run;
  auto pc = std::make_unique<Pc>();
  auto intro = std::make_unique<IntroState>();
  pc->frame_drawn = [&](Pc& machine) {
    run.frames.push_back(machine.vga);
    if (run.frames.size() == fire_frames) push_key(machine.keyboard, key_word::enter);
  };
  run_intro(*pc, *intro);
  run.end_screen = pc->vga;
  return run;
}

// The VGA's picture as a 4:3 monitor shows it at `scale` (320 x 240 times
// it): each screen pixel the picture's pixel under its centre.
uint32_t expected_pixel(const Vga& vga, const std::vector<uint32_t>& scanned, int width, int height, int scale,
                        int x, int y) {
  const int sx = (2 * x + 1) * width / (2 * 320 * scale), sy = (2 * y + 1) * height / (2 * 240 * scale);
  (void)vga;
  return scanned[static_cast<size_t>(sy) * width + sx];
}

std::vector<uint32_t> scanned_out(const Vga& vga) {
  std::vector<uint32_t> pixels(static_cast<size_t>(scan_out_width(vga)) * scan_out_height(vga));
  if (vga.mode == vga::mode_13h)
    scan_out_graphics(vga, pixels.data());
  else
    scan_out_text(vga, pixels.data(), 0, false);
  return pixels;
}

bool near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > tolerance) return false;
  return true;
}

// --- decoders of the test's own -------------------------------------------

// A sixel image (DCS ... q ... ST) drawn onto a black picture of its raster
// size; colours given in percent, as sixel has them.
std::optional<Rgb> decode_sixel(const std::string& text) {
  const size_t start = text.find("\x1bP");
  if (start == std::string::npos) return std::nullopt;
  size_t i = text.find('q', start);
  if (i == std::string::npos) return std::nullopt;
  ++i;
  Rgb image;
  std::map<int, uint32_t> colours;
  uint32_t colour = 0;
  int x = 0, band = 0;
  auto number = [&](int& n) {
    n = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) n = n * 10 + (text[i++] - '0');
  };
  auto put = [&](int bits, int repeat) {
    for (int r = 0; r < repeat; ++r, ++x)
      for (int b = 0; b < 6; ++b)
        if (bits >> b & 1) {
          const int y = band * 6 + b;
          if (x < image.width && y < image.height) image.pixels[static_cast<size_t>(y) * image.width + x] = colour;
        }
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\x1b') break;  // ST
    if (c == '"') {
      ++i;
      int pan, pad, w, h;
      number(pan), ++i, number(pad), ++i, number(w), ++i, number(h);
      image.width = w;
      image.height = h;
      image.pixels.assign(static_cast<size_t>(w) * h, 0);
    } else if (c == '#') {
      ++i;
      int n;
      number(n);
      if (i < text.size() && text[i] == ';') {
        int kind, a, b, d;
        ++i, number(kind), ++i, number(a), ++i, number(b), ++i, number(d);
        if (kind != 2) return std::nullopt;
        auto widen = [](int percent) { return static_cast<uint32_t>(std::lround(percent * 255.0 / 100.0)); };
        colours[n] = widen(a) << 16 | widen(b) << 8 | widen(d);
      }
      colour = colours[n];
    } else if (c == '!') {
      ++i;
      int repeat;
      number(repeat);
      put(text[i] - '?', repeat);
      ++i;
    } else if (c == '$') {
      x = 0;
      ++i;
    } else if (c == '-') {
      x = 0;
      ++band;
      ++i;
    } else if (c >= '?' && c <= '~') {
      put(c - '?', 1);
      ++i;
    } else {
      ++i;
    }
  }
  if (image.width == 0) return std::nullopt;
  return image;
}

std::string unbase64(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

// A kitty image transmitted in chunks (APC G keys;payload ST): its size
// from s= and v=, its zlib-compressed 24-bit pixels unpacked.
std::optional<Rgb> decode_kitty(const std::string& text, std::map<std::string, std::string>& keys) {
  std::string payload;
  for (size_t at = text.find("\x1b_G"); at != std::string::npos; at = text.find("\x1b_G", at + 3)) {
    const size_t end = text.find("\x1b\\", at);
    const size_t semicolon = text.find(';', at);
    if (end == std::string::npos) return std::nullopt;
    const std::string control = text.substr(at + 3, std::min(semicolon, end) - at - 3);
    std::map<std::string, std::string> these;
    for (size_t k = 0; k < control.size();) {
      const size_t comma = std::min(control.find(',', k), control.size());
      const std::string pair = control.substr(k, comma - k);
      these[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
      k = comma + 1;
    }
    if (these.count("a") && these["a"] == "d") continue;  // a deletion
    if (these.count("a")) keys = these;
    if (semicolon < end) payload += text.substr(semicolon + 1, end - semicolon - 1);
  }
  if (keys["f"] != "24" || keys["o"] != "z") return std::nullopt;
  Rgb image{std::stoi(keys["s"]), std::stoi(keys["v"]), {}};
  const std::string packed = unbase64(payload);
  std::vector<unsigned char> rgb(static_cast<size_t>(image.width) * image.height * 3);
  uLongf size = rgb.size();
  if (uncompress(rgb.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), packed.size()) != Z_OK ||
      size != rgb.size())
    return std::nullopt;
  for (size_t p = 0; p < rgb.size(); p += 3)
    image.pixels.push_back(uint32_t{rgb[p]} << 16 | uint32_t{rgb[p + 1]} << 8 | rgb[p + 2]);
  return image;
}
}  // namespace

TEST(TerminalReplies, EachAnswerIsReadAndTheDeviceAttributesCloseThem) {
  struct Case {
    const char* what;
    std::string bytes;
    TerminalReplies replies;
  };
  const std::vector<Case> cases = {
      {"xterm -ti vt340", "\x1b[?1;0;256S\x1b[?2;0;1000;1000S\x1b[?63;1;2;4;6;9;15;16;22;28c",
       {.complete = true, .sixel = true, .colour_registers = 256, .largest_sixel = std::pair{1000, 1000}}},
      {"kitty", "\x1b_Gi=31;OK\x1b\\\x1b[4;396;639t\x1b[6;18;9t\x1b[?62;c",
       {.complete = true, .kitty = true, .window_pixels = std::pair{639, 396}, .cell_pixels = std::pair{9, 18}}},
      {"a terminal without graphics", "\x1b[?62;22c", {.complete = true}},
      {"kitty's query refused", "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\\x1b[?62;c", {.complete = true}},
      {"sixel registers refused", "\x1b[?1;3;0S\x1b[?62;4c", {.complete = true, .sixel = true}},
      {"nothing", "", {}},
      {"garbage", "\x1b[?6x2;4zzz\x01\x02", {}},
      {"cut short", "\x1b_Gi=31;OK\x1b\\\x1b[?63;1;4", {.kitty = true}},
      {"keys typed among the answers", "ab\x1b[A\x1b[?62;4c", {.complete = true, .sixel = true}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_replies(c.bytes), c.replies) << c.what;
}

TEST(TerminalReplies, ALateAnswerIsNoKeyButTheKeysAroundItAre) {
  const TerminalKeys keys = terminal_keys("x\x1b[?62;4c\x1b_Gi=31;OK\x1b\\\x1b[4;396;639t\x1b[?1;0;256Sy\x1b[A");
  EXPECT_EQ(keys.keys.size(), 3u) << "x, y and an arrow";
  EXPECT_FALSE(keys.interrupt);
  EXPECT_EQ(keys.unfinished, 0u);
  // An answer cut short by the read: its start is kept for the rest.
  struct Case {
    std::string bytes;
    size_t keys, unfinished;
  };
  const Case cut[] = {{"x\x1b[?62;", 1, 6}, {"\x1b_Gi=31;OK", 0, 10}, {"\x1b_Gi=31;OK\x1b", 0, 11}, {"xy\x1b[", 3, 0}};
  for (const Case& c : cut) {
    const TerminalKeys k = terminal_keys(c.bytes);
    EXPECT_EQ(k.keys.size(), c.keys) << c.bytes.substr(1);
    EXPECT_EQ(k.unfinished, c.unfinished) << c.bytes.substr(1);
  }
}

TEST(PicturePlace, TheLargestWholeMultipleOfTheFourByThreePictureAboveTheLastRowCentred) {
  struct Case {
    int columns, rows, width, height;
    std::optional<std::pair<int, int>> largest;
    std::optional<PicturePlace> place;
  };
  const std::vector<Case> cases = {
      // 6x13 cells: 720x585, 572 above the last row: twice, 640x480, from
      // (40, 46): column 6 and 4 pixels, row 3 and 7 pixels.
      {120, 45, 720, 585, std::nullopt, PicturePlace{2, 640, 480, 6, 3, 4, 7}},
      // Wide, 10x20 cells, 980 above the last row: the height decides, four
      // times, 1280x960 from (360, 10).
      {200, 50, 2000, 1000, std::nullopt, PicturePlace{4, 1280, 960, 36, 0, 0, 10}},
      // A sixel terminal that takes 1000x1000 at most: three times, not
      // four; 960x720 from (320, 230).
      {160, 60, 1600, 1200, std::pair{1000, 1000}, PicturePlace{3, 960, 720, 32, 11, 0, 10}},
      // Smaller than 320x240 above the last row: no picture.
      {80, 24, 640, 240, std::nullopt, std::nullopt},
      {80, 1, 640, 480, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(place_picture(c.columns, c.rows, c.width, c.height, c.largest), c.place)
        << c.columns << "x" << c.rows << " in " << c.width << "x" << c.height;
}

TEST(GraphicsEncoder, SixelAndKittyImagesDecodeToThePictureInItsOwnColours) {
  const PlainRun run = plain_run(60);
  struct Case {
    const char* what;
    const Vga* vga;
    int scale;
  };
  const Case cases[] = {{"a fire frame with a message", &run.frames[55], 1},
                        {"the zoom", &run.frames[run.frames.size() - 10], 2},
                        {"the end screen", &run.end_screen, 1}};
  for (GraphicsProtocol protocol : {GraphicsProtocol::sixel, GraphicsProtocol::kitty}) {
    GraphicsEncoder encoder(protocol);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (protocol == GraphicsProtocol::sixel ? ", sixel" : ", kitty"));
      const PicturePlace place{c.scale, 320 * c.scale, 240 * c.scale, 3, 2, 5, 1};
      const IndexedPicture picture = scale_picture(indexed_picture(*c.vga), place.width, place.height);
      std::string out, error;
      ASSERT_TRUE(encoder.encode(picture, place, out, error)) << error;
      EXPECT_EQ(out.rfind("\x1b[3;4H", 0), 0u) << "the cursor at row 3, column 4 first";
      std::map<std::string, std::string> keys;
      const std::optional<Rgb> image =
          protocol == GraphicsProtocol::sixel ? decode_sixel(out) : decode_kitty(out, keys);
      ASSERT_TRUE(image);
      ASSERT_EQ(image->width, place.width);
      ASSERT_EQ(image->height, place.height);
      if (protocol == GraphicsProtocol::kitty) {
        EXPECT_EQ(keys["X"], "5");
        EXPECT_EQ(keys["Y"], "1");
      }
      const std::vector<uint32_t> scanned = scanned_out(*c.vga);
      const int w = scan_out_width(*c.vga), h = scan_out_height(*c.vga);
      // Sixel gives colours in percent: within 2 of the 8-bit value.
      const int tolerance = protocol == GraphicsProtocol::sixel ? 2 : 0;
      int wrong = 0;
      for (int y = 0; y < place.height; ++y)
        for (int x = 0; x < place.width; ++x)
          wrong += !near(image->at(x, y), expected_pixel(*c.vga, scanned, w, h, c.scale, x, y), tolerance);
      EXPECT_EQ(wrong, 0);
    }
  }
}

namespace {
// A pseudo-terminal of 80x24 cells and 800x600 pixels that the test answers
// for: it reads what the program writes and types what a terminal would
// answer.
struct AnsweringTerminal {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  int program_end = -1;
  std::string written;  // everything the program wrote so far

  AnsweringTerminal() {
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    program_end = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 800, .ws_ypixel = 600};
    if (program_end >= 0) ::ioctl(program_end, TIOCSWINSZ, &size);
  }
  ~AnsweringTerminal() {
    for (int fd : {program_end, master})
      if (fd >= 0) ::close(fd);
  }
  AnsweringTerminal(const AnsweringTerminal&) = delete;
  AnsweringTerminal& operator=(const AnsweringTerminal&) = delete;

  // Reads what comes until `found` holds of it or `limit` passes.
  bool read_until(const std::function<bool(const std::string&)>& found, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (!found(written)) {
      if (std::chrono::steady_clock::now() > until) return false;
      pollfd out{master, POLLIN, 0};
      if (::poll(&out, 1, 20) <= 0) continue;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      written.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Goes on reading for `time`, as a terminal does while it waits.
  void read_for(std::chrono::milliseconds time) {
    read_until([](const std::string&) { return false; }, time);
  }
  void type(const std::string& bytes) const { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // Bytes typed that nobody has read.
  int unread() const {
    int n = -1;
    ::ioctl(program_end, FIONREAD, &n);
    return n;
  }
};

enum class Seen { nothing, cells, sixel, kitty };

// How the picture is drawn in `text`, from its first picture on.
Seen drawing_in(const std::string& text) {
  const size_t sixel = text.find("\x1bP"), kitty = text.find("\x1b_Ga=T");
  const size_t cells = std::min({text.find("▀"), text.find("▄"), text.find("█")});
  const size_t first = std::min({sixel, kitty, cells});
  if (first == std::string::npos) return Seen::nothing;
  return first == sixel ? Seen::sixel : first == kitty ? Seen::kitty : Seen::cells;
}

const char* name_of(Seen seen) {
  switch (seen) {
    case Seen::nothing: return "nothing";
    case Seen::cells: return "cells";
    case Seen::sixel: return "sixel";
    case Seen::kitty: return "kitty";
  }
  return "";
}
}  // namespace

TEST(TerminalQuery, EachAnswerEndsInItsDrawingWithinTheBoundAndNothingLeftUnread) {
  struct Case {
    const char* what;
    std::string answer;
    std::chrono::milliseconds after;  // how long the terminal takes to answer
    Seen drawing;
    std::string option = "auto";
    std::string rest = "";  // the rest of the answer, a little later
  };
  const std::string sixel_answer = "\x1b[?1;0;256S\x1b[?2;0;1000;1000S\x1b[?63;1;2;4;6;9c";
  const std::string kitty_answer = "\x1b_Gi=31;OK\x1b\\\x1b[?62;c";
  const std::vector<Case> cases = {
      {"a VT340 with 256 registers", sixel_answer, 0ms, Seen::sixel},
      {"kitty", kitty_answer, 0ms, Seen::kitty},
      {"kitty, answering slowly but within the bound", kitty_answer, 150ms, Seen::kitty},
      {"a terminal without graphics", "\x1b[?62;22c", 0ms, Seen::cells},
      {"sixel with 16 registers", "\x1b[?1;0;16S\x1b[?62;4c", 0ms, Seen::cells},
      {"no answer", "", 0ms, Seen::cells},
      {"garbage", "\x1b[?6x2;4zzz\x01\x02 q", 0ms, Seen::cells},
      {"a partial answer", "\x1b_Gi=31;O", 0ms, Seen::cells},
      {"the whole answer, late", sixel_answer, 1200ms, Seen::cells},
      {"the whole answer, late, in two pieces", "\x1b[?1;0;256S\x1b[?2;0;10", 1200ms, Seen::cells, "auto",
       "00;1000S\x1b[?63;1;2;4;6;9c"},
      {"sixel asked for, no answer", "", 0ms, Seen::sixel, "sixel"},
      {"cells asked for", "", 0ms, Seen::cells, "cells"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnsweringTerminal terminal;
    ASSERT_GE(terminal.program_end, 0) << std::strerror(errno);
    const TempDir dir;
    Program program;
    ASSERT_TRUE(program.start({binary(), "--terminal", "--no-sound", "--terminal-graphics", c.option},
                              {.unset = {"TMUX", "STY", "COLORTERM", "NO_COLOR"},
                               .set = {{"TERM", "xterm-256color"}, {"LC_ALL", "C.UTF-8"}},
                               .errors_to = dir / "errors",
                               .input_from = terminal.program_end,
                               .output_to = terminal.program_end}));
    const auto start = std::chrono::steady_clock::now();
    if (c.option != "cells") {
      ASSERT_TRUE(terminal.read_until([](const std::string& t) { return t.find("\x1b[c") != std::string::npos; }, 10s))
          << "the questions";
      terminal.read_for(c.after);
      if (!c.answer.empty()) terminal.type(c.answer);
      if (!c.rest.empty()) {
        terminal.read_for(200ms);
        terminal.type(c.rest);
      }
    }
    ASSERT_TRUE(terminal.read_until([](const std::string& t) { return drawing_in(t) != Seen::nothing; }, 10s))
        << read_file(dir / "errors");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(name_of(drawing_in(terminal.written)), std::string(name_of(c.drawing)));
    EXPECT_LT(took, 1500ms + c.after) << "the first picture soon after the questions";
    // Nothing of the answer, late or not, was a key: the fire burns on.
    terminal.read_for(2s);
    EXPECT_TRUE(program.runs_on_for(0ms));
    terminal.type("\x03");
    EXPECT_EQ(program.exit_code_within(10s), 130) << read_file(dir / "errors");
    EXPECT_EQ(terminal.unread(), 0) << "bytes left in the input";
  }
}

namespace {
// The whole screen of the virtual X server.
Rgb screenshot(Display* display) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes a;
  XGetWindowAttributes(display, root, &a);
  Rgb shot{a.width, a.height, {}};
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
  if (!image) return {};
  shot.pixels.resize(static_cast<size_t>(a.width) * a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      shot.pixels[static_cast<size_t>(y) * a.width + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
  XDestroyImage(image);
  return shot;
}

// Where a picture of the VGA's, at some scale, stands in a screenshot.
struct Found {
  size_t frame;  // which of the candidates
  int scale, left, top;
};

// Looks for one of `candidates` in `shot` at scales 1..4, over the rows it
// shows (screen rows `first_row`..`last_row`, as the whole picture is
// compared): a few bright pixels tried first at every place, then every
// pixel of those rows where they all match.
std::optional<Found> find_picture(const Rgb& shot, const std::vector<const Vga*>& candidates, int first_row,
                                  int last_row, int tolerance) {
  for (int scale = 1; scale <= 4; ++scale) {
    const int width = 320 * scale, height = 240 * scale;
    if (width > shot.width || height > shot.height) break;
    for (size_t f = 0; f < candidates.size(); ++f) {
      const Vga& vga = *candidates[f];
      const std::vector<uint32_t> scanned = scanned_out(vga);
      const int w = scan_out_width(vga), h = scan_out_height(vga);
      const int y0 = (first_row * 240 * scale + h - 1) / h, y1 = (last_row + 1) * 240 * scale / h;
      // Samples: bright pixels spread over the rows compared.
      std::vector<std::pair<int, int>> samples;
      for (int y = y0; y < y1 && samples.size() < 48; y += std::max(1, (y1 - y0) / 12))
        for (int x = scale; x < width; x += width / 9) {
          const uint32_t c = expected_pixel(vga, scanned, w, h, scale, x, y);
          if ((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF) > 200) samples.emplace_back(x, y);
        }
      if (samples.size() < 4) continue;
      for (int top = 0; top + height <= shot.height; ++top)
        for (int left = 0; left + width <= shot.width; ++left) {
          bool all = true;
          for (const auto& [x, y] : samples)
            if (!near(shot.at(left + x, top + y), expected_pixel(vga, scanned, w, h, scale, x, y), tolerance)) {
              all = false;
              break;
            }
          if (!all) continue;
          int wrong = 0;
          for (int y = y0; y < y1 && wrong == 0; ++y)
            for (int x = 0; x < width; ++x)
              wrong += !near(shot.at(left + x, top + y), expected_pixel(vga, scanned, w, h, scale, x, y), tolerance);
          if (wrong == 0) return Found{f, scale, left, top};
        }
    }
  }
  return std::nullopt;
}

class TerminalWindowTest : public WindowTest {
 protected:
  // Runs the program with --terminal in `terminal` (its command up to the
  // command it runs), at a slow pace so that a frame stands while it is
  // looked at; the shell then notes the exit code and the terminal's
  // settings.
  void start_in(std::vector<std::string> terminal, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::string command = "unset TMUX STY COLORTERM NO_COLOR; LC_ALL=C.UTF-8 " + binary() +
                                " --terminal --no-sound --fps 4 2>" + (scratch / "errors").string() + "; echo $? > " +
                                (scratch / "rc.tmp").string() + "; stty -a > " + (scratch / "stty").string() +
                                "; mv " + (scratch / "rc.tmp").string() + " " + (scratch / "rc").string() +
                                "; sleep 60";
    terminal.insert(terminal.end(), {"sh", "-c", command});
    ProgramSetup setup{.set = {{"DISPLAY", display_name}}, .errors_to = scratch / "terminal.log"};
    for (const auto& e : env) setup.set.push_back(e);
    ASSERT_TRUE(program.start(terminal, setup));
  }

  // The terminal's window: the one mapped child of the root.
  Window terminal_window() {
    Window found = 0;
    wait_for(
        [&] {
          Window root, parent, *children = nullptr;
          unsigned count = 0;
          XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
          for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.width > 100)
              found = children[i];
          }
          if (children) XFree(children);
          return found != 0;
        },
        10s);
    return found;
  }

  // The fire, then the end screen, at `scale` where the run puts it, then
  // a key gives the shell its terminal back, sane.
  void expect_whole_run(int tolerance, const std::function<void(const Found&, const XWindowAttributes&)>& placed) {
    const Window window = terminal_window();
    ASSERT_NE(window, 0u) << read_file(scratch / "terminal.log");
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    const PlainRun run = plain_run(400);
    std::vector<const Vga*> fire;
    for (size_t f = 0; f < 100; ++f) fire.push_back(&run.frames[f]);
    // The band's rows, screen rows 25..171.
    std::optional<Found> found;
    for (int attempt = 0; attempt < 40 && !found; ++attempt) {
      std::this_thread::sleep_for(300ms);
      found = find_picture(screenshot(display), fire, 25, 171, tolerance);
    }
    ASSERT_TRUE(found) << "no frame of the plain run's first 100 on the screen; " << read_file(scratch / "errors");
    std::printf("frame %zu at %dx, from (%d, %d)\n", found->frame + 1, found->scale, found->left, found->top);
    placed(*found, attributes);

    focus(window);
    press(XK_space);  // ends the fire
    std::this_thread::sleep_for(400ms);
    press(XK_space);  // ends the zoom
    std::optional<Found> end;
    for (int attempt = 0; attempt < 30 && !end; ++attempt) {
      std::this_thread::sleep_for(300ms);
      end = find_picture(screenshot(display), {&run.end_screen}, 0, 399, tolerance);
    }
    ASSERT_TRUE(end) << "the end screen as a picture; " << read_file(scratch / "errors");
    EXPECT_EQ(end->scale, found->scale);
    EXPECT_EQ(end->left, found->left);
    EXPECT_EQ(end->top, found->top);
    EXPECT_FALSE(fs::exists(scratch / "rc")) << "the end screen stands until a key";
    press(XK_space);
    ASSERT_TRUE(wait_for([&] { return fs::exists(scratch / "rc"); }, 10s)) << read_file(scratch / "errors");
    EXPECT_EQ(read_file(scratch / "rc"), "0\n") << read_file(scratch / "errors");
    std::istringstream stty(read_file(scratch / "stty"));
    std::vector<std::string> words;
    for (std::string word; stty >> word;) words.push_back(word);
    for (const char* setting : {"icanon", "echo", "isig", "icrnl", "opost"})
      EXPECT_NE(std::find(words.begin(), words.end(), setting), words.end()) << setting << " is back on";
  }
};
}  // namespace

TEST_F(TerminalWindowTest, XtermAsAVT340ShowsThePlainRunsFramesInSixelThenTheEndScreen) {
  if (access("/usr/bin/xterm", X_OK) != 0) GTEST_SKIP() << "xterm is not installed";
  // 120x45 cells of xterm's 6x13 font, no border: 720x585 pixels, 572
  // above the last row: twice 320x240, 640x480, from (40, 46), which the
  // sixel image takes from the cell it is in, column 6 and row 3: (36, 39).
  start_in({"xterm", "-geometry", "120x45+0+0", "-b", "0", "-bw", "0", "-fn", "fixed", "-ti", "vt340", "-xrm",
            "XTerm*numColorRegisters: 256", "-xrm", "XTerm*maxGraphicSize: 1000x1000", "-e"});
  // Sixel colours are in percent: within 2 of the 8-bit value.
  expect_whole_run(2, [](const Found& found, const XWindowAttributes& window) {
    EXPECT_EQ(window.width, 720);
    EXPECT_EQ(found.scale, 2);
    EXPECT_EQ(found.left, 36);
    EXPECT_EQ(found.top, 39);
  });
}

TEST_F(TerminalWindowTest, KittyShowsThePlainRunsFramesInItsGraphicsThenTheEndScreen) {
  if (access("/usr/bin/kitty", X_OK) != 0) GTEST_SKIP() << "kitty is not installed";
  // Kitty draws with OpenGL: Mesa's software renderer here.
  start_in({"kitty", "--config", "NONE", "-o", "initial_window_width=800", "-o", "initial_window_height=600", "-o",
            "window_padding_width=0", "-o", "remember_window_size=no", "-o", "update_check_interval=0"},
           {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"KITTY_CONFIG_DIRECTORY", (scratch / "kitty").string()}});
  expect_whole_run(0, [](const Found& found, const XWindowAttributes& window) {
    // The largest whole multiple that fits, a row kept free: 800x600 holds
    // twice 320x240, not three times; centred across to the pixel.
    EXPECT_EQ(found.scale, 2) << window.width << "x" << window.height;
    // Centred in the cells' area, which a cell's width at most leaves
    // short of the window's.
    EXPECT_NEAR(found.left, (window.width - 640) / 2, 12);
    EXPECT_LE(found.top, (window.height - 480) / 2);
  });
}
