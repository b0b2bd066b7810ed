#pragma once
// A capture of the chip's register writes in the DOSBox Raw OPL format,
// version 2, which existing OPL players can play.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "sound/register_capture.h"

// The file's bytes: the header with its register code map, then pairs of
// (code, value), delays written as pairs of their own. An OPL2 capture
// uses at most 126 registers, which always holds for a player of 9 melodic
// channels; more give an empty result.
std::vector<uint8_t> encode_dro(const RegisterCapture& capture, uint64_t length_ms);

// The same bytes, made as the run goes, so that memory stays flat however
// long it runs: the pairs go into an unnamed spool file as the writes come;
// the header, whose code map, delay codes and lengths are known only at the
// end, goes in front of them then.
struct DroStream {
  std::array<int, 256> code_of{};  // a register's code, -1 before its first write
  std::vector<uint8_t> code_map;   // the register each code stands for
  uint64_t now = 0;                // ms of the pairs so far
  uint64_t pairs = 0;
  bool too_many_registers = false;
  std::vector<uint8_t> pending;    // pairs made, not yet spooled
  int spool_fd = -1;
  std::string path;                // the output's, for messages
};

// Opens the spool beside `out` (in the temporary folder for an output
// written through).
bool open_dro_stream(DroStream& dro, const OutputFile& out, std::string& error);

// Adds the writes of `capture` and empties it.
bool add_dro_writes(DroStream& dro, RegisterCapture& capture, std::string& error);

// Adds what is left in `capture`, waits out the rest of `length_ms` and
// writes the whole file into `out`, which finish_output_file then names.
bool finish_dro(DroStream& dro, RegisterCapture& capture, uint64_t length_ms, OutputFile& out, std::string& error);

// Drops the spool.
void close_dro_stream(DroStream& dro);
