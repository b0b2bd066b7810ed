#pragma once
// Reading back what a test or the program wrote.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

// A whole file's bytes, exactly as stored; empty when it cannot be opened
// (not there yet, or not readable), as a test that waits for it expects.
inline std::string read_file(const std::filesystem::path& path) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::string bytes;
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, n);
  return bytes;
}

// Whether some process holds an unnamed file made in `folder` (an output
// in the making, which has no name until it is complete): its descriptor's
// link in /proc reads "FOLDER/#INODE (deleted)".
inline bool unnamed_file_in(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::string prefix = std::filesystem::weakly_canonical(folder, ec).string() + "/#";
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code each;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", each)) {
      std::error_code link_ec;
      const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
      if (!link_ec && target.starts_with(prefix) && target.ends_with(" (deleted)")) return true;
    }
  }
  return false;
}
