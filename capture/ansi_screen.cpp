/*
 * Turns the emulated text screen into UTF-8 with colour escapes and writes it out. ansi_screen
 * walks the cells row by row, takes colours from the attribute byte and the palette, and asks
 * cell_character for the text. That function compares the glyph now loaded with the font's own: an
 * unchanged shape goes through the CP437 tables, a changed one through a search for the closest
 * block element. The screen is only read, and print_ansi_screen builds the whole text before
 * writing any of it.
 */
#include "capture/ansi_screen.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "pc/fonts.h"

namespace {
// CP437 pictures of codes 00h..1Fh, 7Fh and 80h..FFh, 16 to a line.
constexpr std::array<std::string_view, 32> cp437_low = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
constexpr std::string_view cp437_7f = "⌂";
// Indexed by the code less 80h, so the order is the meaning: DBh gives 91, row D0h, twelfth entry,
// the full block.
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

// Each entry is a one-character view into the literal, which has static storage, so the views stay
// valid. The 95 entries are codes 20h to 7Eh in order.
constexpr std::array<std::string_view, 95> printable_ascii = [] {
  std::array<std::string_view, 95> a{};
  constexpr std::string_view all = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
  for (size_t i = 0; i < a.size(); ++i) a[i] = all.substr(i, 1);
  return a;
}();

// The four ranges together cover all 256 codes, so no index can leave its table.
std::string_view cp437_character(uint8_t code) {
  if (code < 0x20) return cp437_low[code];
  if (code < 0x7F) return printable_ascii[code - 0x20];
  if (code == 0x7F) return cp437_7f;
  return cp437_high[code - 0x80];
}

// Block elements a redefined glyph may become, each with the 8x16 cell dots
// it covers. Only blocks: terminals draw them edge to edge, so neighbouring
// cells join up; the geometric triangles (◣ ◢) sit inside the font's box
// with gaps around them in most terminal fonts.
struct BlockShape {
  std::string_view text;
  bool (*lit)(int x, int y);  // x 0..7 from the left, y 0..15 from the top
};
// The order settles ties, so moving an entry can change which block a glyph becomes.
constexpr BlockShape block_shapes[] = {
    {" ", [](int, int) { return false; }},
    {"█", [](int, int) { return true; }},
    {"▀", [](int, int y) { return y < 8; }},
    {"▄", [](int, int y) { return y >= 8; }},
    {"▌", [](int x, int) { return x < 4; }},
    {"▐", [](int x, int) { return x >= 4; }},
    {"▘", [](int x, int y) { return x < 4 && y < 8; }},
    {"▝", [](int x, int y) { return x >= 4 && y < 8; }},
    {"▖", [](int x, int y) { return x < 4 && y >= 8; }},
    {"▗", [](int x, int y) { return x >= 4 && y >= 8; }},
    {"▚", [](int x, int y) { return (x < 4) == (y < 8); }},
    {"▞", [](int x, int y) { return (x < 4) != (y < 8); }},
    {"▙", [](int x, int y) { return x < 4 || y >= 8; }},
    {"▛", [](int x, int y) { return x < 4 || y < 8; }},
    {"▜", [](int x, int y) { return x >= 4 || y < 8; }},
    {"▟", [](int x, int y) { return x >= 4 || y >= 8; }},
    {"▁", [](int, int y) { return y >= 14; }},
    {"▂", [](int, int y) { return y >= 12; }},
    {"▃", [](int, int y) { return y >= 10; }},
    {"▅", [](int, int y) { return y >= 6; }},
    {"▆", [](int, int y) { return y >= 4; }},
    {"▇", [](int, int y) { return y >= 2; }},
    {"▎", [](int x, int) { return x < 2; }},
    {"▊", [](int x, int) { return x < 6; }},
};

// The block element that differs from the glyph in the fewest dots; the
// earlier one in the table on a tie.
std::string_view nearest_block(const uint8_t* rows) {
  std::string_view best;
  // Above any possible distance, so the first shape is taken at once and the result is never
  // empty.
  int best_distance = 1 << 30;
  for (const BlockShape& shape : block_shapes) {
    int distance = 0;
    // Bit 7 is the leftmost dot, hence the shift by 7 - x. A glyph with its top nine rows lit
    // differs from the upper half block in 8 dots and from the full block in 56, so the upper half
    // wins.
    for (int y = 0; y < vga::glyph_rows; ++y)
      for (int x = 0; x < 8; ++x) distance += ((rows[y] >> (7 - x)) & 1) != shape.lit(x, y);
    if (distance < best_distance) {
      best_distance = distance;
      best = shape.text;
    }
  }
  return best;
}

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Three bytes a colour: index 7 reads bytes 21 to 23.
Rgb text_colour(const Vga& vga, int index) {
  const uint8_t* c = &vga.text_colours[index * 3];
  return {widen_dac(c[0]), widen_dac(c[1]), widen_dac(c[2])};
}

// Layer 38 sets the foreground and 48 the background. Only the parameters are added, such as
// 38;2;170;85;0; the caller supplies the opening, the separator and the final m.
void append_colour(std::string& out, int layer, Rgb c) {
  out += std::to_string(layer) + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
}
}  // namespace

std::string_view cell_character(const Vga& vga, uint8_t code) {
  const uint8_t* rows = &vga.glyphs[code * vga::glyph_rows];
  const uint8_t* own = &text_font_8x16[code * vga::glyph_rows];
  bool blank = true, redefined = false;
  for (int y = 0; y < vga::glyph_rows; ++y) {
    blank = blank && rows[y] == 0;
    redefined = redefined || rows[y] != own[y];
  }
  // Tested before the redefinition, so a glyph that was blanked out becomes a space without a
  // search.
  if (blank) return " ";
  return redefined ? nearest_block(rows) : cp437_character(code);
}

std::string ansi_screen(const Vga& vga) {
  std::string out;
  // Room for 24 bytes a cell, 48,000 in all; a screen with many colour changes simply makes the
  // string grow.
  out.reserve(vga::text_columns * vga::text_rows * 24);
  for (int row = 0; row < vga::text_rows; ++row) {
    // Starts afresh in every row, since the reset ending the previous line made the terminal
    // forget its colours.
    bool first = true;
    Rgb fg{}, bg{};
    bool blinking = false;
    for (int column = 0; column < vga::text_columns; ++column) {
      // A cell is two bytes, character then attribute: row 1, column 2 starts at (80 + 2) * 2 =
      // 164.
      const int cell = (row * vga::text_columns + column) * 2;
      const uint8_t code = vga.text_buffer[cell];
      const uint8_t attribute = vga.text_buffer[cell + 1];
      const Rgb cell_fg = text_colour(vga, vga::attribute_foreground(attribute));
      // The attribute's top bit means either blinking or a bright background, so both this and the
      // blink test need the mode.
      const Rgb cell_bg = text_colour(vga, vga::attribute_background(attribute, vga.blink));
      const bool cell_blinks = vga::attribute_blinks(attribute, vga.blink);
      // An escape is written only where the look changes. The first cell needs one regardless, as
      // black on black would otherwise equal the initial values and be skipped.
      if (first || cell_fg != fg || cell_bg != bg || cell_blinks != blinking) {
        out += "\x1b[";
        // Blinking is switched off explicitly with 25, because setting colours alone leaves it on.
        out += cell_blinks ? "5;" : "25;";
        append_colour(out, 38, cell_fg);
        out += ';';
        append_colour(out, 48, cell_bg);
        out += 'm';
        fg = cell_fg;
        bg = cell_bg;
        blinking = cell_blinks;
        first = false;
      }
      out += cell_character(vga, code);
    }
    out += "\x1b[0m\n";
  }
  return out;
}

bool print_ansi_screen(const Vga& vga) {
  // write goes past the stdio buffer, so text printed earlier must leave first to keep its place.
  std::fflush(stdout);
  const std::string text = ansi_screen(vga);
  size_t done = 0;
  // One write may take only part of the text, to a pipe for instance, so the loop goes on from
  // where it stopped. A signal's interruption is retried; other errors give up with part perhaps
  // already written.
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
