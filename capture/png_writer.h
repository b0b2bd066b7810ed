#pragma once
// PNG files, written as output files (host/output_file.h), into an
// output already open or by name, and finished. False with a one-line
// `error`; nothing is left behind then.
#include <cstdint>
#include <string>

#include "host/output_file.h"

// An 8-bit indexed PNG with a 256-entry palette of (r, g, b) bytes.
bool write_indexed_png(OutputFile& file, const uint8_t* indices, int width, int height, const uint8_t* palette_rgb,
                       std::string& error);

// An 8-bit RGB PNG from 0x00RRGGBB pixels.
bool write_rgb_png(OutputFile& file, const uint32_t* pixels, int width, int height, std::string& error);
bool write_rgb_png(const std::string& path, const uint32_t* pixels, int width, int height, std::string& error);
