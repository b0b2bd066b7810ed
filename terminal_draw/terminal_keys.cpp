#include "terminal_draw/terminal_keys.h"

#include <algorithm>

#include "pc/keyboard_bios.h"
#include "terminal_draw/terminal_query.h"

namespace {
constexpr uint8_t ctrl_c = 0x03;
constexpr uint8_t ctrl_z = 0x1A;
constexpr uint8_t escape = 0x1B;
constexpr uint16_t extended_key = 0xE000;  // arrows, function keys: no character

// The final byte of a CSI sequence; the bytes before it are parameters and
// intermediates.
bool ends_csi(char byte) {
  const auto b = static_cast<uint8_t>(byte);
  return b >= 0x40 && b <= 0x7E;
}

bool utf8_continuation(char byte) { return (static_cast<uint8_t>(byte) & 0xC0) == 0x80; }
}  // namespace

TerminalKeys terminal_keys(std::string_view bytes) {
  TerminalKeys result;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    if (byte == ctrl_c) {
      result.interrupt = true;
      break;
    }
    if (byte == ctrl_z) {
      result.suspend = true;
      break;
    }
    if (byte == escape) {
      // A terminal's late answer to our questions is no key.
      if (const std::optional<size_t> reply = reply_length(bytes, i)) {
        if (!reply_complete(bytes.substr(i, *reply))) {
          result.unfinished = bytes.size() - i;
          break;
        }
        i += *reply - 1;
        continue;
      }
      if (i + 1 >= bytes.size()) {
        result.keys.push_back(key_word::escape);
      } else if (bytes[i + 1] == '[' || bytes[i + 1] == 'O') {
        // CSI: up to its final byte; SS3: one byte after the O.
        size_t j = i + 2;
        if (bytes[i + 1] == '[')
          while (j < bytes.size() && !ends_csi(bytes[j])) ++j;
        i = std::min(j, bytes.size() - 1);
        result.keys.push_back(extended_key);
      } else {
        ++i;  // Alt plus a key
        result.keys.push_back(extended_key);
      }
      continue;
    }
    if (byte >= 0xC0) {  // a UTF-8 lead byte: skip its continuation bytes
      while (i + 1 < bytes.size() && utf8_continuation(bytes[i + 1])) ++i;
      result.keys.push_back(extended_key);
      continue;
    }
    result.keys.push_back(byte == '\r' || byte == '\n' ? key_word::enter : byte);
  }
  return result;
}
