/*
 * Encodes 8-bit palette or RGB pictures as PNG through libpng into an output file. Both public
 * writers build a table of row pointers and hand it to write_png, which finishes the file on
 * success and abandons it on failure. A libpng error never returns: on_error jumps back to the
 * setjmp in write_png, which cleans up and reports the reason kept in the sink.
 */
#include "capture/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <vector>

#include "host/output_file.h"

namespace {
// libpng hands its bytes and its errors to these: a failed write keeps its
// reason, and nothing of libpng's own goes to standard error.
struct PngSink {
  OutputFile& file;
  std::string error;
};

void write_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto& sink = *static_cast<PngSink*>(png_get_io_ptr(png));
  // png_error does not return; its text is a fallback, since on_error keeps a reason already in
  // the sink.
  if (!write_output(sink.file, data, size, sink.error)) png_error(png, "write failed");
}

// Given explicitly because libpng's default flush would treat the sink pointer as a FILE.
void flush_nothing(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
  auto& sink = *static_cast<PngSink*>(png_get_error_ptr(png));
  if (sink.error.empty()) sink.error = write_error(sink.file.path, message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Writes rows prepared by the caller into an open output, and finishes it.
bool write_png(OutputFile& file, int width, int height, int colour_type, const png_color* palette,
               const std::vector<png_bytep>& rows, std::string& error) {
  const std::string path = file.path;
  PngSink sink{file, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    abandon_output_file(sink.file);
    error = write_error(path, ENOMEM);
    return false;
  }
  // Must come before the calls below, which can jump here; png and info stay unchanged until the
  // last of them, so both can still be destroyed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    abandon_output_file(sink.file);
    error = sink.error;
    return false;
  }
  png_set_write_fn(png, &sink, write_bytes, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) png_set_PLTE(png, info, palette, 256);
  png_set_compression_level(png, 1);  // frames are many; speed over size
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return finish_output_file(sink.file, error);
}
}  // namespace

bool write_indexed_png(OutputFile& file, const uint8_t* indices, int width, int height,
                       const uint8_t* palette_rgb, std::string& error) {
  png_color palette[256];
  // Entry 2 takes bytes 6, 7 and 8, so palette_rgb must hold 768 bytes.
  for (int e = 0; e < 256; ++e) palette[e] = {palette_rgb[3 * e], palette_rgb[3 * e + 1], palette_rgb[3 * e + 2]};
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(indices + y * width);
  return write_png(file, width, height, PNG_COLOR_TYPE_PALETTE, palette, rows, error);
}

bool write_rgb_png(OutputFile& file, const uint32_t* pixels, int width, int height, std::string& error) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int i = 0; i < width * height; ++i) {
    // 0x00FF8000 becomes the bytes FF, 80, 00; the top byte is dropped.
    rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
  }
  std::vector<png_bytep> rows(height);
  // The rows point into rgb, which must stay alive and unresized until write_png returns. At width
  // 640, row 2 starts at byte 3840.
  for (int y = 0; y < height; ++y) rows[y] = rgb.data() + static_cast<size_t>(y) * width * 3;
  return write_png(file, width, height, PNG_COLOR_TYPE_RGB, nullptr, rows, error);
}

// Seeking::none fits because the bytes go out front to back, so a pipe works too.
bool write_rgb_png(const std::string& path, const uint32_t* pixels, int width, int height, std::string& error) {
  OutputFile file;
  return open_output_file(file, path, Seeking::none, error) && write_rgb_png(file, pixels, width, height, error);
}
