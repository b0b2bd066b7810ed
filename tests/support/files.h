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
#ifdef _WIN32
  const std::unique_ptr<std::FILE, Closer> file(::_wfopen(path.c_str(), L"rb"));
#else
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
#endif
  if (!file) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, n);
  return bytes;
}
