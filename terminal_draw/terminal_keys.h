#pragma once
// Keys in the bytes a raw terminal sends.
#include <cstdint>
#include <string_view>
#include <vector>

// Keys found in bytes read from a raw terminal: one BIOS key word for each
// key, an escape sequence (arrows, function keys) or a UTF-8 character
// counting as one; a terminal's answer to a question is none. Ctrl+C (03h)
// is no key but an interrupt, Ctrl+Z (1Ah) a request to suspend: either
// one and everything after it are dropped.
struct TerminalKeys {
  std::vector<uint16_t> keys;
  bool interrupt = false;
  bool suspend = false;
  // The last bytes begin an answer that has not all come yet: to be read
  // again in front of the next ones.
  size_t unfinished = 0;
};
TerminalKeys terminal_keys(std::string_view bytes);
