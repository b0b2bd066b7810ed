#pragma once
// The chip's register writes of a run, each with its time: what a DOSBox
// Raw OPL file (capture/dro_writer.h) is written from.
#include <cstdint>
#include <vector>

#include "pc/opl_chip.h"

struct TimedOplWrite {
  uint64_t ms;  // time of the write from the start of the capture
  OplWrite write;
};

struct RegisterCapture {
  std::vector<TimedOplWrite> events;  // in time order
};

inline void capture_write(RegisterCapture& capture, uint64_t ms, OplWrite write) {
  capture.events.push_back({ms, write});
}
