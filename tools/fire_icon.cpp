// fire_icon: the program's icon, drawn from the fire itself.
//
//   fire_icon OUT_DIR [FRAME [COLUMN]]
//
// Runs the intro headless and silent up to fire frame FRAME (default 90),
// takes a square of the band from its bottom row up, crop_size pixels wide
// from screen column COLUMN (default 128), and writes it as RGB PNGs at the
// sizes desktops ask for, in the freedesktop icon theme's layout:
//
//   OUT_DIR/16x16/apps/fireintro.png ... OUT_DIR/256x256/apps/fireintro.png
//
// so that OUT_DIR can be installed as share/icons/hicolor as it is, and any
// other user (a web page's favicon, say) can take the size it needs.
// Smaller sizes are box-filtered (each output pixel the mean of the source
// area it covers), larger ones are whole-pixel enlargements, so that the
// VGA's pixels stay sharp. The same arguments give the same bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/png_writer.h"
#include "fire/fire.h"
#include "host/message_text.h"
#include "intro/intro.h"
#include "pc/pc.h"

namespace {
constexpr int crop_size = 64;  // source square, in VGA pixels
constexpr int icon_sizes[] = {16, 32, 48, 64, 128, 256};
constexpr int band_last_screen_row = fire_geometry::band_first_screen_row + FireBuffer::shown_rows - 1;

using Picture = std::vector<uint32_t>;  // 0x00RRGGBB, row by row

// The crop_size square at `column` over the band's last row, in the DAC's
// colours as the display shows them.
Picture crop(const Vga& vga, int column) {
  Picture out(crop_size * crop_size);
  const int top = band_last_screen_row - crop_size + 1;
  for (int y = 0; y < crop_size; ++y)
    for (int x = 0; x < crop_size; ++x) {
      const uint8_t index = vga.frame_buffer[(top + y) * vga::screen_width + column + x];
      const uint8_t* rgb = &vga.dac[index * 3];
      out[y * crop_size + x] = (uint32_t{widen_dac(rgb[0])} << 16) | (uint32_t{widen_dac(rgb[1])} << 8) | widen_dac(rgb[2]);
    }
  return out;
}

// `source` (crop_size square) at `size`: an enlargement repeats whole
// pixels; a reduction gives each output pixel the mean of the source area
// it covers, partly covered source pixels weighted by their share.
Picture resize(const Picture& source, int size) {
  Picture out(size * size);
  if (size >= crop_size) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) out[y * size + x] = source[(y * crop_size / size) * crop_size + x * crop_size / size];
    return out;
  }
  // Coordinates in units of 1/size source pixel: output pixel i covers
  // [i * crop_size, (i + 1) * crop_size), source pixel j covers
  // [j * size, (j + 1) * size).
  auto overlap = [size](int out_i, int src_j) {
    const int low = std::max(out_i * crop_size, src_j * size);
    const int high = std::min((out_i + 1) * crop_size, (src_j + 1) * size);
    return std::max(0, high - low);
  };
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      std::array<uint64_t, 3> sum{};
      uint64_t weight = 0;
      for (int sy = y * crop_size / size; sy < std::min(crop_size, (y + 1) * crop_size / size + 1); ++sy)
        for (int sx = x * crop_size / size; sx < std::min(crop_size, (x + 1) * crop_size / size + 1); ++sx) {
          const uint64_t w = uint64_t(overlap(y, sy)) * uint64_t(overlap(x, sx));
          const uint32_t p = source[sy * crop_size + sx];
          sum[0] += w * ((p >> 16) & 0xFF);
          sum[1] += w * ((p >> 8) & 0xFF);
          sum[2] += w * (p & 0xFF);
          weight += w;
        }
      uint32_t pixel = 0;
      for (int c = 0; c < 3; ++c) pixel = (pixel << 8) | uint32_t((sum[c] + weight / 2) / weight);
      out[y * size + x] = pixel;
    }
  return out;
}

bool parse_int(const char* text, int low, int high, int& value) {
  try {
    size_t used = 0;
    value = std::stoi(text, &used);
    return used == std::string(text).size() && value >= low && value <= high;
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

int main(int argc, char** argv) {
  int frame = 90, column = 128;
  if (argc < 2 || argc > 4 || (argc > 2 && !parse_int(argv[2], 1, 100000, frame)) ||
      (argc > 3 && !parse_int(argv[3], 0, vga::screen_width - crop_size, column))) {
    std::fprintf(stderr, "usage: fire_icon OUT_DIR [FRAME [COLUMN]] (FRAME from 1, COLUMN 0..%d)\n",
                 vga::screen_width - crop_size);
    return 2;
  }
  const std::filesystem::path out_dir = argv[1];

  // The real intro with no card and no key, switched off right after the
  // frame: without a key the fire burns on, so the frame always comes.
  Pc pc;
  int frames = 0;
  Picture picture;
  pc.frame_drawn = [&](Pc& shown) {
    if (++frames < frame) return;
    picture = crop(shown.vga, column);
    throw PowerOff{};
  };
  try {
    run_intro(pc);
  } catch (const PowerOff&) {
  }

  for (int size : icon_sizes) {
    const std::filesystem::path dir = out_dir / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path file = dir / "fireintro.png";
    std::string error;
    if (ec) error = write_error(dir.string(), ec.message());
    if (!ec && !write_rgb_png(file.string(), resize(picture, size).data(), size, size, error) && error.empty())
      error = write_error(file.string(), "not written");
    if (!error.empty()) {
      std::fprintf(stderr, "fire_icon: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
