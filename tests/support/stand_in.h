#pragma once
// A stand-in for the ffmpeg program, for tests of a recording whose
// encoder misbehaves: a shell script named ffmpeg in a folder of the
// test's own, put first on the PATH the program under test is given.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

// The real encoder, in the folders Debian installs it to; empty when none.
inline std::string real_ffmpeg() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/ffmpeg";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Writes an executable shell script of `body`.
inline bool write_script(const std::filesystem::path& file, const std::string& body) {
  std::filesystem::create_directories(file.parent_path());
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return false;
  const bool written = std::fprintf(f, "#!/bin/sh\n%s\n", body.c_str()) > 0;
  if (std::fclose(f) != 0 || !written) return false;
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  return true;
}

// Makes `dir`/bin/ffmpeg, which runs `listing` when asked for its encoders
// (by default the real one's listing) and `body` otherwise, with the frames
// on descriptor 3 and the sound on 4; it notes its process id in `dir`/pids.
// Returns the PATH that finds it first.
inline std::string stand_in_ffmpeg(const std::filesystem::path& dir, const std::string& body,
                                   const std::string& listing = "") {
  const std::string pids = (dir / "pids").string();
  const std::string list = listing.empty() ? "exec '" + real_ffmpeg() + "' \"$@\"" : listing;
  write_script(dir / "bin" / "ffmpeg", "echo $$ >>'" + pids + "'\nfor a in \"$@\"; do [ \"$a\" = -encoders ] && { " +
                                           list + "; }; done\n" + body);
  return (dir / "bin").string() + ":/usr/bin:/bin";
}
