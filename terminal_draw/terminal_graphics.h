#pragma once
// The whole picture in a terminal that draws pixels: in the sixel format
// (DEC's, as xterm -ti vt340, mlterm and foot have it) or in kitty's
// graphics protocol. The picture is the VGA's, 256 colours at most, so it
// goes out in its own palette: nothing is quantised.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/vga.h"

enum class GraphicsProtocol { sixel, kitty };

// A picture of palette indices, with the palette (8 bits a component).
struct IndexedPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // row-major, width x height
  std::array<uint8_t, 256 * 3> palette{};
  int colours = 0;  // entries of the palette in use: 0..colours-1
  bool operator==(const IndexedPicture&) const = default;
};

// What the VGA shows now as such a picture: mode 13h as its frame buffer
// through the DAC; text mode as its scan-out (720x400, cursor off), its
// few colours numbered in the order met.
IndexedPicture indexed_picture(const Vga& vga);

// Where the picture goes in a window of `window_width` x `window_height`
// pixels, `columns` x `rows` cells: scaled by the largest whole multiple of
// the 4:3 picture (320x240) that fits, and no larger than `largest` (the
// sixel size a terminal takes), above the last row (a sixel image that
// reaches it scrolls the screen), centred. Empty when not even one
// multiple fits.
struct PicturePlace {
  int scale = 0;
  int width = 0, height = 0;  // 320 * scale x 240 * scale
  int column = 0, row = 0;    // the cell of its top left corner, from 0
  int x_offset = 0, y_offset = 0;  // and the pixels into that cell
  bool operator==(const PicturePlace&) const = default;
};
std::optional<PicturePlace> place_picture(int columns, int rows, int window_width, int window_height,
                                          std::optional<std::pair<int, int>> largest = std::nullopt);

// `picture` (320x200 or 720x400) stretched to width x height, each pixel
// of the result the picture's pixel under its centre.
IndexedPicture scale_picture(const IndexedPicture& picture, int width, int height);

// The escape codes that draw `picture` with its top left at `place`:
// the cursor moved there, then the image.
class GraphicsEncoder {
 public:
  explicit GraphicsEncoder(GraphicsProtocol protocol);
  ~GraphicsEncoder();
  GraphicsEncoder(const GraphicsEncoder&) = delete;
  GraphicsEncoder& operator=(const GraphicsEncoder&) = delete;

  // False with the library's reason when the image cannot be made.
  bool encode(const IndexedPicture& picture, const PicturePlace& place, std::string& out, std::string& error);

 private:
  struct Sixel;
  GraphicsProtocol protocol_;
  std::unique_ptr<Sixel> sixel_;  // the palette's dither, made again when the palette changes
  int next_image = 1;             // kitty: two image numbers in turn, the old one deleted once the new stands
};

// Kitty: every image of ours deleted, with its data.
inline constexpr char kitty_delete_images[] = "\x1b_Ga=d,d=A,q=2\x1b\\";
