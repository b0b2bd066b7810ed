// The text-mode picture against cells drawn by hand: each expected scan line
// of a cell is written as nine dots, '#' for the foreground colour and '.'
// for the background, so the ninth-dot rule, the cursor's lines and the
// blink attribute are checked without the scan-out's own code.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "pc/scanout.h"
#include "pc/vga.h"

namespace {
// Text colours of our own, so that each of the 16 is a distinct pixel: red
// 4c, green 63 - 4c, blue c (6-bit DAC values).
uint32_t colour(int c) {
  auto widen = [](int v) { return static_cast<uint32_t>((v << 2) | (v >> 4)); };  // 6 to 8 bits
  return widen(4 * c) << 16 | widen(63 - 4 * c) << 8 | widen(c);
}

struct TextScreen {
  Vga vga;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(vga::text_width * vga::text_height);

  TextScreen() {
    vga.mode = vga::mode_03h;
    for (int c = 0; c < 16; ++c) {
      vga.text_colours[c * 3] = static_cast<uint8_t>(4 * c);
      vga.text_colours[c * 3 + 1] = static_cast<uint8_t>(63 - 4 * c);
      vga.text_colours[c * 3 + 2] = static_cast<uint8_t>(c);
    }
    vga.cursor_row = 24;  // out of the way unless a test moves it
    vga.cursor_column = 79;
  }
  void put(int row, int column, uint8_t code, uint8_t attribute) {
    vga.text_buffer[(row * 80 + column) * 2] = code;
    vga.text_buffer[(row * 80 + column) * 2 + 1] = attribute;
  }
  void shape(uint8_t code, std::initializer_list<uint8_t> lines) {
    int line = 0;
    for (uint8_t bits : lines) vga.glyphs[code * 16 + line++] = bits;
  }
  // Scan line `line` of cell (row, column): '#' foreground, '.' background,
  // '?' any other colour.
  std::string cell_line(int row, int column, int line, int foreground, int background) const {
    std::string dots;
    for (int dot = 0; dot < 9; ++dot) {
      const uint32_t p = pixels[(row * 16 + line) * 720 + column * 9 + dot];
      dots += p == colour(foreground) ? '#' : p == colour(background) ? '.' : '?';
    }
    return dots;
  }
};
}  // namespace

// The ninth dot repeats the eighth for codes C0h..DFh only.
TEST(TextScanOut, TheNinthDotRepeatsTheEighthOnlyForTheLineDrawingCodes) {
  struct Case {
    uint8_t code;
    const char* line0;  // shape 10000001
    const char* line1;  // shape 00000001
    const char* line2;  // shape 10000000
  };
  const Case cases[] = {
      {0xC0, "#......##", ".......##", "#........"},  // the first line-drawing code
      {0xC4, "#......##", ".......##", "#........"},
      {0xDF, "#......##", ".......##", "#........"},  // the last
      {0xBF, "#......#.", ".......#.", "#........"},  // just below them
      {0xE0, "#......#.", ".......#.", "#........"},  // just above them
      {0x41, "#......#.", ".......#.", "#........"},
  };
  for (const Case& c : cases) {
    TextScreen screen;
    screen.shape(c.code, {0x81, 0x01, 0x80});
    screen.put(2, 7, c.code, vga::text_attribute(vga::blue, vga::yellow));
    scan_out_text(screen.vga, screen.pixels.data(), 0, true);
    EXPECT_EQ(screen.cell_line(2, 7, 0, vga::yellow, vga::blue), c.line0) << std::hex << int(c.code);
    EXPECT_EQ(screen.cell_line(2, 7, 1, vga::yellow, vga::blue), c.line1) << std::hex << int(c.code);
    EXPECT_EQ(screen.cell_line(2, 7, 2, vga::yellow, vga::blue), c.line2) << std::hex << int(c.code);
    EXPECT_EQ(screen.cell_line(2, 7, 3, vga::yellow, vga::blue), ".........") << std::hex << int(c.code);
  }
}

// The cursor: scan lines 13 and 14 of its cell, all nine dots, in the
// cell's foreground; shown for 16 display frames, hidden for the next 16;
// never with the cursor switched off.
TEST(TextScanOut, TheCursorCoversLinesThirteenAndFourteenOfItsCellAndBlinks) {
  struct Case {
    uint64_t frame;
    bool cursor;
    const char* lines_13_14;
  };
  const Case cases[] = {
      {0, true, "#########"}, {15, true, "#########"}, {16, true, "........."},
      {31, true, "........."}, {32, true, "#########"}, {0, false, "........."},
  };
  for (const Case& c : cases) {
    TextScreen screen;
    screen.put(3, 5, 0x20, vga::text_attribute(vga::green, vga::white));  // a blank shape
    screen.put(3, 6, 0x20, vga::text_attribute(vga::green, vga::white));
    screen.vga.cursor_row = 3;
    screen.vga.cursor_column = 5;
    scan_out_text(screen.vga, screen.pixels.data(), c.frame, c.cursor);
    for (int line = 0; line < 16; ++line) {
      const bool cursor_line = line == 13 || line == 14;
      EXPECT_EQ(screen.cell_line(3, 5, line, vga::white, vga::green), cursor_line ? c.lines_13_14 : ".........")
          << "frame " << c.frame << " line " << line;
      EXPECT_EQ(screen.cell_line(3, 6, line, vga::white, vga::green), ".........") << "the next cell";
    }
  }
}

// Attribute bit 7: with blink off, the bright half of the backgrounds and
// no blinking; with blink on, the dark half, and the character hidden for
// 32 of every 64 display frames.
TEST(TextScanOut, AttributeBitSevenIsABrightBackgroundWithBlinkOffAndBlinksWithItOn) {
  struct Case {
    bool blink;
    uint64_t frame;
    int background;
    const char* line0;
  };
  const Case cases[] = {
      {false, 0, vga::light_blue, "####....."},
      {false, 32, vga::light_blue, "####....."},
      {true, 0, vga::blue, "####....."},
      {true, 31, vga::blue, "####....."},
      {true, 32, vga::blue, "........."},
      {true, 64, vga::blue, "####....."},
  };
  for (const Case& c : cases) {
    TextScreen screen;
    screen.vga.blink = c.blink;
    screen.shape(0x41, {0xF0});
    screen.put(0, 0, 0x41, vga::attribute_blink | vga::text_attribute(vga::blue, vga::yellow));
    scan_out_text(screen.vga, screen.pixels.data(), c.frame, false);
    EXPECT_EQ(screen.cell_line(0, 0, 0, vga::yellow, c.background), c.line0)
        << "blink " << c.blink << " frame " << c.frame;
  }
}
