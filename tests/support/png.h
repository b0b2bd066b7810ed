/*
 * Decodes a PNG through libpng in one call into a value that owns its pixels and palette; a file
 * that cannot be opened or decoded gives colour_type -1 and no pixels.
 */
#pragma once
// A PNG file read back whole: its size, colour type, palette and rows, for
// the tests that compare what the program wrote.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

struct Png {
  int width = 0, height = 0, colour_type = -1, palette_entries = 0;
  std::vector<uint8_t> pixels;  // one byte a pixel for indexed images
  std::vector<png_color> palette;
};

inline Png read_png(const std::filesystem::path& path) {
  Png png;
  struct Closer {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<FILE, Closer> file(std::fopen(path.string().c_str(), "rb"));
  if (!file) return png;
  png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(read);
  // An error in a libpng call below jumps back here; a fresh Png is returned, so a half-read
  // picture never reaches the caller.
  if (setjmp(png_jmpbuf(read))) {
    png_destroy_read_struct(&read, &info, nullptr);
    return Png{};
  }
  png_init_io(read, file.get());
  png_read_info(read, info);
  png.width = static_cast<int>(png_get_image_width(read, info));
  png.height = static_cast<int>(png_get_image_height(read, info));
  png.colour_type = png_get_color_type(read, info);
  if (png.colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette;
    png_get_PLTE(read, info, &palette, &png.palette_entries);
    // The entries belong to libpng's structs, so they are copied before those are destroyed.
    png.palette.assign(palette, palette + png.palette_entries);
  }
  // No conversion is requested, so rows keep the file's format: 320 pixels of 8-bit RGB take 960
  // bytes.
  const size_t row_bytes = png_get_rowbytes(read, info);
  png.pixels.resize(row_bytes * png.height);
  for (int y = 0; y < png.height; ++y) png_read_row(read, png.pixels.data() + y * row_bytes, nullptr);
  png_destroy_read_struct(&read, &info, nullptr);
  return png;
}
