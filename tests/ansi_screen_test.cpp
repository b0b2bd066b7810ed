// The end screen as printed on a terminal: decoded back to 2,000 cells of
// character, colours and blinking, and held against the text buffer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "capture/ansi_screen.h"
#include "intro/intro.h"
#include "tests/test_support.h"

namespace {
struct Rgb {
  int r = -1, g = -1, b = -1;
  bool operator==(const Rgb&) const = default;
};

struct Cell {
  std::string text;  // one UTF-8 character
  Rgb fg, bg;
  bool blink = false;
};

// What a terminal makes of the text: cells row by row, SGR codes applied.
struct Decoded {
  std::vector<std::vector<Cell>> rows;
  bool ends_reset = false;  // SGR 0 right before the final newline
  std::string error;
};

Decoded decode(const std::string& text) {
  Decoded d;
  d.rows.emplace_back();
  Rgb fg, bg;
  bool blink = false;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) {
      if (i + 1 >= text.size() || text[i + 1] != '[') return d.error = "escape without [", d;
      const size_t end = text.find('m', i);
      if (end == std::string::npos) return d.error = "unterminated SGR", d;
      std::vector<int> params;
      std::string number;
      for (size_t k = i + 2; k <= end; ++k) {
        if (k == end || text[k] == ';') {
          params.push_back(number.empty() ? 0 : std::stoi(number));
          number.clear();
        } else if (text[k] >= '0' && text[k] <= '9') {
          number += text[k];
        } else {
          return d.error = "not an SGR code", d;
        }
      }
      for (size_t p = 0; p < params.size(); ++p) {
        if (params[p] == 0) {
          fg = bg = Rgb{};
          blink = false;
        } else if (params[p] == 5) {
          blink = true;
        } else if (params[p] == 25) {
          blink = false;
        } else if ((params[p] == 38 || params[p] == 48) && p + 4 < params.size() && params[p + 1] == 2) {
          (params[p] == 38 ? fg : bg) = {params[p + 2], params[p + 3], params[p + 4]};
          p += 4;
        } else {
          return d.error = "unexpected SGR parameter " + std::to_string(params[p]), d;
        }
      }
      d.ends_reset = params == std::vector<int>{0};
      i = end + 1;
      continue;
    }
    if (c == '\n') {
      d.rows.emplace_back();
      ++i;
      continue;
    }
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    d.rows.back().push_back({text.substr(i, length), fg, bg, blink});
    d.ends_reset = false;
    i += length;
  }
  if (d.rows.back().empty()) d.rows.pop_back();  // after the final newline
  return d;
}

Rgb standard_colour(int index) {
  return {widen_dac(standard_text_colours[index * 3]), widen_dac(standard_text_colours[index * 3 + 1]),
          widen_dac(standard_text_colours[index * 3 + 2])};
}

// The end screen as the intro leaves it: two keys waiting end the fire after
// one frame and the zoom after its first.
std::unique_ptr<Pc> finished_run() {
  auto pc = std::make_unique<Pc>();
  push_key(pc->keyboard, key_word::enter);
  push_key(pc->keyboard, key_word::enter);
  run_intro(*pc);
  return pc;
}
}  // namespace

TEST(AnsiScreen, EveryCellOfTheEndScreenComesBackWithItsCharacterAndColours) {
  const auto pc = finished_run();
  const Decoded d = decode(ansi_screen(pc->vga));
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.rows.size(), 25u);
  // The shapes the end screen shows: its own text, the full block, and the
  // two redefined diagonals as the blocks nearest to them.
  const std::map<uint8_t, std::string> shown_as = {
      {0x00, " "}, {0xDB, "█"}, {0xDC, "▖"}, {0xDF, "▙"},
  };
  for (int row = 0; row < 25; ++row) {
    ASSERT_EQ(d.rows[row].size(), 80u) << "row " << row;
    for (int column = 0; column < 80; ++column) {
      const uint8_t code = pc->vga.text_buffer[(row * 80 + column) * 2];
      const uint8_t attribute = pc->vga.text_buffer[(row * 80 + column) * 2 + 1];
      const Cell& cell = d.rows[row][column];
      const std::string expected =
          shown_as.count(code) ? shown_as.at(code) : std::string(1, static_cast<char>(code));
      EXPECT_EQ(cell.text, expected) << "row " << row << " column " << column;
      EXPECT_EQ(cell.fg, standard_colour(vga::attribute_foreground(attribute)))
          << "row " << row << " column " << column;
      // Blink is off: bit 7 is the bright half of the background.
      EXPECT_EQ(cell.bg, standard_colour(vga::attribute_background(attribute, false)))
          << "row " << row << " column " << column;
      EXPECT_FALSE(cell.blink);
    }
  }
}

TEST(AnsiScreen, TopLineIsItsTextOnTheRedBar) {
  const auto pc = finished_run();
  const Decoded d = decode(ansi_screen(pc->vga));
  ASSERT_EQ(d.rows.size(), 25u);
  std::string line;
  for (const Cell& cell : d.rows[0]) {
    line += cell.text;
    EXPECT_EQ(cell.bg, (Rgb{170, 0, 0}));
    EXPECT_EQ(cell.fg, (Rgb{255, 255, 255}));
  }
  EXPECT_EQ(line, std::string(10, ' ') + "Y" + std::string(9, ' ') + "dravoln" + std::string(53, ' '));
}

TEST(AnsiScreen, EveryLineEndsWithTheTerminalsColoursRestored) {
  const auto pc = finished_run();
  const std::string text = ansi_screen(pc->vga);
  size_t lines = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ++lines;
    ASSERT_GE(at, 4u);
    EXPECT_EQ(text.substr(at - 4, 4), "\x1b[0m");
  }
  EXPECT_EQ(lines, 25u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(decode(text).ends_reset);
}

TEST(AnsiScreen, BlinkOnShowsBitSevenAsBlinkingOverADarkBackground) {
  Pc pc;
  set_video_mode(pc.vga, vga::mode_03h);  // blink on
  pc.vga.text_buffer[0] = 'A';
  pc.vga.text_buffer[1] = vga::attribute_blink | vga::text_attribute(vga::red, vga::yellow);
  pc.vga.text_buffer[3] = vga::text_attribute(vga::red, vga::yellow);  // the same without blink
  const Decoded d = decode(ansi_screen(pc.vga));
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.rows.size(), 25u);
  EXPECT_EQ(d.rows[0][0].text, "A");
  EXPECT_TRUE(d.rows[0][0].blink);
  EXPECT_EQ(d.rows[0][0].bg, standard_colour(4));
  EXPECT_EQ(d.rows[0][0].fg, standard_colour(14));
  EXPECT_FALSE(d.rows[0][1].blink);
  EXPECT_EQ(d.rows[0][1].bg, standard_colour(4));
}

TEST(AnsiScreen, BlockCharactersOfTheFontsOwnShapeAreTheirUnicodeBlocks) {
  Pc pc;
  set_video_mode(pc.vga, vga::mode_03h);
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      {0xB0, "░"}, {0xB1, "▒"}, {0xB2, "▓"}, {0xDB, "█"}, {0xDC, "▄"},
      {0xDD, "▌"}, {0xDE, "▐"}, {0xDF, "▀"}, {'A', "A"}, {0x00, " "},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(cell_character(pc.vga, code), text) << int{code};
}

TEST(AnsiScreen, RedefinedShapesBecomeTheNearestBlock) {
  struct Case {
    const char* what;
    std::array<uint8_t, 16> rows;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"left half", {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}, "▌"},
      {"upper half", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "▀"},
      {"lower right quarter", {0, 0, 0, 0, 0, 0, 0, 0, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F}, "▗"},
      {"nothing", {}, " "},
      {"all but one dot", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "█"},
  };
  for (const Case& c : cases) {
    Pc pc;
    set_video_mode(pc.vga, vga::mode_03h);
    load_user_glyphs(pc.vga, c.rows.data(), 1, 'X', 16, 0);
    EXPECT_EQ(cell_character(pc.vga, 'X'), c.text) << c.what;
  }
}

namespace {
struct Output {
  int exit_code = -1;
  std::string text;  // standard output alone
};

// The program run with standard output on a pipe, so not a terminal.
Output run_fireintro(const std::string& arguments) {
  const char* binary = std::getenv("FIREINTRO_BINARY");
  Output out;
  FILE* pipe = popen((std::string(binary ? binary : "fireintro") + " " + arguments + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
  const int status = pclose(pipe);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}
}  // namespace

TEST(EndScreenOption, AnsiPrintsTheEndScreenNoneAndThePipeDefaultPrintNothing) {
  const auto pc = finished_run();
  const Output asked = run_fireintro("--headless --keys 1,2 --endscreen ansi");
  EXPECT_EQ(asked.exit_code, 0);
  EXPECT_EQ(asked.text, ansi_screen(pc->vga));
  for (const char* arguments : {"--headless --keys 1,2 --endscreen none", "--headless --keys 1,2"}) {
    const Output quiet = run_fireintro(arguments);
    EXPECT_EQ(quiet.exit_code, 0) << arguments;
    EXPECT_EQ(quiet.text, "") << arguments;
  }
  EXPECT_EQ(run_fireintro("--headless --keys 1 --endscreen colour").exit_code, 2);
}
