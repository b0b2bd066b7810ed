#include "capture/dro_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "host/descriptor.h"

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

namespace {
// In the spool, delays carry these stand-in codes (no register's code is
// as high); they become the real delay codes, which follow the code map,
// as the spool is copied out.
constexpr uint8_t spooled_short_delay = 0xFE;
constexpr uint8_t spooled_long_delay = 0xFF;
constexpr size_t spool_chunk = 64 * 1024;

bool spool_pending(DroStream& dro, std::string& error) {
  size_t done = 0;
  while (done < dro.pending.size()) {
    const ssize_t n = ::write(dro.spool_fd, dro.pending.data() + done, dro.pending.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = write_error(dro.path, "cannot keep the register capture: " + error_reason(n < 0 ? errno : ENOSPC));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  dro.pending.clear();
  return true;
}

void add_writes(DroStream& dro, const RegisterCapture& capture) {
  for (const TimedOplWrite& e : capture.events) {
    if (dro.code_of[e.write.reg] < 0) {
      if (static_cast<int>(dro.code_map.size()) == max_codes) {
        dro.too_many_registers = true;
        return;
      }
      dro.code_of[e.write.reg] = static_cast<int>(dro.code_map.size());
      dro.code_map.push_back(e.write.reg);
    }
    append_delay(dro.pending, e.ms > dro.now ? e.ms - dro.now : 0, spooled_short_delay, spooled_long_delay);
    dro.now = std::max(dro.now, e.ms);
    dro.pending.push_back(static_cast<uint8_t>(dro.code_of[e.write.reg]));
    dro.pending.push_back(e.write.value);
  }
}
}  // namespace

bool open_dro_stream(DroStream& dro, const OutputFile& out, std::string& error) {
  close_dro_stream(dro);
  dro = DroStream{};
  dro.code_of.fill(-1);
  dro.path = out.path;
  // Beside the file it becomes, or, for a device or a pipe, in the
  // temporary folder: unnamed, it goes with its descriptor.
  if (!out.through && out.dir_fd >= 0) dro.spool_fd = ::openat(out.dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (dro.spool_fd < 0) {
    const char* tmpdir = std::getenv("TMPDIR");
    dro.spool_fd = ::open(tmpdir && *tmpdir ? tmpdir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }
  if (dro.spool_fd < 0) {
    error = write_error(out.path, "cannot keep the register capture: " + error_reason(errno));
    return false;
  }
  return true;
}

bool add_dro_writes(DroStream& dro, RegisterCapture& capture, std::string& error) {
  add_writes(dro, capture);
  capture.events.clear();
  dro.pairs += dro.pending.size() / 2;
  return spool_pending(dro, error);
}

bool finish_dro(DroStream& dro, RegisterCapture& capture, uint64_t length_ms, OutputFile& out, std::string& error) {
  add_writes(dro, capture);
  capture.events.clear();
  // Wait out the rest of the capture so a player runs it to its full length.
  append_delay(dro.pending, length_ms > dro.now ? length_ms - dro.now : 0, spooled_short_delay, spooled_long_delay);
  dro.pairs += dro.pending.size() / 2;
  if (dro.too_many_registers) {
    error = write_error(out.path, "more registers than the format can name");
    return false;
  }
  if (!spool_pending(dro, error)) return false;
  const uint8_t short_delay = static_cast<uint8_t>(dro.code_map.size());
  const uint8_t long_delay = static_cast<uint8_t>(dro.code_map.size() + 1);
  std::vector<uint8_t> head(signature, signature + 8);
  put16(head, 2);
  put16(head, 0);
  put32(head, static_cast<uint32_t>(dro.pairs));
  put32(head, static_cast<uint32_t>(length_ms));
  head.push_back(hardware_opl2);
  head.push_back(0);  // interleaved
  head.push_back(0);  // no compression
  head.push_back(short_delay);
  head.push_back(long_delay);
  head.push_back(static_cast<uint8_t>(dro.code_map.size()));
  head.insert(head.end(), dro.code_map.begin(), dro.code_map.end());
  if (!write_output(out, head.data(), head.size(), error)) return false;
  if (::lseek(dro.spool_fd, 0, SEEK_SET) != 0) {
    error = write_error(out.path, errno);
    return false;
  }
  // Whole pairs a chunk: the code is always at an even offset.
  std::vector<uint8_t> chunk(spool_chunk);
  for (;;) {
    const ssize_t n = ::read(dro.spool_fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = write_error(out.path, errno);
      return false;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i + 1 < n; i += 2) {
      if (chunk[i] == spooled_short_delay) chunk[i] = short_delay;
      else if (chunk[i] == spooled_long_delay) chunk[i] = long_delay;
    }
    if (!write_output(out, chunk.data(), static_cast<size_t>(n), error)) return false;
  }
  close_dro_stream(dro);
  return true;
}

void close_dro_stream(DroStream& dro) { close_and_forget(dro.spool_fd); }
