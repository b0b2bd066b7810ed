// The terminal front end: key decoding, the half-block picture and its
// updates in the colours and characters each terminal has, and the program
// itself driven in tmux, where it must give the terminal back as it found
// it on every way out, and refuse a dumb terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/stand_in.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "tests/support/vterm_screen.h"

#include "terminal/terminal.h"
#include "terminal_draw/fire_band.h"
#include "terminal_draw/terminal_keys.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// A 320x200 picture of one colour, with an optional block of another.
std::vector<uint32_t> picture(uint32_t colour) { return std::vector<uint32_t>(320 * 200, colour); }

// The band's cells a stream writes: its block characters, and the spaces
// that stand for cells of one colour (no escape code holds a space).
size_t block_cells(const std::string& text) {
  return count_of(text, "▀") + count_of(text, "▄") + count_of(text, "█") + count_of(text, " ");
}

// The characters a stream writes: what is left once its escape codes and
// backspaces are taken out, in UTF-8 characters.
size_t characters_written(const std::string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      i = text.find_first_not_of("0123456789;", i + 2);
      if (i == std::string::npos) break;
    } else if (text[i] != '\b' && (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
      ++n;
    }
  }
  return n;
}

// The cursor moves in a stream: CUP, CUU, CUD, CUF, CUB, CHA, and each
// run of backspaces.
size_t cursor_moves(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
    const size_t end = text.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && std::string_view("HABCDG").find(text[end]) != std::string_view::npos) ++n;
  }
  for (size_t at = text.find('\b'); at != std::string::npos; at = text.find('\b', text.find_first_not_of('\b', at)))
    ++n;
  return n;
}
}  // namespace

TEST(TerminalKeys, EachKeyIsOneKeyWordAndCtrlCIsAnInterrupt) {
  struct Case {
    std::string bytes;
    size_t keys;
    bool interrupt;
  };
  const std::vector<Case> cases = {
      {"a", 1, false},          {"\r", 1, false},       {"ab c", 4, false},
      {"\x1b", 1, false},       {"\x1b[A", 1, false},    {"\x1b[1;5C", 1, false},
      {"\x1bOP", 1, false},     {"\x1b[A\x1b[B", 2, false}, {"\xc3\xa9", 1, false},
      {"\x03", 0, true},        {"ab\x03" "cd", 2, true},  {"", 0, false},
  };
  for (const Case& c : cases) {
    const TerminalKeys keys = terminal_keys(c.bytes);
    EXPECT_EQ(keys.keys.size(), c.keys) << "bytes of length " << c.bytes.size();
    EXPECT_EQ(keys.interrupt, c.interrupt) << "bytes of length " << c.bytes.size();
  }
  // Ctrl+Z asks to suspend; the keys before it still count.
  const TerminalKeys suspended = terminal_keys("ab\x1a" "c");
  EXPECT_TRUE(suspended.suspend);
  EXPECT_FALSE(suspended.interrupt);
  EXPECT_EQ(suspended.keys.size(), 2u);
  EXPECT_EQ(terminal_keys("\r").keys.at(0), 0x1C0D);  // Enter, as the BIOS gives it
  EXPECT_EQ(terminal_keys("q").keys.at(0) & 0xFF, 'q');
}

TEST(TerminalPicture, BandFitsTheTerminalInItsOwnShapeAndIsCentred) {
  const std::vector<std::pair<int, int>> sizes = {{80, 24}, {100, 40}, {200, 50}, {60, 20}, {40, 60}, {1, 1}};
  for (const auto& [columns, rows] : sizes) {
    const BandPlace band = place_band(columns, rows);
    EXPECT_GE(band.left, 0);
    EXPECT_GE(band.top, 0);
    EXPECT_LE(band.left + band.columns, columns);
    EXPECT_LE(band.top + band.rows, rows);
    EXPECT_LE(std::abs(2 * band.left + band.columns - columns), 1);
    EXPECT_LE(std::abs(2 * band.top + band.rows - rows), 1);
    // 320 by 147 pixels on a 4:3 screen, two square pixels to a cell: the
    // width is 1.814 times the height in pixel rows, to within a cell.
    if (columns >= 20 && rows >= 10) {
      EXPECT_NEAR(band.columns / (2.0 * band.rows), 800.0 / 441.0, 0.12) << columns << "x" << rows;
      EXPECT_TRUE(band.columns == columns || band.rows == rows) << "the band uses the whole width or height";
    }
  }
}

TEST(TerminalPicture, FirstDrawWritesEveryBandCellThenOnlyWhatChanged) {
  TerminalPicture shown;
  VtermScreen screen(24, 80);
  auto pixels = picture(0x102030);
  const BandPlace band = place_band(80, 24);
  const std::string first = draw_fire_band(shown, pixels.data(), 80, 24);
  screen.feed(first);
  EXPECT_EQ(block_cells(first), static_cast<size_t>(band.columns * band.rows));
  const VtermScreen::Look colour = {0, 0x1102030, 0x1102030};
  for (int r = band.top; r < band.top + band.rows; ++r)
    for (int c = band.left; c < band.left + band.columns; ++c) ASSERT_EQ(screen.look(r, c), colour) << r << "," << c;

  EXPECT_EQ(draw_fire_band(shown, pixels.data(), 80, 24), "") << "nothing changed, nothing written";

  // One screen pixel in the band changes: one cell is redrawn.
  pixels[100 * 320 + 160] = 0xFFFFFF;
  const std::string one = draw_fire_band(shown, pixels.data(), 80, 24);
  EXPECT_EQ(block_cells(one), 1u);
  EXPECT_EQ(cursor_moves(one), 1u) << "one cursor move";

  // Outside the band (screen rows 0..24 and 172..199) nothing is shown.
  pixels[10 * 320 + 5] = 0xFFFFFF;
  pixels[190 * 320 + 5] = 0xFFFFFF;
  EXPECT_EQ(draw_fire_band(shown, pixels.data(), 80, 24), "");
}

TEST(TerminalPicture, WithRepARowOfOneColourIsOneSpaceRepeated) {
  // 80x24: the band is 80x22 from row 2 (1-based). Each row: the cursor
  // to its start (after the last column it is not known), one space in the
  // band's colour (set once) and 79 more by REP.
  TerminalPicture shown;
  auto pixels = picture(0x102030);
  const std::string first = draw_fire_band(shown, pixels.data(), 80, 24, {.repeats = true});
  std::string expected = "\x1b[0;48;2;0;0;0m\x1b[2J\x1b[2;1H\x1b[48;2;16;32;48m \x1b[79b";
  for (int row = 3; row <= 23; ++row) expected += "\x1b[" + std::to_string(row) + ";1H \x1b[79b";
  EXPECT_EQ(first, expected);
  VtermScreen screen(24, 80);
  screen.feed("\x1b[?7l");  // no autowrap, as the terminal front end sets it
  screen.feed(first);
  for (int r = 1; r <= 22; ++r)
    for (int c : {0, 1, 40, 79}) EXPECT_EQ(screen.look(r, c), (VtermScreen::Look{0, 0x1102030, 0x1102030})) << r << "," << c;
  EXPECT_EQ(screen.look(0, 0), (VtermScreen::Look{0, 0x1000000, 0x1000000})) << "above the band: cleared black";
  EXPECT_EQ(screen.look(23, 0), (VtermScreen::Look{0, 0x1000000, 0x1000000})) << "below it";
}

TEST(TerminalPicture, UpperAndLowerHalfOfACellTakeTheirOwnPixelRows) {
  TerminalPicture shown;
  VtermScreen screen(24, 80);
  // Top half of the band red, bottom half blue; a band of 2 x rows pixel
  // rows: the cell on the dividing line is the only mixed one.
  std::vector<uint32_t> pixels(320 * 200, 0x0000FF);
  for (int y = 0; y < 25 + 147 / 2; ++y)
    for (int x = 0; x < 320; ++x) pixels[y * 320 + x] = 0xFF0000;
  screen.feed(draw_fire_band(shown, pixels.data(), 80, 24));
  const BandPlace band = place_band(80, 24);
  const int middle = band.left + band.columns / 2;
  EXPECT_EQ(screen.look(band.top, middle), (VtermScreen::Look{0, 0x1FF0000, 0x1FF0000}));
  EXPECT_EQ(screen.look(band.top + band.rows - 1, middle), (VtermScreen::Look{0, 0x10000FF, 0x10000FF}));
  // A resize redraws the whole band at the new size, after a clear.
  const std::string resized = draw_fire_band(shown, pixels.data(), 60, 20);
  const BandPlace smaller = place_band(60, 20);
  EXPECT_EQ(resized.rfind("\x1b[0;48;2;0;0;0m\x1b[2J", 0), 0u);
  EXPECT_EQ(block_cells(resized), static_cast<size_t>(smaller.columns * smaller.rows));
}

TEST(TerminalPicture, EachTerminalGetsTheBandInTheColoursAndCharactersItHas) {
  struct Case {
    const char* what;
    TerminalAbilities terminal;
    std::string clear;                 // what the first drawing starts with
    std::string cell;                  // what each cell of the band is drawn as; empty: a block
    uint32_t shown;                    // the colour of a band all VGA red (170, 0, 0), as the terminal holds it
    std::vector<std::string> absent;
  };
  using enum ColourDepth;
  constexpr CharacterSet ascii = CharacterSet::ascii;
  constexpr uint32_t no_colour = 0x4000000;  // the terminal's own background
  const std::vector<Case> cases = {
      {"24-bit colour", {}, "\x1b[0;48;2;0;0;0m\x1b[2J", "", 0x1AA0000, {";5;"}},
      {"256 colours", {.colours = xterm256}, "\x1b[0;48;5;16m\x1b[2J", "", 0x2000000 + 124, {";2;"}},
      {"16 colours", {.colours = sixteen}, "\x1b[0;40m\x1b[2J", "", 0x2000000 + 1, {";2;", ";5;"}},
      {"16 colours, not UTF-8", {.colours = sixteen, .characters = ascii}, "\x1b[0;40m\x1b[2J", " ", 0x2000000 + 1,
       {"\x1b[31m", "▀"}},
      {"256 colours, not UTF-8", {.colours = xterm256, .characters = ascii}, "\x1b[0;48;5;16m\x1b[2J", " ",
       0x2000000 + 124, {"\x1b[38;", "▀"}},
      {"no colours", {.colours = none}, "\x1b[0m\x1b[2J", ".", no_colour, {"m", "▀"}},
      {"no colours, not UTF-8", {.colours = none, .characters = ascii}, "\x1b[0m\x1b[2J", ".", no_colour, {"m", "▀"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalPicture shown;
    VtermScreen screen(24, 80);
    auto pixels = picture(0xAA0000);
    const BandPlace band = place_band(80, 24);
    const std::string first = draw_fire_band(shown, pixels.data(), 80, 24, c.terminal);
    ASSERT_EQ(first.rfind(c.clear, 0), 0u) << "the screen cleared in the terminal's black";
    const std::string cells = first.substr(c.clear.size());
    const size_t band_cells = static_cast<size_t>(band.columns * band.rows);
    EXPECT_EQ(c.cell.empty() ? block_cells(cells) : count_of(cells, c.cell), band_cells);
    screen.feed(first);
    const int r = band.top + band.rows / 2, column = band.left + band.columns / 2;
    const uint32_t character = c.cell.empty() || c.cell == " " ? 0 : static_cast<uint8_t>(c.cell[0]);
    // A shading character is in the terminal's own colours.
    const VtermScreen::Look look = character ? VtermScreen::Look{character, 0x3000000, no_colour}
                                             : VtermScreen::Look{0, c.shown, c.shown};
    EXPECT_EQ(screen.look(r, column), look);
    for (const std::string& piece : c.absent) EXPECT_EQ(cells.find(piece), std::string::npos) << piece;
    if (!c.cell.empty()) {
      EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](char b) { return b > 0 && b < 0x7F; }))
          << "plain ASCII";
    }
    EXPECT_EQ(draw_fire_band(shown, pixels.data(), 80, 24, c.terminal), "") << "nothing changed, nothing written";
    // A white square in the middle: some cells redrawn, no clear.
    for (int y = 90; y < 106; ++y)
      for (int x = 150; x < 166; ++x) pixels[y * 320 + x] = 0xFFFFFF;
    const std::string changed = draw_fire_band(shown, pixels.data(), 80, 24, c.terminal);
    EXPECT_EQ(changed.find("\x1b[2J"), std::string::npos);
    EXPECT_GE(cursor_moves(changed), 1u);
    // The square covers 5 columns by 4 rows of cells at 80x24.
    EXPECT_LE(characters_written(changed), 20u) << "the cells of the square only";
    EXPECT_LE(cursor_moves(changed), characters_written(changed)) << "at most a move a cell";
    // The same picture for a terminal of other abilities: drawn anew.
    const TerminalAbilities other = {.colours = c.terminal.colours == sixteen ? xterm256 : sixteen};
    const std::string redrawn = draw_fire_band(shown, pixels.data(), 80, 24, other);
    EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(block_cells(redrawn), band_cells);
  }
}

TEST(TerminalPicture, WithoutColoursBrighterCellsTakeDenserCharacters) {
  TerminalPicture shown;
  const std::vector<std::pair<uint32_t, char>> shades = {
      {0x000000, ' '}, {0x202020, '.'}, {0xAA5500, '-'}, {0x808080, '+'},
      {0xFFAA00, '*'}, {0xC8C8C8, '#'}, {0xDCDCDC, '%'}, {0xFFFFFF, '@'},
  };
  for (const auto& [colour, shade] : shades) {
    auto pixels = picture(colour);
    const std::string text = draw_fire_band(shown, pixels.data(), 80, 24, {.colours = ColourDepth::none});
    std::string characters;  // what is left once the cursor moves are taken out
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\x1b') {
        i = text.find_first_of("HJm", i);
        continue;
      }
      characters += text[i];
    }
    ASSERT_FALSE(characters.empty() && colour != 0) << std::hex << colour;
    EXPECT_EQ(characters.find_first_not_of(shade), std::string::npos) << std::hex << colour << ": " << characters;
  }
}

namespace {
// tmux reads no configuration of the machine's: an empty file of ours.
std::string empty_config(const TempDir& dir) {
  const std::string path = dir / "tmux.conf";
  if (!fs::exists(path)) std::ofstream{path};
  return path;
}

// One tmux server of our own, with one pane running the program and then
// recording its exit code and the terminal's settings.
struct TmuxPane {
  TempDir dir;

  // `launcher` starts the program with the environment of the terminal it
  // is to find: by default a UTF-8 locale in tmux's own TERM.
  explicit TmuxPane(const std::string& arguments, const std::string& launcher = "env LC_ALL=C.UTF-8") {
    // A socket's path has room for 107 bytes.
    EXPECT_LT((dir / "tmux").string().size(), 100u) << "a shorter TMPDIR is needed for tmux's socket";
    // No display, as over SSH: without --terminal the program falls back to
    // the terminal (and must not take SDL's invisible offscreen driver for
    // a window).
    const std::string command = "unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER; " + launcher + " " + binary() + " " +
                                arguments + "; echo $? > " + (dir / "rc.tmp").string() + "; stty -a > " +
                                (dir / "stty").string() + "; mv " + (dir / "rc.tmp").string() + " " +
                                (dir / "rc").string() + "; sleep 60";
    tmux({"new-session", "-d", "-x", "100", "-y", "40", "sh", "-c", command});
  }
  ~TmuxPane() { tmux({"kill-server"}); }

  std::string tmux(std::vector<std::string> args) {
    // The server's socket lives in our directory and goes with it.
    args.insert(args.begin(), {"tmux", "-S", dir / "tmux", "-f", empty_config(dir)});
    return run_program(args, Output::with_errors).output;
  }
  std::string screen() { return tmux({"capture-pane", "-p", "-J", "-S", "-200"}); }
  std::string visible() { return tmux({"capture-pane", "-p"}); }
  std::string visible_in_colour() { return tmux({"capture-pane", "-p", "-e"}); }
  std::string flags() { return tmux({"display-message", "-p", "#{cursor_flag} #{alternate_on}"}); }
  std::optional<int> exit_code() {
    if (!fs::exists(dir / "rc")) return std::nullopt;
    return std::stoi(read_file(dir / "rc"));
  }
  bool drawing() {
    return wait_for([&] { return visible().find("▀") != std::string::npos; });
  }
  // The intro's process: the child of the pane's shell.
  pid_t program() {
    const std::string shell = tmux({"display-message", "-p", "#{pane_pid}"});
    const int shell_pid = std::stoi(shell);
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string stat = read_file(entry.path() / "stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      int parent;
      rest >> state >> parent;
      if (parent == shell_pid && read_file(entry.path() / "comm").rfind("fireintro", 0) == 0)
        return std::stoi(entry.path().filename().string());
    }
    return -1;
  }
  // The terminal after the run: line discipline, cursor and screen back.
  void expect_restored() {
    std::istringstream stty(read_file(dir / "stty"));
    std::vector<std::string> words;
    for (std::string word; stty >> word;) words.push_back(word);
    for (const char* setting : {"icanon", "echo", "isig", "icrnl", "opost"})
      EXPECT_NE(std::find(words.begin(), words.end(), setting), words.end()) << setting << " is back on";
    EXPECT_EQ(flags(), "1 0\n") << "cursor visible, main screen";
  }
};
}  // namespace

TEST(TerminalFrontEnd, WithoutADisplayRunsInTheTerminalAndLeavesTheEndScreen) {
  TmuxPane pane("");
  ASSERT_TRUE(pane.drawing()) << pane.visible();
  EXPECT_EQ(pane.flags(), "0 1\n") << "cursor hidden on the alternate screen while the fire burns";
  // The band on 100x40 fills the width: 100 cells wide.
  const std::string fire = pane.visible();
  size_t widest = 0;
  std::istringstream lines(fire);
  for (std::string line; std::getline(lines, line);) widest = std::max(widest, block_cells(line));
  EXPECT_EQ(widest, 100u);

  pane.tmux({"send-keys", "Space"});
  pane.tmux({"send-keys", "Space"});
  ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); })) << pane.visible();
  EXPECT_EQ(*pane.exit_code(), 0);
  const std::string screen = pane.screen();
  EXPECT_NE(screen.find("fireintro: no window ("), std::string::npos) << screen;
  EXPECT_NE(screen.find("running in the terminal"), std::string::npos) << screen;
  EXPECT_NE(screen.find("          Y         dravoln"), std::string::npos) << screen;
  EXPECT_NE(screen.find("▙▖▙▖██▙▖"), std::string::npos) << screen;  // tile row 0
  pane.expect_restored();
}

namespace {
// The columns of each line of a capture in colour (tmux's capture-pane -e)
// whose cells show something on the black screen: a block or other
// character, or a space on a background that is not black.
std::vector<std::vector<int>> lit_columns(const std::string& capture) {
  std::vector<std::vector<int>> lines;
  std::istringstream in(capture);
  for (std::string line; std::getline(in, line);) {
    std::vector<int>& lit = lines.emplace_back();
    bool black = true;  // the background now
    int column = 0;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        const size_t end = line.find_first_not_of("0123456789;", i + 2);
        if (end == std::string::npos) break;
        if (line[end] == 'm') {
          std::vector<int> p;
          std::istringstream params(line.substr(i + 2, end - i - 2));
          for (std::string n; std::getline(params, n, ';');) p.push_back(n.empty() ? 0 : std::stoi(n));
          if (p.empty()) p.push_back(0);
          for (size_t k = 0; k < p.size(); ++k) {
            if (p[k] == 0 || p[k] == 49 || p[k] == 40) black = true;
            else if ((p[k] >= 41 && p[k] <= 47) || (p[k] >= 100 && p[k] <= 107)) black = false;
            else if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size() && p[k + 1] == 5) {
              if (p[k] == 48) black = p[k + 2] == 0 || p[k + 2] == 16;
              k += 2;
            } else if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() && p[k + 1] == 2) {
              if (p[k] == 48) black = p[k + 2] == 0 && p[k + 3] == 0 && p[k + 4] == 0;
              k += 4;
            }
          }
        }
        i = end + 1;
        continue;
      }
      const auto lead = static_cast<uint8_t>(line[i]);
      const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (line[i] != ' ' || !black) lit.push_back(column);
      ++column;
      i += length;
    }
  }
  return lines;
}
}  // namespace

TEST(TerminalFrontEnd, FollowsAResize) {
  TmuxPane pane("--terminal");
  ASSERT_TRUE(pane.drawing());
  pane.tmux({"resize-window", "-x", "60", "-y", "20"});
  const BandPlace band = place_band(60, 20);
  // Black cells of the band look like the cleared screen around it: what
  // shows is the fire, all of it within the band at its new place, and as
  // wide as the band on some row (the flames' base).
  const bool redrawn = wait_for([&] {
    const std::vector<std::vector<int>> lines = lit_columns(pane.visible_in_colour());
    int widest = 0;
    for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
      const std::vector<int>& lit = lines[static_cast<size_t>(row)];
      if (lit.empty()) continue;
      if (row < band.top || row >= band.top + band.rows) return false;
      if (lit.front() < band.left || lit.back() >= band.left + band.columns) return false;
      widest = std::max(widest, lit.back() - lit.front() + 1);
    }
    return widest == band.columns;
  });
  EXPECT_TRUE(redrawn) << pane.visible();
  pane.tmux({"send-keys", "x", "y"});
  ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); }));
  EXPECT_EQ(*pane.exit_code(), 0);
}

TEST(TerminalFrontEnd, CtrlCEndsTheRunWith130AndGivesTheTerminalBack) {
  TmuxPane pane("--terminal");
  ASSERT_TRUE(pane.drawing());
  pane.tmux({"send-keys", "C-c"});
  ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); })) << pane.visible();
  EXPECT_EQ(*pane.exit_code(), 130);
  EXPECT_EQ(pane.screen().find("dravoln"), std::string::npos) << "no end screen after an interrupt";
  pane.expect_restored();
}

TEST(TerminalFrontEnd, SignalsAndCrashesGiveTheTerminalBack) {
  struct Case {
    int signal_number;
    int exit_code;  // as the shell reports it
  };
  const std::vector<Case> cases = {
      {SIGINT, 128 + SIGINT}, {SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}, {SIGSEGV, 128 + SIGSEGV},
      {SIGQUIT, 128 + SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal_number));
    TmuxPane pane("--terminal");
    ASSERT_TRUE(pane.drawing()) << pane.visible();
    const pid_t pid = pane.program();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.signal_number), 0);
    ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); })) << pane.visible();
    EXPECT_EQ(*pane.exit_code(), c.exit_code);
    pane.expect_restored();
  }
}

TEST(TerminalFrontEnd, ASignalDuringARecordingLeavesNoFileBehind) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    const TempDir out;
    TmuxPane pane("--terminal --record " + (out / "run.gif").string());
    ASSERT_TRUE(pane.drawing()) << pane.visible();
    EXPECT_TRUE(unnamed_file_in(out.path)) << "the recording is under way, its file unnamed until complete";
    const pid_t pid = pane.program();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, signal_number), 0);
    ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); })) << pane.visible();
    EXPECT_EQ(*pane.exit_code(), 128 + signal_number);
    std::this_thread::sleep_for(300ms);  // time for a stray encoder to write, were one left
    const std::vector<std::string> left = out.files();
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

TEST(TerminalFrontEnd, WithNeitherDisplayNorTerminalTheRunFailsSuggestingHeadless) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{binary()},
                                               std::vector<std::string>{binary(), "--terminal"}}) {
    // With no display named at all, and with SDL asked for X11 that is not there.
    for (const Ran& ran : {run_program(args, Output::with_errors, {.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, .set = {}}),
                           run_program(args, Output::with_errors,
                                       {.unset = {"DISPLAY", "WAYLAND_DISPLAY"}, .set = {{"SDL_VIDEODRIVER", "x11"}}})}) {
      EXPECT_EQ(ran.status, 1) << ran.output;
      EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
      EXPECT_NE(ran.output.find("try --headless"), std::string::npos) << ran.output;
    }
  }
}

TEST(TerminalFrontEnd, TerminalAndHeadlessExcludeEachOther) {
  const Ran ran = run_program({binary(), "--terminal", "--headless"}, Output::with_errors);
  EXPECT_EQ(ran.status, 2);
  EXPECT_NE(ran.output.find("--headless and --terminal exclude each other"), std::string::npos) << ran.output;
}

// An interactive shell with job control in a tmux pane: the suspend keys
// and `fg` work as a user would use them.
struct ShellPane {
  TempDir dir;
  ShellPane() { tmux({"new-session", "-d", "-x", "100", "-y", "40", "bash --norc --noprofile -i"}); }
  ~ShellPane() { tmux({"kill-server"}); }
  std::string tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", dir / "tmux", "-f", empty_config(dir)});
    return run_program(args, Output::with_errors).output;
  }
  void type(const std::string& line) { tmux({"send-keys", line, "Enter"}); }
  std::string visible() { return tmux({"capture-pane", "-p"}); }
  std::string visible_in_colour() { return tmux({"capture-pane", "-p", "-e"}); }
  std::string flags() { return tmux({"display-message", "-p", "#{cursor_flag} #{alternate_on}"}); }
};

char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos ? '?' : stat[close + 2];
}

pid_t find_program(const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = read_file(entry.path() / "cmdline");
    if (read_file(entry.path() / "comm").rfind("fireintro", 0) == 0 && cmdline.find(marker) != std::string::npos)
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

TEST(TerminalFrontEnd, SuspendGivesTheShellItsTerminalAndContinueTakesItBack) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  ShellPane pane;
  // Both ways of asking: a signal from outside, and Ctrl+Z typed.
  const std::string marker = pane.dir / "marker";
  pane.type("unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER; LC_ALL=C.UTF-8 " + binary() + " --terminal --no-sound --volume 0 " +
            "--record " + marker + ".gif");
  ASSERT_TRUE(wait_for([&] { return pane.visible().find("▀") != std::string::npos; })) << pane.visible();
  const pid_t pid = find_program(marker);
  ASSERT_GT(pid, 0);
  for (const char* how : {"kill -TSTP", "Ctrl+Z"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "Ctrl+Z")
      pane.tmux({"send-keys", "C-z"});
    else
      ASSERT_EQ(kill(pid, SIGTSTP), 0);
    ASSERT_TRUE(wait_for([&] { return process_state(pid) == 'T'; })) << pane.visible();
    ASSERT_TRUE(wait_for([&] { return pane.visible().find("Stopped") != std::string::npos; })) << pane.visible();
    EXPECT_EQ(pane.flags(), "1 0\n") << "cursor shown, the shell's screen";
    // The shell's line discipline is back: what is typed echoes.
    pane.type("echo typed-while-stopped");
    ASSERT_TRUE(wait_for([&] { return pane.visible().find("typed-while-stopped\n") != std::string::npos; }));
    pane.type("fg");
    ASSERT_TRUE(wait_for([&] { return process_state(pid) != 'T'; }));
    ASSERT_TRUE(wait_for([&] { return pane.flags() == "0 1\n"; })) << "raw mode and the picture again";
    ASSERT_TRUE(wait_for([&] {
      const std::string screen = pane.visible();
      return screen.find("▀") != std::string::npos && screen.find("typed-while-stopped") == std::string::npos;
    })) << "the whole picture drawn anew, nothing of the shell's text left: " << pane.visible();
  }
  // Keys reach the intro again: the fire ends, the zoom, the end screen.
  pane.tmux({"send-keys", " "});
  pane.tmux({"send-keys", " "});
  ASSERT_TRUE(wait_for([&] { return kill(pid, 0) != 0; })) << pane.visible();
  pane.type("echo \"rc=$?\"");
  EXPECT_TRUE(wait_for([&] { return pane.visible().find("rc=0") != std::string::npos; })) << pane.visible();
  EXPECT_EQ(pane.flags(), "1 0\n");
}

TEST(TerminalFrontEnd, TheFireGoesOnWhenTheTerminalIsPutBackInLineModeUnderIt) {
  // As a shell does when it takes the terminal from a stopped job: whatever
  // the modes, reading the keys never waits for a whole line.
  TmuxPane pane("--terminal --no-sound");
  ASSERT_TRUE(pane.drawing()) << pane.visible();
  std::string tty = pane.tmux({"display-message", "-p", "#{pane_tty}"});
  tty.erase(tty.find_last_not_of('\n') + 1);
  const Ran stty = run_program({"stty", "-F", tty, "sane"}, Output::with_errors);
  ASSERT_EQ(stty.status, 0) << stty.output;
  auto colours = [&] { return pane.tmux({"capture-pane", "-p", "-e"}); };
  std::this_thread::sleep_for(300ms);  // a frame drawn before the change is done
  std::vector<std::string> pictures = {colours()};
  EXPECT_TRUE(wait_for([&] {
    const std::string now = colours();
    if (now != pictures.back()) pictures.push_back(now);
    return pictures.size() >= 4;
  })) << "the picture stood still";
  // Keys arrive a line at a time now, and still end the fire and the end
  // screen; the run puts back the settings found at its start.
  pane.tmux({"send-keys", "x", "Enter"});
  std::this_thread::sleep_for(500ms);
  pane.tmux({"send-keys", "y", "Enter"});
  ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); })) << pane.visible();
  EXPECT_EQ(*pane.exit_code(), 0);
  pane.expect_restored();
}

TEST(TerminalFrontEnd, StoppedAndContinuedFromOutsideItTakesTheTerminalBackAndLeavesItAsFound) {
  // SIGSTOP cannot be caught: the terminal stays as the intro set it until
  // SIGCONT. With no job control nobody else touches it, and the end must
  // still put back the settings found at the start.
  {
    SCOPED_TRACE("no job control");
    TmuxPane pane("--terminal --no-sound");
    ASSERT_TRUE(pane.drawing()) << pane.visible();
    const pid_t pid = pane.program();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(wait_for([&] { return process_state(pid) == 'T'; }));
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_TRUE(wait_for([&] { return process_state(pid) != 'T'; }));
    pane.tmux({"send-keys", "x", "y"});
    ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); })) << pane.visible();
    EXPECT_EQ(*pane.exit_code(), 0);
    pane.expect_restored();
  }
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  // In a shell: stopped, the shell takes the terminal back; continued by a
  // signal, the intro is in the background and stops again as it takes the
  // terminal. Then `fg` puts it in front, and keys reach it again; or
  // `kill %1` ends it, and it gives the terminal back on its way out.
  for (const bool brought_to_front : {true, false}) {
    SCOPED_TRACE(brought_to_front ? "continued in the background, then fg" : "then kill %1");
    ShellPane pane;
    const std::string marker = pane.dir / "marker";
    pane.type("unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER; LC_ALL=C.UTF-8 " + binary() +
              " --terminal --no-sound --record " + marker + ".gif");
    ASSERT_TRUE(wait_for([&] { return pane.visible().find("▀") != std::string::npos; })) << pane.visible();
    const pid_t pid = find_program(marker);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(wait_for([&] { return pane.visible().find("Stopped") != std::string::npos; })) << pane.visible();
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(wait_for([&] { return process_state(pid) == 'T'; })) << "stopped taking the terminal from behind";
    if (brought_to_front) {
      pane.type("fg");
      ASSERT_TRUE(wait_for([&] { return process_state(pid) != 'T'; }));
      // SIGSTOP left the picture's screen and hidden cursor in place; what
      // shows the terminal taken again is the picture drawn anew over what
      // the shell wrote meanwhile.
      ASSERT_TRUE(wait_for([&] {
        const std::string screen = pane.visible();
        return pane.flags() == "0 1\n" && screen.find("▀") != std::string::npos &&
               screen.find("Stopped") == std::string::npos;
      })) << pane.visible();
      pane.tmux({"send-keys", " "});
      pane.tmux({"send-keys", " "});
      ASSERT_TRUE(wait_for([&] { return kill(pid, 0) != 0; }, 30000ms)) << "the keys reached it: " << pane.visible();
      pane.type("echo \"rc=$?\"");
      EXPECT_TRUE(wait_for([&] { return pane.visible().find("rc=0") != std::string::npos; })) << pane.visible();
    } else {
      pane.type("kill %1");
      ASSERT_TRUE(wait_for([&] { return kill(pid, 0) != 0; })) << "ended, not stopped again: " << pane.visible();
      pane.type("jobs");
      EXPECT_TRUE(wait_for([&] { return pane.visible().find("Exit 143") != std::string::npos; })) << pane.visible();
    }
    EXPECT_EQ(pane.flags(), "1 0\n");
  }
}

TEST(TerminalFrontEnd, WhatTheRunSaysAtItsEndIsShownOnTheShellsScreen) {
  // Lines printed before the alternate screen is left go with it.
  struct Case {
    const char* what;
    std::string arguments, launcher;
    const char* key;  // tmux's name of the key that ends the run; empty: it ends by itself
    int exit_code;
    std::string line;  // the start of the line that must be on the screen after
  };
  const TempDir out;
  const std::vector<Case> cases = {
      {"--stats, Ctrl+C", "--terminal --no-sound --stats", "env LC_ALL=C.UTF-8", "C-c", 130, "fireintro: "},
      // A file size limit (in blocks of 512 bytes) stands in for a full disk
      // under the recording, reached after some seconds of fire.
      {"a recording that fails", "--terminal --no-sound --record " + (out / "run.gif").string(),
       "ulimit -f 4000; env LC_ALL=C.UTF-8", "", 1, "fireintro: cannot write '" + (out / "run.gif").string() + "': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TmuxPane pane(c.arguments, c.launcher);
    ASSERT_TRUE(pane.drawing()) << pane.visible();
    if (*c.key) pane.tmux({"send-keys", c.key});
    ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); }, 30000ms)) << pane.visible();
    EXPECT_EQ(*pane.exit_code(), c.exit_code);
    EXPECT_NE(pane.screen().find(c.line), std::string::npos) << pane.screen();
    pane.expect_restored();
  }
}

// The loudest sample of a file's sound track, decoded by ffmpeg.
int loudest_sample(const fs::path& file) {
  const Ran ran = run_program({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le", "-ac", "1", "-"});
  int loudest = 0;
  for (size_t i = 0; i + 1 < ran.output.size(); i += 2) {
    const auto sample = static_cast<int16_t>(static_cast<uint8_t>(ran.output[i]) | (ran.output[i + 1] << 8));
    loudest = std::max(loudest, std::abs(int{sample}));
  }
  return loudest;
}

TEST(TerminalFrontEnd, ARecordingHasTheSongEvenWhenNoAudioDeviceOpens) {
  TempDir out;
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  {
    TmuxPane pane("--terminal --record " + (out / "run.mp4").string());
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_TRUE(pane.drawing()) << pane.visible();
    std::this_thread::sleep_for(1s);  // a second of the song
    pane.tmux({"send-keys", " "});
    pane.tmux({"send-keys", " "});
    ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); }, 30000ms)) << pane.visible();
    EXPECT_EQ(*pane.exit_code(), 0);
  }
  EXPECT_GT(loudest_sample(out / "run.mp4"), 1000) << "the song is in the recording";
}

// --- the terminal's environment ------------------------------------------------

namespace {
// The lines of a capture, without the empty ones.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
  return lines;
}

// Cells a line of UTF-8 text takes: its characters, all one cell wide here.
size_t cells_of(const std::string& line) {
  return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char b) { return (b & 0xC0) != 0x80; }));
}
}  // namespace

TEST(TerminalFrontEnd, ADumbTerminalIsRefusedWithOneLineBeforeAnythingIsDrawn) {
  struct Case {
    std::string arguments, launcher, term;
    std::string before = "";  // what the line says first
  };
  const std::vector<Case> cases = {
      {"--terminal", "env LC_ALL=C.UTF-8 TERM=dumb", "TERM is 'dumb'"},
      {"--terminal", "env -u TERM LC_ALL=C.UTF-8", "TERM is not set"},
      // No window: the terminal was the fallback, and the line says so.
      {"", "env LC_ALL=C.UTF-8 TERM=dumb", "TERM is 'dumb'", "no window (no display), and "},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.launcher + " fireintro " + c.arguments);
    TmuxPane pane(c.arguments, c.launcher);
    ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); })) << pane.visible();
    EXPECT_EQ(*pane.exit_code(), 1);
    EXPECT_EQ(lines_of(pane.screen()),
              std::vector<std::string>{"fireintro: " + c.before +
                                       "the terminal front end needs a terminal that can move the cursor (" + c.term +
                                       "); try --headless"});
    pane.expect_restored();
  }
}

TEST(TerminalFrontEnd, TheRefusalNamesTermInQuotesAndKeepsControlCharactersOut) {
  EXPECT_EQ(describe_term({.term = ""}), "TERM is not set");
  EXPECT_EQ(describe_term({.term = "dumb"}), "TERM is 'dumb'");
  EXPECT_EQ(describe_term({.term = "du\x1b[mb"}), "TERM is 'du\\x1B[mb'") << "a control character stays out of the message";
}

TEST(TerminalFrontEnd, OnANarrowTerminalTheEndScreenIsCutToItsWidthAndNoColorLeavesItsColoursOut) {
  struct Case {
    std::string launcher;
    bool colours;
  };
  const std::vector<Case> cases = {{"env -u NO_COLOR LC_ALL=C.UTF-8", true}, {"env LC_ALL=C.UTF-8 NO_COLOR=1", false}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.launcher);
    TmuxPane pane("--terminal", c.launcher);
    ASSERT_TRUE(pane.drawing()) << pane.visible();
    pane.tmux({"resize-window", "-x", "60", "-y", "40"});
    pane.tmux({"send-keys", "x", "y"});
    ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); })) << pane.visible();
    EXPECT_EQ(*pane.exit_code(), 0);
    // Wrapped lines joined again: a wrapped row would come back 80 wide.
    const std::vector<std::string> lines = lines_of(pane.screen());
    const auto top = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.find("dravoln") != std::string::npos; });
    ASSERT_NE(top, lines.end()) << pane.screen();
    ASSERT_GE(lines.end() - top, 25) << pane.screen();
    for (int row = 1; row < 25; ++row) EXPECT_EQ(cells_of(top[row]), 60u) << "row " << row << ": " << top[row];
    EXPECT_EQ(top[1].rfind("▙▖▙▖██▙▖", 0), 0u) << top[1];
    // The end screen's rows with their attributes: coloured, or plain.
    const std::string attributes = pane.tmux({"capture-pane", "-p", "-e", "-J", "-S", "-200"});
    const std::string from_top = attributes.substr(attributes.find("dravoln"));
    EXPECT_EQ(from_top.find("\x1b[") != std::string::npos, c.colours) << from_top;
  }
}

TEST(TerminalFrontEnd, WithoutUtf8TheBandIsColouredSpacesAndWithoutColoursShading) {
  struct Case {
    std::string launcher;
    bool colours;
    std::string tile_row;  // the end screen's second row as the terminal shows it
  };
  const std::vector<Case> cases = {
      {"env LC_ALL=C", true, "#.#.###."},
      {"env LC_ALL=C.UTF-8 TERM=vt100", false, "▙▖▙▖██▙▖"},
      {"env -u COLORTERM LC_ALL=C.UTF-8 TERM=xterm-mono", false, "▙▖▙▖██▙▖"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.launcher);
    TmuxPane pane("--terminal", c.launcher);
    auto attributes = [&] { return pane.tmux({"capture-pane", "-p", "-e"}); };
    if (c.colours) {
      ASSERT_TRUE(wait_for([&] { return attributes().find("\x1b[") != std::string::npos; })) << "coloured cells";
    } else {
      ASSERT_TRUE(wait_for([&] { return pane.visible().find_first_of("#%@") != std::string::npos; }))
          << "the fire in shading characters: " << pane.visible();
      EXPECT_EQ(attributes().find("\x1b["), std::string::npos) << "no colours";
    }
    const std::string band = pane.visible();
    EXPECT_TRUE(std::all_of(band.begin(), band.end(), [](char b) { return b > 0 && b < 0x7F; })) << band;
    pane.tmux({"send-keys", "x", "y"});
    ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); })) << pane.visible();
    EXPECT_EQ(*pane.exit_code(), 0);
    EXPECT_NE(pane.screen().find(c.tile_row), std::string::npos) << pane.screen();
    pane.expect_restored();
  }
}

namespace {
// A pseudo-terminal of the test's own, 80x24: the program's end, and a
// second description of it that the test writes nothing through and only
// asks whether the terminal would take more output.
struct TestTerminal {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  int program_end = -1, probe = -1;

  TestTerminal() {
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const std::string name = ::ptsname(master);
    program_end = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    probe = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    if (program_end >= 0) ::ioctl(program_end, TIOCSWINSZ, &size);
  }
  ~TestTerminal() {
    for (int fd : {probe, program_end, master})
      if (fd >= 0) ::close(fd);
  }
  TestTerminal(const TestTerminal&) = delete;
  TestTerminal& operator=(const TestTerminal&) = delete;

  bool open() const { return master >= 0 && program_end >= 0 && probe >= 0; }
  // Nobody reads what the program writes: once this holds, no write of its
  // goes through.
  bool full() const {
    pollfd room{probe, POLLOUT, 0};
    return ::poll(&room, 1, 0) == 0;
  }
  bool type(const std::string& keys) const {
    return ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }
};
}  // namespace

TEST(TerminalFrontEnd, ATerminalThatStopsReadingHoldsUpNeitherTheKeysNorTheEnd) {
  // As a stalled connection or a hung terminal window: the picture cannot
  // be written, yet Ctrl+C typed is still read and a signal still ends the
  // run, and the terminal's settings go back.
  struct Case {
    const char* how;
    int exit_code;
  };
  const Case cases[] = {{"Ctrl+C typed", 130}, {"SIGTERM", 128 + SIGTERM}};
  // In cells, and in pictures written on their own thread.
  for (const char* drawing : {"auto", "sixel", "kitty"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.how) + ", " + drawing);
      const TestTerminal terminal;
      ASSERT_TRUE(terminal.open()) << std::strerror(errno);
      termios found{};
      ASSERT_EQ(::tcgetattr(terminal.program_end, &found), 0);
      const TempDir dir;
      Program program;
      ASSERT_TRUE(program.start({binary(), "--terminal", "--no-sound", "--terminal-graphics", drawing},
                                {.set = {{"TERM", "xterm-256color"}, {"LC_ALL", "C.UTF-8"}},
                                 .errors_to = dir / "errors",
                                 .input_from = terminal.program_end,
                                 .output_to = terminal.program_end}));
      ASSERT_TRUE(wait_for([&] { return terminal.full(); })) << read_file(dir / "errors");
      if (c.exit_code == 130)
        ASSERT_TRUE(terminal.type("\x03"));
      else
        ASSERT_TRUE(program.signal(SIGTERM));
      ASSERT_EQ(program.exit_code_within(10s), c.exit_code) << read_file(dir / "errors");
      termios after{};
      ASSERT_EQ(::tcgetattr(terminal.program_end, &after), 0);
      EXPECT_EQ(after.c_lflag, found.c_lflag) << "line mode and echo back";
      EXPECT_EQ(after.c_iflag, found.c_iflag);
      EXPECT_EQ(after.c_oflag, found.c_oflag);
    }
  }
}

TEST(TerminalFrontEnd, AStuckEncoderEndsTheRunInOneLineOrOnASignalAndGivesTheTerminalBack) {
  if (real_ffmpeg().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* what;
    int signal_number;  // sent once the encoder holds the run up; 0: none
    int exit_code;
  };
  const std::vector<Case> cases = {{"given up", 0, 1}, {"a signal", SIGTERM, 128 + SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir out;
    // A stand-in for ffmpeg that never reads a frame.
    const std::string path = stand_in_ffmpeg(out.path, "sleep 1000");
    TmuxPane pane("--terminal --record " + (out / "run.mp4").string(),
                  "env LC_ALL=C.UTF-8 PATH=" + path);
    ASSERT_TRUE(pane.drawing()) << pane.visible();
    if (c.signal_number) {
      // The queue is full after a few seconds of frames; the signal comes
      // while the run waits on the encoder, before it is given up.
      std::this_thread::sleep_for(4500ms);
      const pid_t pid = pane.program();
      ASSERT_GT(pid, 0);
      ASSERT_EQ(kill(pid, c.signal_number), 0);
    }
    ASSERT_TRUE(wait_for([&] { return pane.exit_code().has_value(); }, 30s)) << pane.visible();
    EXPECT_EQ(*pane.exit_code(), c.exit_code);
    if (!c.signal_number) {
      EXPECT_NE(pane.screen().find("ffmpeg took nothing for 5 seconds; it seems stuck"), std::string::npos)
          << pane.screen();
    }
    pane.expect_restored();
    std::vector<std::string> left = out.files();
    std::erase(left, "bin");
    std::erase(left, "pids");
    EXPECT_TRUE(left.empty()) << left.front();
  }
}
