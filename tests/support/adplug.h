#pragma once
// libadplug's own players as test peers: a chip for them that plays nothing
// and keeps what it is told, and bytes in memory handed over as a file.
#include <adplug/fprovide.h>
#include <adplug/opl.h>
#include <binstr.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pc/opl_chip.h"

// The register file, every write in order with the time it came at, and the
// key-on edges (channel, B0h value) since key_ons was last cleared.
class RecordingOpl : public Copl {
 public:
  std::array<uint8_t, 256> regs{};
  std::vector<OplWrite> writes;
  std::vector<double> times;  // `now` at each write, in ms
  std::vector<std::pair<int, int>> key_ons;
  double now = 0;  // advanced by the test

  void write(int reg, int val) override {
    const uint8_t r = static_cast<uint8_t>(reg), value = static_cast<uint8_t>(val);
    const bool was_on = regs[r] & opl::key_on;
    regs[r] = value;
    writes.push_back({r, value});
    times.push_back(now);
    if (r >= opl::ch_key_block && r < opl::ch_key_block + opl::channels && (value & opl::key_on) && !was_on)
      key_ons.push_back({r - opl::ch_key_block, value});
  }
  void init() override { regs.fill(0); }
};

class MemoryProvider : public CFileProvider {
 public:
  explicit MemoryProvider(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // binisstream only reads, though it takes a pointer it could write through.
  binistream* open(std::string) const override {
    return new binisstream(const_cast<uint8_t*>(bytes_.data()), bytes_.size());
  }
  void close(binistream* f) const override { delete f; }

 private:
  const std::vector<uint8_t>& bytes_;
};
