/*
 * Turns the caller's pixels into a timestamped PNG: a free name is chosen first, then the look
 * painter renders the picture as RGB bytes, which are repacked into 32-bit words for the PNG
 * writer.
 */
#include "capture/screenshot.h"

#include <filesystem>
#include <vector>

#include "capture/png_writer.h"
#include "look/paint.h"
#include "look/picture_4x3.h"

std::string save_screenshot(const uint32_t* pixels, int width, int height, const std::string& dir,
                            std::time_t when, std::string& error, Look look, Scaling scaling) {
  namespace fs = std::filesystem;
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "fireintro-%Y%m%d-%H%M%S", &local);
  std::string name = std::string(stamp) + ".png";
  std::error_code ec;
  // A second shot within the same second gets -2. A failed lookup makes exists return false, which
  // ends the search too.
  for (int n = 2; fs::exists(fs::path(dir) / name, ec); ++n) name = std::string(stamp) + "-" + std::to_string(n) + ".png";

  const FrameSize size = presentation_size;
  std::vector<uint8_t> rgb(static_cast<size_t>(size.width) * size.height * 3);
  LookPainter painter;
  painter.look = look;
  painter.scaling = scaling;
  paint_look_rgb(painter, pixels, width, height, rgb.data(), size.width, size.height);
  std::vector<uint32_t> picture(static_cast<size_t>(size.width) * size.height);
  // Red goes to bits 16..23: bytes 12h, 34h, 56h become 0x123456.
  for (size_t i = 0; i < picture.size(); ++i)
    picture[i] = (uint32_t{rgb[3 * i]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];

  const std::string target = (fs::path(dir) / name).string();
  if (!write_rgb_png(target, picture.data(), size.width, size.height, error)) return {};
  return name;
}
