#include "host/message_text.h"

#include <cstdio>
#include <cstring>

std::string in_quotes(std::string_view text) {
  std::string out = "'";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string write_error(const std::string& path, const std::string& reason) {
  return "cannot write " + (path == "-" ? std::string("standard output") : in_quotes(path)) + ": " + reason;
}

std::string write_error(const std::string& path, int error_number) {
  return write_error(path, std::strerror(error_number));
}
