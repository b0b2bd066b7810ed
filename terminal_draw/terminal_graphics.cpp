/*
 * Turns what the VGA shows into escape codes for a terminal that draws pixels. Data runs in one
 * direction: indexed_picture reduces the screen to palette indices, scale_picture stretches those
 * to the size place_picture found, and GraphicsEncoder::encode writes a cursor move followed by
 * the image. encode does no scaling and does not look at the size in the place, so the picture has
 * to be scaled beforehand. The encoder keeps state between calls: the sixel dither for the last
 * palette, and which of two kitty image numbers comes next.
 */
#include "terminal_draw/terminal_graphics.h"

#include <sixel.h>
#include <zlib.h>

#include <algorithm>
#include <map>

#include "pc/scanout.h"

namespace {
// The picture as a 4:3 monitor shows it: 320 wide by 240 high.
constexpr int aspect_width = 320;
constexpr int aspect_height = 240;

// Kitty takes a payload in chunks of at most 4096 base64 bytes.
constexpr size_t kitty_chunk = 4096;

std::string number(int n) { return std::to_string(n); }

// Three bytes become four digits of six bits each; "Man" (4D 61 6E) gives "TWFu". The loop tests i
// + 2 < size rather than subtracting from size, which would wrap round for inputs under two bytes.
void base64(const unsigned char* bytes, size_t size, std::string& out) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += digits[v >> 18];
    out += digits[v >> 12 & 63];
    out += digits[v >> 6 & 63];
    out += digits[v & 63];
  }
  // One or two bytes are left over: the missing ones count as zero bits and '=' fills the group up
  // to four, so a lone "M" gives "TQ==".
  if (i < size) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | (i + 1 < size ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += digits[v >> 18];
    out += digits[v >> 12 & 63];
    out += i + 1 < size ? digits[v >> 6 & 63] : '=';
    out += '=';
  }
}

// The place counts cells from 0 and the terminal from 1: row 3, column 13 gives ESC[4;14H.
std::string cursor_to(const PicturePlace& place) {
  return "\x1b[" + number(place.row + 1) + ";" + number(place.column + 1) + "H";
}
}  // namespace

IndexedPicture indexed_picture(const Vga& vga) {
  IndexedPicture picture;
  if (vga.mode == vga::mode_13h) {
    picture.width = vga::screen_width;
    picture.height = vga::screen_height;
    picture.pixels.assign(vga.frame_buffer.begin(), vga.frame_buffer.end());
    for (size_t i = 0; i < picture.palette.size(); ++i) picture.palette[i] = widen_dac(vga.dac[i]);
    picture.colours = 256;
    return picture;
  }
  picture.width = vga::text_width;
  picture.height = vga::text_height;
  std::vector<uint32_t> rgb(static_cast<size_t>(picture.width) * picture.height);
  // The scan-out writes through a bare pointer, so rgb must already have its full width x height.
  scan_out_text(vga, rgb.data(), 0, false);
  std::map<uint32_t, uint8_t> index;
  picture.pixels.resize(rgb.size());
  for (size_t i = 0; i < rgb.size(); ++i) {
    // index.size() is read before the insertion, so the first colour met gets 0, the next 1. A
    // colour already known keeps its number and `added` is false.
    auto [at, added] = index.try_emplace(rgb[i], static_cast<uint8_t>(index.size()));
    if (added) {
      // A text screen has 16 colours; more cannot be numbered in a byte.
      if (index.size() > 256) break;
      const size_t p = size_t{at->second} * 3;
      picture.palette[p] = static_cast<uint8_t>(rgb[i] >> 16);
      picture.palette[p + 1] = static_cast<uint8_t>(rgb[i] >> 8);
      picture.palette[p + 2] = static_cast<uint8_t>(rgb[i]);
    }
    picture.pixels[i] = at->second;
  }
  // The map holds 257 entries when the loop stopped early, hence the cap. The pixels not reached
  // then keep index 0 from the resize.
  picture.colours = static_cast<int>(std::min<size_t>(index.size(), 256));
  return picture;
}

std::optional<PicturePlace> place_picture(int columns, int rows, int window_width, int window_height,
                                          std::optional<std::pair<int, int>> largest) {
  // Two rows are the least, since the last one is kept free. The test also keeps zero out of the
  // divisions below.
  if (columns < 1 || rows < 2 || window_width < 1 || window_height < 1) return std::nullopt;
  const int cell_width = window_width / columns, cell_height = window_height / rows;
  if (cell_width < 1 || cell_height < 1) return std::nullopt;
  // Worked example: 80x25 cells in 1000x700 pixels make cells of 12x28 and room for 960x672. The
  // scale is min(3, 2) = 2, a picture of 640x480. That leaves 160 pixels at the left and 96 above:
  // column 13 and 4 pixels, row 3 and 12 pixels.
  const int room_width = cell_width * columns, room_height = cell_height * (rows - 1);
  int scale = std::min(room_width / aspect_width, room_height / aspect_height);
  if (largest) scale = std::min({scale, largest->first / aspect_width, largest->second / aspect_height});
  if (scale < 1) return std::nullopt;
  PicturePlace place{.scale = scale, .width = aspect_width * scale, .height = aspect_height * scale};
  const int left = (room_width - place.width) / 2, top = (room_height - place.height) / 2;
  place.column = left / cell_width;
  place.x_offset = left % cell_width;
  place.row = top / cell_height;
  place.y_offset = top % cell_height;
  return place;
}

IndexedPicture scale_picture(const IndexedPicture& picture, int width, int height) {
  IndexedPicture scaled;
  scaled.width = width;
  scaled.height = height;
  scaled.palette = picture.palette;
  scaled.colours = picture.colours;
  scaled.pixels.resize(static_cast<size_t>(width) * height);
  // The source column under each target column's centre, found once.
  std::vector<int> source_x(static_cast<size_t>(width));
  // The centre of x is (x + 1/2) / width, doubled to stay in whole numbers. From 320 to 640
  // columns, x = 0 and 1 take source column 0 and x = 2 takes 1. The result stays below
  // picture.width.
  for (int x = 0; x < width; ++x) source_x[static_cast<size_t>(x)] = (2 * x + 1) * picture.width / (2 * width);
  for (int y = 0; y < height; ++y) {
    const int sy = (2 * y + 1) * picture.height / (2 * height);
    const uint8_t* from = picture.pixels.data() + static_cast<size_t>(sy) * picture.width;
    uint8_t* to = scaled.pixels.data() + static_cast<size_t>(y) * width;
    // Stretching 200 rows to 240 makes target rows 2 and 3 both come from source row 2, so row 3
    // is copied from the finished row above it.
    if (y > 0 && sy == (2 * y - 1) * picture.height / (2 * height)) {
      std::copy_n(to - width, width, to);  // the row above again
      continue;
    }
    for (int x = 0; x < width; ++x) to[x] = from[source_x[static_cast<size_t>(x)]];
  }
  return scaled;
}

// libsixel's dither over the picture's own palette, kept while the palette
// stays: the pixels are its indices as they are.
struct GraphicsEncoder::Sixel {
  sixel_dither_t* dither = nullptr;
  std::array<uint8_t, 256 * 3> palette{};
  int colours = 0;
  std::vector<uint8_t> pixels;  // what sixel_encode is given
  ~Sixel() {
    if (dither) sixel_dither_unref(dither);
  }
};

GraphicsEncoder::GraphicsEncoder(GraphicsProtocol protocol) : protocol_(protocol) {}
GraphicsEncoder::~GraphicsEncoder() = default;

namespace {
// libsixel hands over its output in pieces; `out` is the string given to sixel_output_new, and the
// pieces are appended in order.
int append_sixel(char* data, int size, void* out) {
  static_cast<std::string*>(out)->append(data, static_cast<size_t>(size));
  return 0;
}
}  // namespace

// Output is appended to `out`. When a later step fails, the cursor move and anything else already
// written stay there.
bool GraphicsEncoder::encode(const IndexedPicture& picture, const PicturePlace& place, std::string& out,
                             std::string& error) {
  out += cursor_to(place);
  if (protocol_ == GraphicsProtocol::sixel) {
    if (!sixel_ || sixel_->palette != picture.palette || sixel_->colours != picture.colours) {
      // The new dither is built aside and replaces the old one only when it is set up, so a
      // failure keeps the previous one. The destructor copes with a dither that was never made.
      auto made = std::make_unique<Sixel>();
      if (SIXEL_FAILED(sixel_dither_new(&made->dither, std::max(picture.colours, 2), nullptr))) {
        error = "cannot make a sixel palette";
        return false;
      }
      made->palette = picture.palette;
      made->colours = picture.colours;
      sixel_dither_set_palette(made->dither, made->palette.data());
      sixel_dither_set_pixelformat(made->dither, SIXEL_PIXELFORMAT_PAL8);
      sixel_dither_set_diffusion_type(made->dither, SIXEL_DIFFUSE_NONE);
      sixel_ = std::move(made);
    }
    sixel_output_t* output = nullptr;
    if (SIXEL_FAILED(sixel_output_new(&output, append_sixel, &out, nullptr))) {
      error = "cannot start a sixel image";
      return false;
    }
    // libsixel takes the pixels as a buffer it may write: a copy of ours.
    sixel_->pixels.assign(picture.pixels.begin(), picture.pixels.end());
    const SIXELSTATUS status =
        sixel_encode(sixel_->pixels.data(), picture.width, picture.height, 8, sixel_->dither, output);
    // Released before the status is looked at, so that the failing path frees it too.
    sixel_output_unref(output);
    if (SIXEL_FAILED(status)) {
      error = std::string("cannot encode a sixel image: ") + sixel_helper_format_error(status);
      return false;
    }
    return true;
  }
  // Kitty: 24-bit RGB, zlib-compressed, base64 in chunks; shown with the
  // cursor left where it is, the previous image deleted once this one stands.
  std::vector<uint8_t> rgb(picture.pixels.size() * 3);
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    std::copy_n(&picture.palette[size_t{picture.pixels[i]} * 3], 3, &rgb[i * 3]);
  uLongf packed_size = compressBound(static_cast<uLong>(rgb.size()));
  std::vector<unsigned char> packed(packed_size);
  // packed_size goes in as the buffer's capacity and comes back as the compressed length, which is
  // what base64 must be given.
  if (compress2(packed.data(), &packed_size, rgb.data(), static_cast<uLong>(rgb.size()), Z_BEST_SPEED) != Z_OK) {
    error = "cannot compress a picture for kitty";
    return false;
  }
  std::string payload;
  payload.reserve(packed_size * 4 / 3 + 4);
  base64(packed.data(), packed_size, payload);
  // The numbers alternate 1, 2, 1. They change hands only after compression succeeded, so a failed
  // picture does not use one up.
  const int image = next_image;
  next_image = 3 - next_image;
  // A payload of 10000 bytes goes out as 4096, 4096 and 1808, with m=1, m=1, m=0. The size and
  // placement keys belong to the first chunk alone. 4096 is a multiple of 4, so no base64 group is
  // split.
  for (size_t at = 0; at < payload.size() || at == 0; at += kitty_chunk) {
    const bool more = at + kitty_chunk < payload.size();
    out += "\x1b_G";
    if (at == 0)
      out += "a=T,f=24,o=z,s=" + number(picture.width) + ",v=" + number(picture.height) + ",i=" + number(image) +
             ",X=" + number(place.x_offset) + ",Y=" + number(place.y_offset) + ",C=1,q=2,";
    out += more ? "m=1;" : "m=0;";
    out.append(payload, at, kitty_chunk);
    out += "\x1b\\";
  }
  out += "\x1b_Ga=d,d=I,i=" + number(3 - image) + ",q=2\x1b\\";
  return true;
}
