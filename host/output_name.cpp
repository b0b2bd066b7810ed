/*
 * Turns a file name into a dot-led, suffixed one of at most `longest` bytes, cutting the name's
 * tail.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "host/output_file.h"

namespace {
constexpr std::string_view hidden_suffix = ".part-XXXXXX";
}

std::string hidden_name_within(const std::string& name, size_t longest) {
  // Needs `longest` of at least 13; 255 leaves 242 bytes.
  const size_t room = longest - 1 - hidden_suffix.size();
  size_t keep = std::min(name.size(), room);
  // Shortened only between characters, never inside one of UTF-8.
  while (keep < name.size() && keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + std::string(hidden_suffix);
}
