#pragma once
// A terminal emulator of its own (libvterm) as the oracle of what a stream
// of escape codes shows: each cell's character and colours, and for the
// block characters the colour of each half as the eye sees it.
#include <vterm.h>

#include <cstdint>
#include <string>
#include <utility>

class VtermScreen {
 public:
  VtermScreen(int rows, int columns) : vt_(vterm_new(rows, columns)), rows_(rows), columns_(columns) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermScreen() { vterm_free(vt_); }
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
    return c;
  }

  // A colour as the terminal holds it: 0x1RRGGBB for 24-bit, 0x2000000 + n
  // for palette entry n, 0x3000000 and 0x4000000 for the default
  // foreground and background.
  static uint32_t colour_key(const VTermColor& c) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return 0x3000000;
    if (VTERM_COLOR_IS_DEFAULT_BG(&c)) return 0x4000000;
    if (VTERM_COLOR_IS_INDEXED(&c)) return 0x2000000 + c.indexed.idx;
    return 0x1000000 | uint32_t{c.rgb.red} << 16 | uint32_t{c.rgb.green} << 8 | c.rgb.blue;
  }

  // What a cell shows: for '▀', '▄', '█' and a space the colours of its
  // upper and lower half, with character 0; for any other character that
  // character and its foreground and background.
  struct Look {
    uint32_t character, upper, lower;
    bool operator==(const Look&) const = default;
  };
  Look look(int row, int column) const {
    const VTermScreenCell c = cell(row, column);
    const uint32_t fg = colour_key(c.fg), bg = colour_key(c.bg);
    switch (c.chars[0]) {
      case 0x2580: return {0, fg, bg};   // ▀
      case 0x2584: return {0, bg, fg};   // ▄
      case 0x2588: return {0, fg, fg};   // █
      case 0: case ' ': return {0, bg, bg};
      default: return {c.chars[0], fg, bg};
    }
  }

  // The first cell where two screens differ, as "row R column C"; empty
  // when they show the same.
  static std::string first_difference(const VtermScreen& a, const VtermScreen& b) {
    for (int r = 0; r < a.rows_; ++r)
      for (int c = 0; c < a.columns_; ++c)
        if (!(a.look(r, c) == b.look(r, c))) return "row " + std::to_string(r) + " column " + std::to_string(c);
    return {};
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_, columns_;
};
