/*
 * Makes text fit for a one-line message by copying printable ASCII and valid UTF-8 and writing
 * other bytes as \xNN. The walk in escaped asks printable_sequence about bytes from 0x80 up;
 * in_quotes and write_error build on the result.
 */
#include "host/message_text.h"

#include <cstdio>
#include <cstring>

#include "host/descriptor.h"

namespace {
void append_escape(std::string& out, unsigned char c) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02X", c);
  out += escape;
}

// The length of the valid UTF-8 sequence at `at` that is no control
// (U+0080..U+009F are C1 controls), or 0.
size_t printable_sequence(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned int code = 0;
  // C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  const unsigned int least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  // C2 9B is well formed but decodes to U+009B, a C1 control, so it is turned down too.
  if (code <= 0x9F) return 0;
  return length;
}
}  // namespace

std::string escaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (const size_t n = c >= 0x80 ? printable_sequence(text, i) : 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // Only this one byte is escaped and the scan resumes at the next, so a broken sequence
      // cannot swallow good text after it.
      append_escape(out, c);
      ++i;
    }
  }
  return out;
}

std::string in_quotes(std::string_view text) { return "'" + escaped(text) + "'"; }

std::string write_error(const std::string& path, const std::string& reason) {
  return "cannot write " + (path == "-" ? std::string("standard output") : in_quotes(path)) + ": " + reason;
}

std::string write_error(const std::string& path, int error_number) {
  return write_error(path, error_reason(error_number));
}
