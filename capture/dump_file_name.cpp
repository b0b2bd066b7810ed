/*
 * Judges by the text alone whether a file name is a dump's.
 */
#include "capture/dump_folder.h"

bool is_dump_file_name(const std::string& name) {
  if (name == "endscreen.bin" || name == "endscreen.png") return true;
  if (name.size() <= 10 || !name.starts_with("frame-") || !name.ends_with(".png")) return false;
  const std::string digits = name.substr(6, name.size() - 10);
  // Past six digits a leading zero fails, so frame-0123456.png is no second name for
  // frame-123456.png.
  return digits.size() >= 6 && digits.find_first_not_of("0123456789") == std::string::npos &&
         (digits.size() == 6 || digits[0] != '0');
}
