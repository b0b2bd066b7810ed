/*
 * Picks a recording's format from the path's extension, whatever its letter case, and words the
 * complaint when there is none. The complaint starts from the same format check, so the two cannot
 * disagree, then tells apart a trailing slash, a bare extension and the rest.
 */
#include "host/record_format.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

std::optional<RecordFormat> record_format_for(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // Taken as unsigned char, since tolower on a negative value is undefined.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".mp4") return RecordFormat::mp4;
  if (ext == ".webm") return RecordFormat::webm;
  if (ext == ".gif") return RecordFormat::gif;
  return std::nullopt;
}

std::string record_name_problem(const std::string& path) {
  if (record_format_for(path)) return {};
  const std::filesystem::path name = std::filesystem::path(path).filename();
  if (name.empty()) return "the name ends in '/', a folder's name; give a file name ending in .mp4, .webm or .gif";
  // ".mp4" alone is a hidden file's name with no extension at all.
  const std::string hidden = name.string();
  if (hidden.size() > 1 && hidden[0] == '.' && hidden.find('.', 1) == std::string::npos) {
    // Lowered in a copy, so ".MP4" is matched yet quoted as typed.
    std::string ext = hidden;
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".mp4" || ext == ".webm" || ext == ".gif")
      return "the name has no stem before " + hidden + "; give one, as in run" + hidden;
  }
  return "a file name ending in .mp4, .webm or .gif";
}
