#include "intro/intro.h"

size_t press_keys_after_frame(KeyboardBuffer& keyboard, const std::vector<uint64_t>& keys, size_t next,
                              uint64_t frame, uint16_t key) {
  while (next < keys.size() && keys[next] < frame) ++next;  // frames gone by without a key test of theirs
  for (; next < keys.size() && keys[next] == frame; ++next) push_key(keyboard, key);
  return next;
}
