#include "capture/dro_writer.h"

#include <algorithm>
#include <array>

namespace {
// Header, all numbers little-endian:
//   0  "DBRAWOPL"          8  version major 2, minor 0 (16 bits each)
//   12 length in pairs     16 length in milliseconds (32 bits each)
//   20 hardware 0 (OPL2)   21 format 0 (interleaved)  22 compression 0
//   23 short delay code    24 long delay code          25 code map size
//   26 code map: the register each code stands for
constexpr char signature[] = "DBRAWOPL";
constexpr uint8_t hardware_opl2 = 0;
constexpr int max_codes = 126;  // codes 0..125; the two delay codes follow

// A short delay pair waits value + 1 ms (1..256); a long one (value + 1) * 256.
constexpr uint64_t short_delay_max = 256;
constexpr uint64_t long_delay_unit = 256;
constexpr uint64_t long_delay_max_units = 256;

// Appends the pairs that wait `ms`: long delays while a whole unit is
// left, then one short delay for the rest.
void append_delay(std::vector<uint8_t>& pairs, uint64_t ms, uint8_t short_delay, uint8_t long_delay) {
  while (ms >= short_delay_max) {
    const uint64_t units = std::min(ms / long_delay_unit, long_delay_max_units);
    pairs.push_back(long_delay);
    pairs.push_back(static_cast<uint8_t>(units - 1));
    ms -= units * long_delay_unit;
  }
  if (ms > 0) {
    pairs.push_back(short_delay);
    pairs.push_back(static_cast<uint8_t>(ms - 1));
  }
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
}  // namespace

std::vector<uint8_t> encode_dro(const RegisterCapture& capture, uint64_t length_ms) {
  std::array<int, 256> code_of{};
  code_of.fill(-1);
  std::vector<uint8_t> code_map;
  for (const TimedOplWrite& e : capture.events) {
    if (code_of[e.write.reg] >= 0) continue;
    if (static_cast<int>(code_map.size()) == max_codes) return {};
    code_of[e.write.reg] = static_cast<int>(code_map.size());
    code_map.push_back(e.write.reg);
  }
  const uint8_t short_delay = static_cast<uint8_t>(code_map.size());
  const uint8_t long_delay = static_cast<uint8_t>(code_map.size() + 1);

  std::vector<uint8_t> pairs;
  uint64_t now = 0;
  for (const TimedOplWrite& e : capture.events) {
    append_delay(pairs, e.ms > now ? e.ms - now : 0, short_delay, long_delay);
    now = std::max(now, e.ms);
    pairs.push_back(static_cast<uint8_t>(code_of[e.write.reg]));
    pairs.push_back(e.write.value);
  }
  // Wait out the rest of the capture so a player runs it to its full length.
  append_delay(pairs, length_ms > now ? length_ms - now : 0, short_delay, long_delay);

  std::vector<uint8_t> out(signature, signature + 8);
  put16(out, 2);
  put16(out, 0);
  put32(out, static_cast<uint32_t>(pairs.size() / 2));
  put32(out, static_cast<uint32_t>(length_ms));
  out.push_back(hardware_opl2);
  out.push_back(0);  // interleaved
  out.push_back(0);  // no compression
  out.push_back(short_delay);
  out.push_back(long_delay);
  out.push_back(static_cast<uint8_t>(code_map.size()));
  out.insert(out.end(), code_map.begin(), code_map.end());
  out.insert(out.end(), pairs.begin(), pairs.end());
  return out;
}
