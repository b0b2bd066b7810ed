#include "capture/png_writer.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Writes rows prepared by the caller; false on any libpng or I/O error.
bool write_png(const std::string& path, int width, int height, int colour_type, const png_color* palette,
               const std::vector<png_bytep>& rows) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) png_set_PLTE(png, info, palette, 256);
  png_set_compression_level(png, 1);  // frames are many; speed over size
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  FILE* raw = file.release();
  return std::fclose(raw) == 0;
}
}  // namespace

bool write_indexed_png(const std::string& path, const uint8_t* indices, int width, int height,
                       const uint8_t* palette_rgb) {
  png_color palette[256];
  for (int e = 0; e < 256; ++e) palette[e] = {palette_rgb[3 * e], palette_rgb[3 * e + 1], palette_rgb[3 * e + 2]};
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(indices + y * width);
  return write_png(path, width, height, PNG_COLOR_TYPE_PALETTE, palette, rows);
}

bool write_rgb_png(const std::string& path, const uint32_t* pixels, int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int i = 0; i < width * height; ++i) {
    rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
  }
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = rgb.data() + static_cast<size_t>(y) * width * 3;
  return write_png(path, width, height, PNG_COLOR_TYPE_RGB, nullptr, rows);
}
