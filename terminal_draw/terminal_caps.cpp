#include "terminal_draw/terminal_caps.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "pc/vga.h"

namespace {
// Colours a terminfo entry names: 2^24 for direct colour (xterm-direct),
// the xterm palette's 256, the 8 ANSI colours.
constexpr int direct_colours = 1 << 24;
constexpr int xterm_palette_colours = 256;
constexpr int ansi_colours = 8;

// Where TERM has no terminfo entry here (a terminal newer than the
// database, a name made up), terminal families that show the 16 ANSI
// colours: TERM is the name itself or the name followed by '-' or '.' and
// a variant (xterm-kitty, screen.linux). Any other TERM gets no colour.
constexpr std::string_view sixteen_colour_families[] = {
    "xterm", "screen", "tmux",  "rxvt",  "linux",  "ansi",    "cygwin", "konsole", "gnome",  "putty",
    "vte",   "alacritty", "foot", "kitty", "st",     "eterm",   "Eterm",  "mlterm",  "kterm",  "iterm",
    "iTerm", "wezterm", "mintty", "cons25", "contour",
};

// The xterm palette above the 16 named colours: a 6x6x6 cube of these
// levels (16 + 36r + 6g + b), then 24 greys 8, 18 .. 238 (232..255).
constexpr std::array<int, 6> cube_levels = {0, 95, 135, 175, 215, 255};
constexpr int cube_first = 16;
constexpr int grey_first = 232;
constexpr int grey_count = 24;

// SGR bases of the ANSI colours: normal and bright, foreground and background.
constexpr int sgr_foreground = 30;
constexpr int sgr_bright_foreground = 90;
constexpr int sgr_background = 40;
constexpr int sgr_bright_background = 100;

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

bool in_family(std::string_view term, std::string_view family) {
  return term.starts_with(family) && (term.size() == family.size() || term[family.size()] == '-' ||
                                      term[family.size()] == '.');
}

// "UTF-8", "utf8", "UTF8" name the same codeset.
bool names_utf8(std::string_view codeset) {
  std::string plain;
  for (char c : codeset)
    if (c != '-' && c != '_') plain += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return plain == "utf8";
}

// The codeset part of a locale's name: "en_US.UTF-8@euro" -> "UTF-8".
std::string_view codeset_of_name(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view rest = name.substr(dot + 1);
  return rest.substr(0, rest.find('@'));
}

// The depth a terminfo entry's number of colours gives. An entry of 8
// colours gets the bright half too (SGR 90-97), as the terminals that
// carry such entries (xterm, linux, screen, tmux) show it.
ColourDepth depth_of_colours(int colours) {
  if (colours >= direct_colours) return ColourDepth::truecolor;
  if (colours >= xterm_palette_colours) return ColourDepth::xterm256;
  if (colours >= ansi_colours) return ColourDepth::sixteen;
  return ColourDepth::none;
}

// COLORTERM first: a terminal says so when it shows 24-bit colour whatever
// its entry. Then TERM's terminfo entry; without one, TERM's name.
ColourDepth colour_depth(const TerminalEnvironment& e) {
  if (e.term.empty() || e.term == "dumb") return ColourDepth::none;
  if (e.colorterm == "truecolor" || e.colorterm == "24bit") return ColourDepth::truecolor;
  if (e.terminfo_colours) return depth_of_colours(*e.terminfo_colours);
  if (contains(e.term, "-direct")) return ColourDepth::truecolor;
  if (contains(e.term, "256color")) return ColourDepth::xterm256;
  for (std::string_view family : sixteen_colour_families)
    if (in_family(e.term, family)) return ColourDepth::sixteen;
  if (contains(e.term, "color")) return ColourDepth::sixteen;  // vt100-color, xterm-color's kin
  return ColourDepth::none;
}

CharacterSet character_set(const TerminalEnvironment& e) {
  // The C library's answer when it knows the locale; its name otherwise (a
  // UTF-8 locale that is not installed still means a UTF-8 terminal).
  if (!e.codeset.empty()) return names_utf8(e.codeset) ? CharacterSet::utf8 : CharacterSet::ascii;
  const std::string& name = !e.lc_all.empty() ? e.lc_all : !e.lc_ctype.empty() ? e.lc_ctype : e.lang;
  return names_utf8(codeset_of_name(name)) ? CharacterSet::utf8 : CharacterSet::ascii;
}

int width(const TerminalEnvironment& e) {
  if (!e.stdout_is_terminal) return 0;
  if (e.window_columns > 0) return e.window_columns;
  if (e.columns.empty() || e.columns.size() > 6 ||
      e.columns.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::atoi(e.columns.c_str());
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int distance(uint32_t a, uint32_t b) {
  const int dr = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
  const int dg = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
  const int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
  return dr * dr + dg * dg + db * db;
}

uint32_t rgb(int r, int g, int b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

int nearest_cube_level(int value) {
  int best = 0;
  for (int i = 1; i < static_cast<int>(cube_levels.size()); ++i)
    if (std::abs(value - cube_levels[i]) < std::abs(value - cube_levels[best])) best = i;
  return best;
}

// The cube separates by channel: the nearest level of each channel gives
// the nearest cube entry. The greys are tried one by one.
uint32_t nearest_xterm256(uint32_t c) {
  const int r = nearest_cube_level((c >> 16) & 0xFF), g = nearest_cube_level((c >> 8) & 0xFF),
            b = nearest_cube_level(c & 0xFF);
  int best = cube_first + 36 * r + 6 * g + b;
  int best_distance = distance(c, rgb(cube_levels[r], cube_levels[g], cube_levels[b]));
  for (int i = 0; i < grey_count; ++i) {
    const int level = 8 + 10 * i;
    const int d = distance(c, rgb(level, level, level));
    if (d < best_distance) {
      best = grey_first + i;
      best_distance = d;
    }
  }
  return static_cast<uint32_t>(best);
}

uint32_t text_colour_rgb(int index) {
  const uint8_t* c = &standard_text_colours[static_cast<size_t>(index) * 3];
  return rgb(widen_dac(c[0]), widen_dac(c[1]), widen_dac(c[2]));
}

uint32_t nearest_text_colour(uint32_t c) {
  int best = 0;
  for (int i = 1; i < 16; ++i)
    if (distance(c, text_colour_rgb(i)) < distance(c, text_colour_rgb(best))) best = i;
  return static_cast<uint32_t>(best);
}

// The VGA numbers its colours blue = 1, green = 2, red = 4; ANSI red = 1,
// green = 2, blue = 4. Bit 3 is the bright half in both.
int ansi_number(uint32_t text_colour) {
  return static_cast<int>(((text_colour & 1) << 2) | (text_colour & 2) | ((text_colour & 4) >> 2));
}
}  // namespace

TerminalAbilities terminal_abilities(const TerminalEnvironment& environment) {
  TerminalAbilities a;
  a.colours = colour_depth(environment);
  a.characters = character_set(environment);
  a.moves_cursor = !environment.term.empty() && environment.term != "dumb";
  a.no_color = !environment.no_color.empty();
  a.columns = width(environment);
  a.repeats = a.moves_cursor && environment.terminfo_repeats;
  return a;
}

TerminalEnvironment read_terminal_environment() {
  TerminalEnvironment e;
  e.term = variable("TERM");
  e.colorterm = variable("COLORTERM");
  e.no_color = variable("NO_COLOR");
  e.lc_all = variable("LC_ALL");
  e.lc_ctype = variable("LC_CTYPE");
  e.lang = variable("LANG");
  read_terminal_system(e);
  e.columns = variable("COLUMNS");
  if (!e.term.empty()) e.terminfo_colours = terminfo_colours(e.term);
  if (!e.term.empty()) e.terminfo_repeats = terminfo_repeats(e.term);
  return e;
}

uint32_t terminal_colour(ColourDepth depth, uint32_t rgb) {
  switch (depth) {
    case ColourDepth::truecolor: return rgb & 0xFFFFFF;
    case ColourDepth::xterm256: return nearest_xterm256(rgb);
    case ColourDepth::sixteen: return nearest_text_colour(rgb);
    case ColourDepth::none: break;
  }
  return 0;
}

std::string sgr_colour(ColourDepth depth, ColourLayer layer, uint32_t colour) {
  const bool fg = layer == ColourLayer::foreground;
  switch (depth) {
    case ColourDepth::truecolor:
      return std::string(fg ? "38" : "48") + ";2;" + std::to_string((colour >> 16) & 0xFF) + ";" +
             std::to_string((colour >> 8) & 0xFF) + ";" + std::to_string(colour & 0xFF);
    case ColourDepth::xterm256: return std::string(fg ? "38" : "48") + ";5;" + std::to_string(colour);
    case ColourDepth::sixteen: {
      const bool bright = colour & 8;
      const int base = fg ? (bright ? sgr_bright_foreground : sgr_foreground)
                          : (bright ? sgr_bright_background : sgr_background);
      return std::to_string(base + ansi_number(colour));
    }
    case ColourDepth::none: break;
  }
  return {};
}
