#include "terminal_draw/ansi_screen.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "terminal_draw/terminal_caps.h"
#include "pc/fonts.h"

namespace {
// CP437 pictures of codes 00h..1Fh, 7Fh and 80h..FFh, 16 to a line.
constexpr std::array<std::string_view, 32> cp437_low = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
constexpr std::string_view cp437_7f = "⌂";
constexpr std::array<std::string_view, 128> cp437_high = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  // 80h
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",  // 90h
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",  // A0h
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  // B0h
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  // C0h
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  // D0h
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",  // E0h
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",  // F0h
};

constexpr std::array<std::string_view, 95> printable_ascii = [] {
  std::array<std::string_view, 95> a{};
  constexpr std::string_view all = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
  for (size_t i = 0; i < a.size(); ++i) a[i] = all.substr(i, 1);
  return a;
}();

std::string_view cp437_character(uint8_t code) {
  if (code < 0x20) return cp437_low[code];
  if (code < 0x7F) return printable_ascii[code - 0x20];
  if (code == 0x7F) return cp437_7f;
  return cp437_high[code - 0x80];
}

// The same codes in plain ASCII, for a terminal that is not UTF-8: the
// nearest ASCII character where there is one (a letter without its accent,
// '+' for a line crossing, '#' for a solid block), '?' where there is none.
// In the order of the tables above, 16 to a line.
constexpr std::string_view ascii_low =
    " ??????*#o#?????"   // 00h: ☺ ☻ ♥ ♦ ♣ ♠ • ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    "><|!PS-|^v><L-^v";  // 10h: ► ◄ ↕ ‼ ¶ § ▬ ↨ ↑ ↓ → ← ∟ ↔ ▲ ▼
constexpr std::string_view ascii_high =
    "CueaaaaceeeiiiAA"   // 80h: Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "E??ooouuyOUc?YPf"   // 90h: É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    "aiounNao?--?\?!<>"  // A0h: á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    ".:#|++++++|+++++"   // B0h: ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    "++++-++++++++=++"   // C0h: └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    "+++++++++++#_[]\""  // D0h: ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    "aBGnEsut???d?oen"   // E0h: α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    "=+><||/~o..?n2# ";  // F0h: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ nbsp
static_assert(ascii_low.size() == 32 && ascii_high.size() == 128);

std::string_view ascii_character(uint8_t code) {
  if (code < 0x20) return ascii_low.substr(code, 1);
  if (code < 0x7F) return printable_ascii[code - 0x20];
  if (code == 0x7F) return "?";  // ⌂
  return ascii_high.substr(code - 0x80, 1);
}

// Block elements a redefined glyph may become, each with the 8x16 cell dots
// it covers and the ASCII character whose ink sits nearest to where the
// block's does. Only blocks: terminals draw them edge to edge, so
// neighbouring cells join up; the geometric triangles (◣ ◢) sit inside the
// font's box with gaps around them in most terminal fonts.
struct BlockShape {
  std::string_view text;
  std::string_view ascii;
  bool (*lit)(int x, int y);  // x 0..7 from the left, y 0..15 from the top
};
constexpr BlockShape block_shapes[] = {
    {" ", " ", [](int, int) { return false; }},
    {"█", "#", [](int, int) { return true; }},
    {"▀", "\"", [](int, int y) { return y < 8; }},
    {"▄", "_", [](int, int y) { return y >= 8; }},
    {"▌", "[", [](int x, int) { return x < 4; }},
    {"▐", "]", [](int x, int) { return x >= 4; }},
    {"▘", "'", [](int x, int y) { return x < 4 && y < 8; }},
    {"▝", "'", [](int x, int y) { return x >= 4 && y < 8; }},
    {"▖", ".", [](int x, int y) { return x < 4 && y >= 8; }},
    {"▗", ".", [](int x, int y) { return x >= 4 && y >= 8; }},
    {"▚", "\\", [](int x, int y) { return (x < 4) == (y < 8); }},
    {"▞", "/", [](int x, int y) { return (x < 4) != (y < 8); }},
    {"▙", "#", [](int x, int y) { return x < 4 || y >= 8; }},
    {"▛", "#", [](int x, int y) { return x < 4 || y < 8; }},
    {"▜", "#", [](int x, int y) { return x >= 4 || y < 8; }},
    {"▟", "#", [](int x, int y) { return x >= 4 || y >= 8; }},
    {"▁", "_", [](int, int y) { return y >= 14; }},
    {"▂", "_", [](int, int y) { return y >= 12; }},
    {"▃", "_", [](int, int y) { return y >= 10; }},
    {"▅", "#", [](int, int y) { return y >= 6; }},
    {"▆", "#", [](int, int y) { return y >= 4; }},
    {"▇", "#", [](int, int y) { return y >= 2; }},
    {"▎", "|", [](int x, int) { return x < 2; }},
    {"▊", "#", [](int x, int) { return x < 6; }},
};

// The block element that differs from the glyph in the fewest dots; the
// earlier one in the table on a tie.
const BlockShape& nearest_block(const uint8_t* rows) {
  const BlockShape* best = &block_shapes[0];
  int best_distance = 1 << 30;
  for (const BlockShape& shape : block_shapes) {
    int distance = 0;
    for (int y = 0; y < vga::glyph_rows; ++y)
      for (int x = 0; x < 8; ++x) distance += ((rows[y] >> (7 - x)) & 1) != shape.lit(x, y);
    if (distance < best_distance) {
      best_distance = distance;
      best = &shape;
    }
  }
  return *best;
}

uint32_t text_colour(const Vga& vga, int index) {
  const uint8_t* c = &vga.text_colours[index * 3];
  return uint32_t{widen_dac(c[0])} << 16 | uint32_t{widen_dac(c[1])} << 8 | widen_dac(c[2]);
}

// How a cell looks in SGR terms: its colours as the terminal shows them,
// and blinking.
struct CellLook {
  uint32_t fg, bg;
  bool blinks;
  bool operator==(const CellLook&) const = default;
};

void append_look(std::string& out, ColourDepth depth, const CellLook& look) {
  out += "\x1b[";
  out += look.blinks ? "5;" : "25;";
  out += sgr_colour(depth, ColourLayer::foreground, look.fg);
  out += ';';
  out += sgr_colour(depth, ColourLayer::background, look.bg);
  out += 'm';
}
}  // namespace

std::string_view cell_character(const Vga& vga, uint8_t code, CharacterSet characters) {
  const uint8_t* rows = &vga.glyphs[code * vga::glyph_rows];
  const uint8_t* own = &text_font_8x16[code * vga::glyph_rows];
  bool blank = true, redefined = false;
  for (int y = 0; y < vga::glyph_rows; ++y) {
    blank = blank && rows[y] == 0;
    redefined = redefined || rows[y] != own[y];
  }
  const bool utf8 = characters == CharacterSet::utf8;
  if (blank) return " ";
  if (redefined) return utf8 ? nearest_block(rows).text : nearest_block(rows).ascii;
  return utf8 ? cp437_character(code) : ascii_character(code);
}

std::string ansi_screen(const Vga& vga, const TerminalAbilities& terminal) {
  const ColourDepth depth = terminal.no_color ? ColourDepth::none : terminal.colours;
  // Cut to the terminal's width, never wrapped onto a second line.
  const int columns = terminal.columns > 0 ? std::min(terminal.columns, vga::text_columns) : vga::text_columns;
  std::string out;
  out.reserve(static_cast<size_t>(columns) * vga::text_rows * 24);
  for (int row = 0; row < vga::text_rows; ++row) {
    bool first = true;
    CellLook shown{};
    for (int column = 0; column < columns; ++column) {
      const int cell = (row * vga::text_columns + column) * 2;
      const uint8_t code = vga.text_buffer[cell];
      const uint8_t attribute = vga.text_buffer[cell + 1];
      if (depth != ColourDepth::none) {
        const CellLook look{
            terminal_colour(depth, text_colour(vga, vga::attribute_foreground(attribute))),
            terminal_colour(depth, text_colour(vga, vga::attribute_background(attribute, vga.blink))),
            vga::attribute_blinks(attribute, vga.blink)};
        if (first || look != shown) append_look(out, depth, look);
        shown = look;
        first = false;
      }
      out += cell_character(vga, code, terminal.characters);
    }
    if (depth != ColourDepth::none) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

bool print_ansi_screen(const Vga& vga) {
  std::fflush(stdout);
  const std::string text = ansi_screen(vga, terminal_abilities(read_terminal_environment()));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
