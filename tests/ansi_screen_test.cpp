// The end screen as printed on a terminal: decoded back to 2,000 cells of
// character, colours and blinking, and held against the text buffer; and
// the same at every depth of colour, character set and width that the
// environment can describe.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "intro/intro.h"
#include "tests/support/core.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "terminal_draw/ansi_screen.h"
#include "terminal_draw/terminal_caps.h"

namespace {
// -1 in all three means that no SGR code has chosen a colour, so the terminal's own default shows.
// That keeps a default apart from black, which is 0, 0, 0.
struct Rgb {
  int r = -1, g = -1, b = -1;
  bool operator==(const Rgb&) const = default;
};

// A character together with the SGR state in force when it was printed. Later codes do not change
// it.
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

// The xterm palette's colours above the 16 named ones: the 6x6x6 cube, then
// 24 greys.
Rgb xterm_palette(int index) {
  // The index must be 16 to 255. For 202 the cube position is 186: 186 / 36 = 5, 186 / 6 % 6 = 1
  // and 186 % 6 = 0, which gives 255, 95, 0. The greys run from 8 at 232 to 238 at 255.
  constexpr int levels[] = {0, 95, 135, 175, 215, 255};
  if (index >= 232) return {8 + 10 * (index - 232), 8 + 10 * (index - 232), 8 + 10 * (index - 232)};
  const int cube = index - 16;
  return {levels[cube / 36], levels[cube / 6 % 6], levels[cube % 6]};
}

// Declared here because named_colour needs it before its definition further down.
Rgb standard_colour(int index);

// SGR 30-37/40-47 and their bright 90-97/100-107: the ANSI colour numbers
// (red 1, green 2, blue 4) shown as the VGA's colour of the same name.
Rgb named_colour(int ansi, bool bright) {
  // ANSI has red in bit 0 and blue in bit 2, the VGA the other way round, so the two bits change
  // places and green stays. SGR 93 is ANSI 3 and bright: 3 becomes 6, and the added 8 makes it 14,
  // the VGA's yellow.
  const int vga_index = ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2);
  return standard_colour(vga_index | (bright ? 8 : 0));
}

// Plays the terminal: colours and blink persist from cell to cell and across newlines until a code
// changes them. The first sequence it does not know ends the decoding with `error` set and the
// rows so far, so tests check `error` before they trust the rows.
Decoded decode(const std::string& text) {
  Decoded d;
  d.rows.emplace_back();
  Rgb fg, bg;
  bool blink = false;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) {
      // The comma operator sets the error and then returns d in one statement; the other early
      // returns below work the same way.
      if (i + 1 >= text.size() || text[i + 1] != '[') return d.error = "escape without [", d;
      const size_t end = text.find('m', i);
      if (end == std::string::npos) return d.error = "unterminated SGR", d;
      std::vector<int> params;
      std::string number;
      // The loop runs up to and including the 'm', which closes the last parameter as ';' closes
      // the others. An empty parameter counts as 0, so ESC[m is a reset like ESC[0m.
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
      // The order of the tests matters: 38 and 48 would also match the tens digits 3 and 4 below.
      // A malformed 38 or 48 does fall through to them and is refused there, because its last
      // digit 8 is above 7.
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
          // Steps over the mode and the three components, so that they are not read as SGR codes
          // themselves; the 256-colour form skips two in the same way.
          p += 4;
        } else if ((params[p] == 38 || params[p] == 48) && p + 2 < params.size() && params[p + 1] == 5 &&
                   params[p + 2] >= 16 && params[p + 2] <= 255) {
          (params[p] == 38 ? fg : bg) = xterm_palette(params[p + 2]);
          p += 2;
        } else if (params[p] / 10 == 3 || params[p] / 10 == 9) {
          if (params[p] % 10 > 7) return d.error = "not a colour " + std::to_string(params[p]), d;
          fg = named_colour(params[p] % 10, params[p] >= 90);
        } else if (params[p] / 10 == 4 || params[p] / 10 == 10) {
          if (params[p] % 10 > 7) return d.error = "not a colour " + std::to_string(params[p]), d;
          bg = named_colour(params[p] % 10, params[p] >= 100);
        } else {
          return d.error = "unexpected SGR parameter " + std::to_string(params[p]), d;
        }
      }
      // Holds when the latest sequence was exactly one 0. A printed character clears it and a
      // newline does not, so at the end it tells whether the reset came after the last cell.
      d.ends_reset = params == std::vector<int>{0};
      i = end + 1;
      continue;
    }
    if (c == '\n') {
      d.rows.emplace_back();
      ++i;
      continue;
    }
    // The lead byte gives the length of a UTF-8 character: "█" begins with E2, which is below F0,
    // so three bytes make one cell. The input is taken to be well-formed.
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    d.rows.back().push_back({text.substr(i, length), fg, bg, blink});
    d.ends_reset = false;
    i += length;
  }
  // Each newline opens a row, so the final one leaves an empty row behind. Without this a screen
  // of 25 lines would count as 26.
  if (d.rows.back().empty()) d.rows.pop_back();  // after the final newline
  return d;
}

// The table holds three DAC components for each colour, so red, index 4, is read from entries 12
// to 14. widen_dac brings them to the 8-bit scale that SGR codes use.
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

// Takes the printed text back apart and compares it with the text buffer it came from, so it holds
// whatever sequences the printer chooses to reach the same cells.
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
    // This has to be an ASSERT: a short row would otherwise be indexed past its end in the loop
    // below.
    ASSERT_EQ(d.rows[row].size(), 80u) << "row " << row;
    for (int column = 0; column < 80; ++column) {
      // A cell takes two bytes, character then attribute: row 1, column 2 is cell 82, with its
      // character at byte 164 and its attribute at 165.
      const uint8_t code = pc->vga.text_buffer[(row * 80 + column) * 2];
      const uint8_t attribute = pc->vga.text_buffer[(row * 80 + column) * 2 + 1];
      const Cell& cell = d.rows[row][column];
      // A code outside the map is expected as its own ASCII character. If the end screen gains
      // another graphic character, it needs an entry in the map.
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
    // The VGA's dark red and bright white after widening to 8 bits. The blanks are checked too, so
    // the bar must reach across the whole row.
    EXPECT_EQ(cell.bg, (Rgb{170, 0, 0}));
    EXPECT_EQ(cell.fg, (Rgb{255, 255, 255}));
  }
  // The pieces add up to the full width: 10 + 1 + 9 + 7 + 53 = 80.
  EXPECT_EQ(line, std::string(10, ' ') + "Y" + std::string(9, ' ') + "dravoln" + std::string(53, ' '));
}

TEST(AnsiScreen, EveryLineEndsWithTheTerminalsColoursRestored) {
  const auto pc = finished_run();
  const std::string text = ansi_screen(pc->vga);
  size_t lines = 0;
  // Searches the raw text rather than the decoded cells, because decoding drops the place where a
  // reset stood.
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ++lines;
    // Without four bytes before the newline, at - 4 would wrap round and substr would throw.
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
  // Both cells have the same colours and differ in bit 7 alone. With blinking on, that bit must
  // not brighten the background: it stays red 4 and does not become light red 12.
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

// cell_character takes the VGA as well as the code because the glyph loaded for a code decides
// what is shown. With the font as the mode set leaves it, DC is the lower half block; on the end
// screen, where its glyph is redefined, the same code is expected as a quarter block.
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
    // One byte for each of the 16 scan lines, the leftmost dot in the highest bit: F0 fills the
    // left half and 0F the right. Rows not listed are zero, so eight FF bytes make the upper half
    // and an empty list a blank glyph.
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
    // A new machine for each case, so that the glyph loaded for the one before cannot show
    // through.
    Pc pc;
    set_video_mode(pc.vga, vga::mode_03h);
    load_user_glyphs(pc.vga, c.rows.data(), 1, 'X', 16, 0);
    EXPECT_EQ(cell_character(pc.vga, 'X'), c.text) << c.what;
  }
}

namespace {
// The exit code starts at -1, which the tests never expect, so a result that was not filled in
// cannot pass for success.
struct Printed {
  int exit_code = -1;
  std::string text;  // standard output alone
};

// The environment of a modern terminal: 24-bit colour, UTF-8.
const std::string modern_terminal = "env -u NO_COLOR TERM=xterm-256color COLORTERM=truecolor LC_ALL=C.UTF-8";

// The program run with standard output on a pipe, so not a terminal, under
// `environment` (an env(1) command line, run without a shell).
Printed run_fireintro(const std::string& arguments, const std::string& environment = modern_terminal) {
  // The words of the env command come first, then the program, then its arguments. env changes the
  // variables and starts the program itself, so no quoting is understood: the words are simply
  // split.
  std::vector<std::string> args = split_words(environment);
  args.push_back(binary());
  for (const std::string& word : split_words(arguments)) args.push_back(word);
  const Ran ran = run_program(args, Output::separate);
  return {ran.status, ran.output};
}
}  // namespace

TEST(EndScreenOption, AnsiPrintsTheEndScreenNoneAndThePipeDefaultPrintNothing) {
  const auto pc = finished_run();
  // The run in a child process and the one inside finished_run must reach the same end screen, and
  // the two texts are compared byte for byte. modern_terminal matches the default
  // TerminalAbilities that ansi_screen uses here.
  const Printed asked = run_fireintro("--headless --keys 1,2 --endscreen ansi");
  EXPECT_EQ(asked.exit_code, 0);
  EXPECT_EQ(asked.text, ansi_screen(pc->vga));
  for (const char* arguments : {"--headless --keys 1,2 --endscreen none", "--headless --keys 1,2"}) {
    const Printed quiet = run_fireintro(arguments);
    EXPECT_EQ(quiet.exit_code, 0) << arguments;
    EXPECT_EQ(quiet.text, "") << arguments;
  }
  // An unknown value for the option is refused with exit code 2, not treated as "none".
  EXPECT_EQ(run_fireintro("--headless --keys 1 --endscreen colour").exit_code, 2);
}

// --- the terminal's abilities, from the environment ---------------------------

TEST(TerminalAbilities, ColoursComeFromColortermAndTermAndADumbTerminalCannotMoveTheCursor) {
  struct Case {
    std::string term, colorterm;
    ColourDepth colours;
    bool moves_cursor;
  };
  const std::vector<Case> cases = {
      {"", "", ColourDepth::none, false},
      {"dumb", "", ColourDepth::none, false},
      {"dumb", "truecolor", ColourDepth::none, false},
      {"", "truecolor", ColourDepth::none, false},
      {"vt100", "", ColourDepth::none, true},
      {"vt220", "", ColourDepth::none, true},
      {"something-unknown", "", ColourDepth::none, true},
      {"xtermish", "", ColourDepth::none, true},
      {"xterm", "", ColourDepth::sixteen, true},
      {"xterm-color", "", ColourDepth::sixteen, true},
      {"linux", "", ColourDepth::sixteen, true},
      {"screen", "", ColourDepth::sixteen, true},
      {"screen.linux", "", ColourDepth::sixteen, true},
      {"rxvt-unicode", "", ColourDepth::sixteen, true},
      {"xterm-256color", "", ColourDepth::xterm256, true},
      {"tmux-256color", "", ColourDepth::xterm256, true},
      {"screen-256color", "yes", ColourDepth::xterm256, true},
      {"xterm-256color", "truecolor", ColourDepth::truecolor, true},
      {"xterm", "24bit", ColourDepth::truecolor, true},
      {"vt100", "truecolor", ColourDepth::truecolor, true},
      {"xterm-direct", "", ColourDepth::truecolor, true},
  };
  for (const Case& c : cases) {
    // terminfo_colours is left empty here, as for a name without an entry, so the result rests on
    // TERM's name and COLORTERM. COLORTERM=truecolor lifts even vt100 to 24 bits but does nothing
    // for "dumb" or an empty TERM. "xtermish" shows that merely beginning with "xterm" is not
    // enough.
    const TerminalAbilities a = terminal_abilities({.term = c.term, .colorterm = c.colorterm});
    EXPECT_EQ(a.colours, c.colours) << "TERM=" << c.term << " COLORTERM=" << c.colorterm;
    EXPECT_EQ(a.moves_cursor, c.moves_cursor) << "TERM=" << c.term;
  }
}

TEST(TerminalAbilities, Utf8WhenTheLocaleSaysSo) {
  struct Case {
    std::string lc_all, lc_ctype, lang, codeset;
    CharacterSet characters;
  };
  const std::vector<Case> cases = {
      {"", "", "", "", CharacterSet::ascii},
      {"", "", "", "ANSI_X3.4-1968", CharacterSet::ascii},  // the C locale
      {"", "", "C.UTF-8", "UTF-8", CharacterSet::utf8},
      {"", "", "ja_JP.eucJP", "EUC-JP", CharacterSet::ascii},
      // Not installed, so the C library knows no codeset: the name tells.
      {"", "", "en_US.UTF-8", "", CharacterSet::utf8},
      {"", "", "en_US.utf8", "", CharacterSet::utf8},
      {"", "", "de_DE.UTF-8@euro", "", CharacterSet::utf8},
      {"", "", "en_GB.ISO-8859-1", "", CharacterSet::ascii},
      {"", "", "en_US", "", CharacterSet::ascii},
      {"C", "", "en_US.UTF-8", "", CharacterSet::ascii},  // LC_ALL first
      {"POSIX", "en_US.UTF-8", "", "", CharacterSet::ascii},
      {"", "C.UTF-8", "C", "", CharacterSet::utf8},  // then LC_CTYPE
      {"", "C", "en_US.UTF-8", "", CharacterSet::ascii},
  };
  for (const Case& c : cases) {
    // The rows with an empty codeset go by the locale's name: "UTF-8" and "utf8" both count, and a
    // modifier such as "@euro" does not get in the way. The first variable that is not empty
    // decides, so LC_ALL=C hides a UTF-8 LANG.
    const TerminalAbilities a = terminal_abilities(
        {.term = "xterm", .lc_all = c.lc_all, .lc_ctype = c.lc_ctype, .lang = c.lang, .codeset = c.codeset});
    EXPECT_EQ(a.characters, c.characters)
        << "LC_ALL=" << c.lc_all << " LC_CTYPE=" << c.lc_ctype << " LANG=" << c.lang << " codeset " << c.codeset;
  }
}

TEST(TerminalAbilities, NoColorIsAnyNonEmptyValueAndTheWidthOnlyLimitsATerminal) {
  for (const auto& [value, no_color] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"1", true}, {"0", true}, {"yes", true}}) {
    // The value itself has no meaning: "0" switches colour off just as "1" does, and only the
    // empty string counts as unset.
    EXPECT_EQ(terminal_abilities({.term = "xterm", .no_color = value}).no_color, no_color) << "NO_COLOR=" << value;
  }
  struct Width {
    bool terminal;
    int window_columns;
    std::string columns_variable;
    int columns;
  };
  // The window's own width wins over COLUMNS: 60 against 100 gives 60. COLUMNS steps in when the
  // window's width is unknown, and a value that is no positive number gives 0, no limit. Off a
  // terminal the width is 0 whatever COLUMNS says.
  const std::vector<Width> widths = {
      {false, 0, "", 0},   {false, 0, "60", 0},  {true, 60, "", 60},   {true, 60, "100", 60},
      {true, 0, "50", 50}, {true, 0, "", 0},     {true, 0, "wide", 0}, {true, 0, "-5", 0},
      {true, 0, "0", 0},   {true, 132, "", 132},
  };
  for (const Width& w : widths) {
    const TerminalAbilities a = terminal_abilities({.term = "xterm",
                                                    .stdout_is_terminal = w.terminal,
                                                    .window_columns = w.window_columns,
                                                    .columns = w.columns_variable});
    EXPECT_EQ(a.columns, w.columns) << "terminal " << w.terminal << ", window " << w.window_columns
                                    << ", COLUMNS=" << w.columns_variable;
  }
}

namespace {
// Sets environment variables for one test and puts back what was there.
struct ScopedEnvironment {
  // The former values in the order of the list; nullopt marks a variable that was not set, which
  // is not the same as one set to the empty string. List a name once: for a second entry the value
  // set by the first would be saved, and restored last.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
    for (const auto& [name, value] : values) {
      const char* was = std::getenv(name.c_str());
      // Copied into a string at once, because the pointer from getenv may no longer be good after
      // the setenv below.
      saved.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  ~ScopedEnvironment() {
    // The environment belongs to the whole process, so a variable left changed would reach later
    // tests and the programs they start.
    for (const auto& [name, value] : saved)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
  }
};
}  // namespace

TEST(TerminalAbilities, ReadsThisProcesssEnvironmentAndLeavesItsLocaleAlone) {
  struct Case {
    std::optional<std::string> lc_all;
    std::string codeset;  // what the C library says
    CharacterSet characters;
  };
  const std::vector<Case> cases = {
      {"C.UTF-8", "UTF-8", CharacterSet::utf8},
      {"C", "ANSI_X3.4-1968", CharacterSet::ascii},
      {"xx_XX.UTF-8", "", CharacterSet::utf8},  // no such locale: the name tells
  };
  // Copied, since a later setlocale call may overwrite the string it returned.
  const std::string locale_before = std::setlocale(LC_ALL, nullptr);
  for (const Case& c : cases) {
    // The object needs a name: a temporary would put the old values back before the environment is
    // read. It goes at the end of each pass, so the cases do not build on one another.
    const ScopedEnvironment env({{"TERM", "xterm-256color"},
                                 {"COLORTERM", "truecolor"},
                                 {"NO_COLOR", "1"},
                                 {"LC_ALL", c.lc_all},
                                 {"LC_CTYPE", std::nullopt},
                                 {"LANG", std::nullopt},
                                 {"COLUMNS", "61"}});
    const TerminalEnvironment e = read_terminal_environment();
    EXPECT_EQ(e.term, "xterm-256color");
    EXPECT_EQ(e.colorterm, "truecolor");
    EXPECT_EQ(e.no_color, "1");
    EXPECT_EQ(e.lc_all, *c.lc_all);
    EXPECT_EQ(e.lang, "");
    EXPECT_EQ(e.columns, "61");
    // For a locale that is not installed the C library gives no codeset, and the field stays
    // empty. The check on a.characters below then shows that the name alone was enough.
    EXPECT_EQ(e.codeset, c.codeset) << *c.lc_all;
    // Compared with isatty rather than a fixed value, because the tests may be run on a terminal
    // or into a pipe.
    EXPECT_EQ(e.stdout_is_terminal, isatty(STDOUT_FILENO) != 0);
    const TerminalAbilities a = terminal_abilities(e);
    EXPECT_EQ(a.colours, ColourDepth::truecolor);
    EXPECT_EQ(a.characters, c.characters) << *c.lc_all;
    EXPECT_TRUE(a.no_color);
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), locale_before) << "numbers and messages as before";
  }
  // Unset is read as the empty string. That must give no terminfo entry at all, instead of an
  // entry without colours (-1), and leaves a terminal that cannot move its cursor.
  const ScopedEnvironment unset({{"TERM", std::nullopt}});
  const TerminalEnvironment without_term = read_terminal_environment();
  EXPECT_EQ(without_term.term, "");
  EXPECT_FALSE(without_term.terminfo_colours.has_value()) << "no entry looked up for no TERM";
  EXPECT_FALSE(terminal_abilities(without_term).moves_cursor);
}

// --- the terminal's colours, from its terminfo entry ----------------------------

namespace {
// The "colors" of a terminfo entry as ncurses' own tput reads it; empty
// when it finds no entry of that name.
std::optional<int> tput_colours(const std::string& term) {
  const Ran ran = run_program({"tput", "-T", term, "colors"}, Output::separate);
  // A failing tput means that there is no such entry. A monochrome entry succeeds and prints -1,
  // so the two cases stay apart as they do in terminfo_colours.
  if (ran.status != 0) return std::nullopt;
  return std::stoi(ran.output);
}

// Whether ncurses' infocmp lists `capability` ("rep=") in the entry.
bool infocmp_has(const std::string& term, const std::string& capability) {
  // With -1 infocmp prints one capability to a line, each after a tab. Putting the tab in front of
  // the searched text makes the match start at the capability's name, so "rep=" is not found
  // inside a longer one.
  const Ran ran = run_program({"infocmp", "-1", term}, Output::separate);
  return ran.status == 0 && ran.output.find("\t" + capability) != std::string::npos;
}

// The depth a terminal gets with TERM set and the overrides as given.
TerminalAbilities abilities_under(const std::string& term, const std::optional<std::string>& colorterm,
                                  const std::optional<std::string>& no_color) {
  // The result is worked out and returned by value before env is destroyed, so the variables are
  // in place during the read and restored when the caller goes on.
  const ScopedEnvironment env({{"TERM", term}, {"COLORTERM", colorterm}, {"NO_COLOR", no_color}});
  return terminal_abilities(read_terminal_environment());
}
}  // namespace

TEST(TerminalAbilities, ColoursComeFromTheTerminfoEntryWithColortermAndNoColorOnTop) {
  using enum ColourDepth;
  struct Case {
    std::string term;
    std::optional<int> entry;  // the entry's "colors" in Debian's database; empty: no entry
    ColourDepth colours;       // without COLORTERM
    bool repeats;              // the entry has "rep" (infocmp says)
  };
  // The number of colours picks the depth by what it can fill: 88 is short of 256, so rxvt-unicode
  // gets sixteen. Where there is no entry the name is used, which gives the made-up xterm variant
  // sixteen colours and the other made-up name none.
  const std::vector<Case> cases = {
      {"xterm-mono", -1, none, false},
      {"xterm", 8, sixteen, true},
      {"xterm-256color", 256, xterm256, true},
      {"rxvt-unicode", 88, sixteen, false},
      {"screen-256color", 256, xterm256, false},
      {"vt100", -1, none, false},
      {"dumb", -1, none, false},
      // No entry: the name is all there is to go by.
      {"fireintro-no-such-terminal", std::nullopt, none, false},
      {"xterm-fireintro-no-such-variant", std::nullopt, sixteen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TERM=" + c.term);
    // Checks the table against ncurses' own tools before the code under test. A different database
    // stops the test here with its reason, rather than looking like an error in terminfo_colours.
    ASSERT_EQ(tput_colours(c.term), c.entry) << "the database here is not Debian's";
    ASSERT_EQ(infocmp_has(c.term, "rep="), c.repeats) << "the database here is not Debian's";
    EXPECT_EQ(terminfo_colours(c.term), c.entry);
    EXPECT_EQ(terminfo_repeats(c.term), c.repeats);
    EXPECT_EQ(abilities_under(c.term, std::nullopt, std::nullopt).repeats, c.repeats && c.term != "dumb");
    {
      // The inner braces end this change of TERM before abilities_under sets it again.
      const ScopedEnvironment env({{"TERM", c.term}});
      EXPECT_EQ(read_terminal_environment().terminfo_colours, c.entry);
    }
    EXPECT_EQ(abilities_under(c.term, std::nullopt, std::nullopt).colours, c.colours);
    // A COLORTERM that names no depth changes nothing.
    EXPECT_EQ(abilities_under(c.term, "yes", std::nullopt).colours, c.colours);
    // 24-bit colour whatever the entry; nothing can be drawn on a dumb one.
    for (const char* value : {"truecolor", "24bit"})
      EXPECT_EQ(abilities_under(c.term, value, std::nullopt).colours, c.term == "dumb" ? none : truecolor)
          << "COLORTERM=" << value;
    // NO_COLOR leaves the terminal's depth as it is and takes the colours
    // out of what can go without them.
    const TerminalAbilities no_color = abilities_under(c.term, "truecolor", "1");
    // The flag is separate from the depth: it is set although COLORTERM asks for 24 bits, and an
    // empty NO_COLOR leaves it off.
    EXPECT_TRUE(no_color.no_color);
    EXPECT_FALSE(abilities_under(c.term, "truecolor", "").no_color) << "NO_COLOR set but empty";
  }
}

// The names are chosen to mislead: an "xterm" without colours and a "vt100" with 256. A lookup
// that went by the name would fail both. The last three entries take their cursor and clear codes
// from the first through use= and add their number of colours.
TEST(TerminalAbilities, AnEntryOfTheUsersOwnTellsTheColoursWhateverItsName) {
  // Entries made here, found through TERMINFO as ncurses finds them: names
  // that would say otherwise, the number of colours that decides.
  const TempDir dir;
  const std::string source = (dir / "entries.ti").string();
  {
    FILE* file = std::fopen(source.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("xterm-fireintro-mono|made-up terminal without colours,\n"
               "\tam, cols#80, lines#24, clear=\\E[H\\E[2J, cup=\\E[%i%p1%d;%p2%dH,\n"
               "vt100-fireintro-256|made-up terminal with the xterm palette,\n"
               "\tcolors#256, pairs#65536, use=xterm-fireintro-mono,\n"
               "fireintro-sixteen|made-up terminal with 16 colours,\n"
               "\tcolors#16, pairs#256, use=xterm-fireintro-mono,\n"
               "fireintro-direct|made-up terminal with direct colour,\n"
               "\tcolors#0x1000000, pairs#0x10000, use=xterm-fireintro-mono,\n",
               file);
    // The file must be closed before tic reads it. fclose also writes out what is still buffered,
    // so its result shows whether the whole source reached the disk.
    ASSERT_EQ(std::fclose(file), 0);
  }
  const std::string database = (dir / "terminfo").string();
  const Ran tic = run_program({"tic", "-x", "-o", database, source}, Output::with_errors);
  ASSERT_EQ(tic.status, 0) << tic.output;
  // Set for this process and inherited by the tput it starts, so both look in the new database. It
  // comes after tic, which is told where to write by -o.
  const ScopedEnvironment env({{"TERMINFO", database}});
  struct Case {
    std::string term;
    int entry;
    ColourDepth colours;
  };
  const std::vector<Case> cases = {
      {"xterm-fireintro-mono", -1, ColourDepth::none},
      {"vt100-fireintro-256", 256, ColourDepth::xterm256},
      {"fireintro-sixteen", 16, ColourDepth::sixteen},
      {"fireintro-direct", 1 << 24, ColourDepth::truecolor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TERM=" + c.term);
    EXPECT_EQ(tput_colours(c.term), c.entry) << "tput reads the entry made";
    EXPECT_EQ(terminfo_colours(c.term), c.entry);
    EXPECT_EQ(abilities_under(c.term, std::nullopt, std::nullopt).colours, c.colours);
  }
}

namespace {
// The squared distance, which orders colours as the distance itself would and stays in whole
// numbers. Its largest value, between black and white, is 3 * 255 * 255 = 195075.
int distance(const Rgb& a, const Rgb& b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}
// 0x102030 becomes 16, 32, 48.
Rgb unpack(uint32_t c) { return {static_cast<int>(c >> 16 & 0xFF), static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c & 0xFF)}; }

// The smallest distance from `c` to any of `palette(first..last)`, tried one by one.
template <typename Palette>
int nearest_distance(const Rgb& c, Palette palette, int first, int last) {
  // Larger than any distance between two 8-bit colours, so the first palette entry tried replaces
  // it.
  int best = 1 << 30;
  for (int i = first; i <= last; ++i) best = std::min(best, distance(c, palette(i)));
  return best;
}
}  // namespace

TEST(TerminalColours, EachColourBecomesTheNearestTheTerminalHas) {
  std::vector<uint32_t> colours;
  // Steps of 17 go from 0 to exactly 255 in 16 levels, which makes 16 * 16 * 16 = 4096 colours
  // with both ends of each component among them.
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 17) colours.push_back(static_cast<uint32_t>(r << 16 | g << 8 | b));
  for (uint32_t c : colours) {
    const uint32_t palette_index = terminal_colour(ColourDepth::xterm256, c);
    ASSERT_GE(palette_index, 16u);
    ASSERT_LE(palette_index, 255u);
    // Distances are compared, not indices, because two palette entries can be equally near and
    // either one is then a right answer. The bounds checked just above keep xterm_palette within
    // the indices it can take.
    EXPECT_EQ(distance(unpack(c), xterm_palette(static_cast<int>(palette_index))),
              nearest_distance(unpack(c), xterm_palette, 16, 255))
        << std::hex << c;
    const uint32_t text_index = terminal_colour(ColourDepth::sixteen, c);
    ASSERT_LE(text_index, 15u);
    EXPECT_EQ(distance(unpack(c), standard_colour(static_cast<int>(text_index))),
              nearest_distance(unpack(c), standard_colour, 0, 15))
        << std::hex << c;
    EXPECT_EQ(terminal_colour(ColourDepth::truecolor, c), c);
  }
  // The VGA's own 16 text colours are the 16 colours exactly.
  for (int i = 0; i < 16; ++i) {
    // Here the index itself is compared: an exact match has distance 0, so the colour must come
    // back under its own number.
    const Rgb v = standard_colour(i);
    EXPECT_EQ(terminal_colour(ColourDepth::sixteen, static_cast<uint32_t>(v.r << 16 | v.g << 8 | v.b)),
              static_cast<uint32_t>(i));
  }
}

TEST(TerminalColours, SgrCodesNameTheColourAtEachDepth) {
  struct Case {
    ColourDepth depth;
    ColourLayer layer;
    uint32_t colour;
    std::string sgr;
  };
  using enum ColourDepth;
  constexpr ColourLayer fg = ColourLayer::foreground, bg = ColourLayer::background;
  // The colours at sixteen are in the VGA's order while the codes are in ANSI's, so red and blue
  // trade places: the VGA's blue, 1, is 34 and its red, 4, is 31. Bright ones start at 90, or at
  // 100 for a background: light blue gives 100 + 4 = 104.
  const std::vector<Case> cases = {
      {sixteen, fg, vga::black, "30"},       {sixteen, fg, vga::blue, "34"},        {sixteen, fg, vga::red, "31"},
      {sixteen, bg, vga::brown, "43"},       {sixteen, fg, vga::light_grey, "37"},  {sixteen, fg, vga::dark_grey, "90"},
      {sixteen, bg, vga::light_blue, "104"}, {sixteen, fg, vga::yellow, "93"},      {sixteen, bg, vga::white, "107"},
      {sixteen, bg, vga::cyan, "46"},        {sixteen, bg, vga::light_red, "101"},  {xterm256, fg, 202, "38;5;202"},
      {xterm256, bg, 16, "48;5;16"},         {truecolor, fg, 0x102030, "38;2;16;32;48"},
      {truecolor, bg, 0xFFFFFF, "48;2;255;255;255"},                                {none, fg, 5, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sgr_colour(c.depth, c.layer, c.colour), c.sgr) << "colour " << c.colour;
}

// --- the end screen on each terminal -------------------------------------------

TEST(AnsiScreen, EachTerminalGetsTheCellsInTheColoursAndCharactersItHasCutToItsWidth) {
  struct Case {
    const char* what;
    TerminalAbilities terminal;
    size_t columns;  // cells a row shows
  };
  using enum ColourDepth;
  // A width limit cuts a row and never pads it: 60 columns show 60 cells, while 132 still show the
  // 80 that there are.
  const std::vector<Case> cases = {
      {"24-bit colour, UTF-8", {}, 80},
      {"256 colours", {.colours = xterm256}, 80},
      {"16 colours", {.colours = sixteen}, 80},
      {"no colours (vt100)", {.colours = none}, 80},
      {"NO_COLOR on a 24-bit terminal", {.no_color = true}, 80},
      {"16 colours, not UTF-8", {.colours = sixteen, .characters = CharacterSet::ascii}, 80},
      {"dumb, C locale", {.colours = none, .characters = CharacterSet::ascii, .moves_cursor = false}, 80},
      {"60 columns", {.columns = 60}, 60},
      {"40 columns, 256 colours", {.colours = xterm256, .columns = 40}, 40},
      {"1 column, NO_COLOR", {.no_color = true, .columns = 1}, 1},
      {"79 columns", {.columns = 79}, 79},
      {"80 columns", {.columns = 80}, 80},
      {"132 columns", {.columns = 132}, 80},
  };
  const auto pc = finished_run();
  const std::map<uint8_t, std::string> utf8_shown_as = {{0x00, " "}, {0xDB, "█"}, {0xDC, "▖"}, {0xDF, "▙"}};
  const std::map<uint8_t, std::string> ascii_shown_as = {{0x00, " "}, {0xDB, "#"}, {0xDC, "."}, {0xDF, "#"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = ansi_screen(pc->vga, c.terminal);
    // NO_COLOR on a terminal with colours must give the same plain text as a terminal without
    // them, so the checks below treat both as no depth.
    const ColourDepth depth = c.terminal.no_color ? none : c.terminal.colours;
    const bool ascii = c.terminal.characters == CharacterSet::ascii;
    // Looks at the raw text because decode would accept a needless reset without leaving a trace
    // of it in the cells.
    EXPECT_EQ(text.find('\x1b') != std::string::npos, depth != none) << "escape codes only with colours";
    // Both bounds are needed for bytes of 80h and above: where char is signed they are negative,
    // otherwise they are above 7F. Newlines and escapes pass, as they are ASCII.
    if (ascii) { EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char b) { return b > 0 && b < 0x7F; })); }
    const Decoded d = decode(text);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.rows.size(), 25u);
    // Follows the raw text line by line next to the decoded rows, so that each line's last four
    // bytes can be checked for the reset.
    size_t line_start = 0;
    for (int row = 0; row < 25; ++row) {
      const size_t line_end = text.find('\n', line_start);
      ASSERT_NE(line_end, std::string::npos);
      if (depth != none) { EXPECT_EQ(text.substr(line_end - 4, 4), "\x1b[0m") << "row " << row; }
      line_start = line_end + 1;
      ASSERT_EQ(d.rows[row].size(), c.columns) << "row " << row;
      for (size_t column = 0; column < c.columns; ++column) {
        SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
        // The buffer is 80 cells wide however narrow the output is, so the row is still multiplied
        // by 80 and not by c.columns.
        const uint8_t code = pc->vga.text_buffer[(row * 80 + column) * 2];
        const uint8_t attribute = pc->vga.text_buffer[(row * 80 + column) * 2 + 1];
        const Cell& cell = d.rows[row][column];
        const auto& shown_as = ascii ? ascii_shown_as : utf8_shown_as;
        EXPECT_EQ(cell.text, shown_as.count(code) ? shown_as.at(code) : std::string(1, static_cast<char>(code)));
        const Rgb fg = standard_colour(vga::attribute_foreground(attribute));
        const Rgb bg = standard_colour(vga::attribute_background(attribute, false));
        if (depth == none) {
          // Rgb{} is -1 throughout, the terminal's default: black would be wrong here, as it would
          // mean that a colour had been set.
          EXPECT_EQ(cell.fg, Rgb{});
          EXPECT_EQ(cell.bg, Rgb{});
        } else if (depth == xterm256) {
          // As in the palette test, any of several equally near entries will do, so the distances
          // are compared.
          EXPECT_EQ(distance(cell.fg, fg), nearest_distance(fg, xterm_palette, 16, 255));
          EXPECT_EQ(distance(cell.bg, bg), nearest_distance(bg, xterm_palette, 16, 255));
        } else {  // 24-bit, and 16 colours with bright backgrounds: the VGA's colours exactly
          EXPECT_EQ(cell.fg, fg);
          EXPECT_EQ(cell.bg, bg);
        }
        EXPECT_FALSE(cell.blink);
      }
    }
  }
  // On a wide enough terminal, what a 24-bit UTF-8 terminal got before.
  EXPECT_EQ(ansi_screen(pc->vga, {.columns = 132}), ansi_screen(pc->vga));
}

TEST(AnsiScreen, BlinkOnBlinksOverADarkBackgroundAtEveryDepth) {
  Pc pc;
  set_video_mode(pc.vga, vga::mode_03h);  // blink on
  pc.vga.text_buffer[0] = 'A';
  pc.vga.text_buffer[1] = vga::attribute_blink | vga::text_attribute(vga::red, vga::yellow);
  pc.vga.text_buffer[3] = vga::text_attribute(vga::red, vga::yellow);
  // The same two cells as in the 24-bit blink test. Their backgrounds must agree at both depths;
  // the exact red is asked for at sixteen, where the palette has it, while 256 colours may offer
  // only a near one.
  for (ColourDepth depth : {ColourDepth::sixteen, ColourDepth::xterm256}) {
    const Decoded d = decode(ansi_screen(pc.vga, {.colours = depth}));
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.rows.size(), 25u);
    EXPECT_TRUE(d.rows[0][0].blink);
    EXPECT_FALSE(d.rows[0][1].blink);
    EXPECT_EQ(d.rows[0][0].bg, d.rows[0][1].bg);
    if (depth == ColourDepth::sixteen) { EXPECT_EQ(d.rows[0][0].bg, standard_colour(vga::red)); }
  }
}

TEST(AnsiScreen, OutsideUtf8EveryCodeIsOnePrintableAsciiCharacter) {
  Pc pc;
  set_video_mode(pc.vga, vga::mode_03h);
  for (int code = 0; code < 256; ++code) {
    const std::string_view shown = cell_character(pc.vga, static_cast<uint8_t>(code), CharacterSet::ascii);
    // Asserted first, since shown[0] may be read only when there is a character.
    ASSERT_EQ(shown.size(), 1u) << code;
    EXPECT_TRUE(shown[0] >= 0x20 && shown[0] < 0x7F) << code;
    // 21h to 7Eh must come back as themselves; the codes outside that range need only be
    // printable, apart from those listed below.
    if (code >= 0x21 && code < 0x7F) { EXPECT_EQ(shown[0], code); }
  }
  // The codes the font draws outside ASCII: shades, lines, blocks, dots.
  const std::vector<std::pair<uint8_t, char>> nearest = {
      {0xB0, '.'}, {0xB1, ':'}, {0xB2, '#'}, {0xB3, '|'}, {0xBA, '|'}, {0xBB, '+'}, {0xC4, '-'},
      {0xC5, '+'}, {0xCD, '='}, {0xDB, '#'}, {0xDC, '_'}, {0xDD, '['}, {0xDE, ']'}, {0xDF, '"'},
      {0xF9, '.'}, {0xFE, '#'}, {0x00, ' '},
  };
  for (const auto& [code, ascii] : nearest)
    EXPECT_EQ(cell_character(pc.vga, code, CharacterSet::ascii), std::string(1, ascii)) << int{code};
  // Redefined shapes: the ASCII stand-in of the nearest block.
  const std::array<uint8_t, 16> upper_half = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  load_user_glyphs(pc.vga, upper_half.data(), 1, 'X', 16, 0);
  // The glyph loaded for 'X' now decides in both character sets, not the code: the upper half
  // gives the same quotation mark that DF has in the table above, and the half block in UTF-8.
  EXPECT_EQ(cell_character(pc.vga, 'X', CharacterSet::ascii), "\"");
  EXPECT_EQ(cell_character(pc.vga, 'X', CharacterSet::utf8), "▀");
}

TEST(EndScreenOption, TheEnvironmentChoosesColoursAndCharactersOnAPipeTooButNoWidth) {
  struct Case {
    std::string environment;
    TerminalAbilities expected;
  };
  using enum ColourDepth;
  // Begins with a space because it is appended to the env command lines below, which are split
  // into words there.
  const std::string utf8 = " LC_ALL=C.UTF-8";
  // The -u options remove variables that the test run itself may have inherited, so a case depends
  // on what it names. The expected abilities leave columns at 0, and the case with COLUMNS=40
  // shows that a pipe keeps it so.
  const std::vector<Case> cases = {
      {modern_terminal, {}},
      {"env -u NO_COLOR -u COLORTERM TERM=xterm-256color" + utf8, {.colours = xterm256}},
      {"env -u NO_COLOR -u COLORTERM TERM=xterm" + utf8, {.colours = sixteen}},
      {"env -u NO_COLOR -u COLORTERM TERM=vt100" + utf8, {.colours = none}},
      {"env -u NO_COLOR -u COLORTERM TERM=xterm-mono" + utf8, {.colours = none}},
      {"env -u NO_COLOR COLORTERM=truecolor TERM=xterm-mono" + utf8, {}},
      {"env -u COLORTERM NO_COLOR=1 TERM=xterm-mono" + utf8, {.colours = none, .no_color = true}},
      {"env -u NO_COLOR COLORTERM=truecolor TERM=dumb" + utf8, {.colours = none}},
      {"env -u NO_COLOR -u TERM COLORTERM=truecolor" + utf8, {.colours = none}},
      {"env NO_COLOR=1 COLORTERM=truecolor TERM=xterm-256color" + utf8, {.no_color = true}},
      {"env -u NO_COLOR COLORTERM=truecolor TERM=xterm-256color LC_ALL=C", {.characters = CharacterSet::ascii}},
      {"env -u NO_COLOR -u LC_ALL -u LC_CTYPE -u LANG COLORTERM=truecolor TERM=xterm-256color",
       {.characters = CharacterSet::ascii}},
      {modern_terminal + " COLUMNS=40", {}},  // a pipe is not a terminal: no width to cut to
  };
  const auto pc = finished_run();
  for (const Case& c : cases) {
    const Printed out = run_fireintro("--headless --keys 1,2 --endscreen ansi", c.environment);
    EXPECT_EQ(out.exit_code, 0) << c.environment;
    // Compared with ansi_screen for the abilities written out in the table, so this checks how the
    // program reads its environment; the tests above check what each set of abilities prints.
    EXPECT_EQ(out.text, ansi_screen(pc->vga, c.expected)) << c.environment;
  }
}
