#pragma once
// The command line, parsed in one place.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Options {
  bool headless = false;
  bool help = false;
  // Frames a second for the fire and the zoom; 0 runs unpaced. The window
  // paces at 70 by default, the headless run is unpaced unless --fps says.
  int fps = 70;
  bool fps_given = false;
  std::vector<uint64_t> keys;  // a key after each of these frames, in order
  std::string dump_dir;        // empty: no dump
};

inline constexpr int default_fps = 70;
inline constexpr int max_fps = 1000;

struct ParseResult {
  std::optional<Options> options;  // empty on a bad command line
  std::string error;               // one line naming the bad option or value
};

ParseResult parse_options(const std::vector<std::string>& args);

// The text --help prints.
std::string usage_text();
