/*
 * Chooses the recording format from the name's extension alone.
 */
#include "capture/record_format.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

std::optional<RecordFormat> record_format_for(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // Lower-cased so that RUN.MP4 matches too; an unknown or absent extension gives nullopt.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".mp4") return RecordFormat::mp4;
  if (ext == ".webm") return RecordFormat::webm;
  if (ext == ".gif") return RecordFormat::gif;
  return std::nullopt;
}
