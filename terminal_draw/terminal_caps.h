#pragma once
// What the terminal in front of the user can show, decided in one place from
// the environment: its colours (TERM's terminfo entry, COLORTERM), its
// character set (the locale), whether it can move the cursor at all
// (TERM=dumb), NO_COLOR, and its width. The terminal front end and the ANSI
// end screen both ask here.
#include <cstdint>
#include <optional>
#include <string>

enum class ColourDepth {
  none,       // no colour escapes at all: dumb, vt100, unknown terminals
  sixteen,    // SGR 30-37/90-97 and 40-47/100-107
  xterm256,   // SGR 38;5;n and 48;5;n
  truecolor,  // SGR 38;2;r;g;b and 48;2;r;g;b
};

enum class CharacterSet {
  utf8,   // the locale's codeset is UTF-8: block elements and CP437's pictures
  ascii,  // anything else: printable ASCII only
};

// The environment as read, raw; empty strings for variables that are unset.
struct TerminalEnvironment {
  std::string term{};       // TERM
  std::string colorterm{};  // COLORTERM
  std::string no_color{};   // NO_COLOR
  std::string lc_all{};     // LC_ALL, LC_CTYPE, LANG: the locale's name
  std::string lc_ctype{};
  std::string lang{};
  std::string codeset{};  // the C library's codeset of that locale; empty when it is not installed
  bool stdout_is_terminal = false;
  int window_columns = 0;  // standard output's terminal width (TIOCGWINSZ); 0 when unknown
  std::string columns{};   // COLUMNS
  // The "colors" of TERM's terminfo entry: -1 when the entry names none (a
  // monochrome terminal); empty when there is no entry of that name.
  std::optional<int> terminfo_colours{};
  bool terminfo_repeats = false;  // the entry has "rep": REP, the last character repeated
};

// What the terminal can do. The defaults are a modern terminal's: 24-bit
// colour, UTF-8, no width limit.
struct TerminalAbilities {
  ColourDepth colours = ColourDepth::truecolor;
  CharacterSet characters = CharacterSet::utf8;
  bool moves_cursor = true;  // false on a dumb terminal: nothing can be redrawn in place
  bool no_color = false;     // NO_COLOR set and not empty: text that can go without colour does
  int columns = 0;           // the width a line may take; 0 when not a terminal (no limit)
  bool repeats = false;      // REP (CSI n b) repeats the last character: terminfo's "rep"
};

// The abilities an environment describes. A pure function of its argument.
TerminalAbilities terminal_abilities(const TerminalEnvironment& environment);

// This process's environment, standard output and TERM's terminfo entry,
// read now. The process's own locale is left as it is.
TerminalEnvironment read_terminal_environment();

// The "colors" of the terminfo entry named `term`, found where ncurses
// looks (TERMINFO, ~/.terminfo, TERMINFO_DIRS, the system's database), as
// `tput -T term colors` gives it: -1 when the entry names none; empty when
// there is no entry of that name (or no database).
std::optional<int> terminfo_colours(const std::string& term);

// Whether the terminfo entry named `term` has "rep" (xterm's REP, CSI n b:
// the last character written repeated n times); false without an entry.
bool terminfo_repeats(const std::string& term);

// What the system says of standard output: the locale's character set,
// whether it is a terminal, and the terminal's width.
void read_terminal_system(TerminalEnvironment& e);

// --- colours at each depth -------------------------------------------------

// A 24-bit colour (0x00RRGGBB) as a terminal of `depth` shows it: itself at
// truecolor; the nearest xterm palette entry (16..255: the 6x6x6 cube and
// the 24 greys) at xterm256; the nearest of the 16 text colours (0..15, in
// the VGA's order, so the VGA's own text colours map exactly) at sixteen.
// 0 at none.
uint32_t terminal_colour(ColourDepth depth, uint32_t rgb);

enum class ColourLayer { foreground, background };

// The SGR parameters that select `colour` (a terminal_colour of `depth`):
// "38;2;r;g;b", "48;5;n", "31", "101"... Empty at none.
std::string sgr_colour(ColourDepth depth, ColourLayer layer, uint32_t colour);
