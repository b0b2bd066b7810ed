#pragma once
// A test's own folder for the files it makes, created empty and removed
// with everything in it at the end: under $TMPDIR when that is set, else in
// the build's tests folder. Nothing is ever written to /tmp itself.
#include <stdlib.h>

#include <algorithm>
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
    std::string pattern = (base / "fireintro-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder under " + base.string());
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path operator/(const std::string& name) const { return path / name; }

  // The names in the folder, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};
