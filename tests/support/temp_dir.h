#pragma once
// A test's own folder for the files it makes, created empty and removed
// with everything in it at the end: under $TMPDIR when that is set, else in
// the build's tests folder. Nothing is ever written to /tmp itself.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef FIREINTRO_TEST_SCRATCH
#error "FIREINTRO_TEST_SCRATCH names the build's folder for test files"
#endif

struct TempDir {
  std::filesystem::path path;

  TempDir() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path base = tmpdir && *tmpdir ? tmpdir : FIREINTRO_TEST_SCRATCH;
#ifdef _WIN32
    // No mkdtemp: a name from the clock and a counter, made only if new.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
      const std::filesystem::path candidate = base / ("fireintro-" + std::to_string(stamp % 1000000007u) + "-" +
                                                      std::to_string(++counter));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path = candidate;
    }
    if (path.empty()) throw std::runtime_error("cannot make a folder under " + base.string());
#else
    std::string pattern = (base / "fireintro-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder under " + base.string());
    path = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path operator/(const std::string& name) const { return path / name; }

  // The names in the folder, sorted, in UTF-8.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      const std::u8string name = entry.path().filename().u8string();
      names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};
