#include "capture/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

bool create_temporary(OutputFile& file, const std::string& path) {
  const std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // mkstemp both names the file and proves the directory takes one.
  std::string name = (dir / ("." + target.filename().string() + ".part-XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkstemp makes the file private; give it the mode any new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  file.path = path;
  file.temporary = name;
  return true;
}

bool move_into_place(const OutputFile& file) { return std::rename(file.temporary.c_str(), file.path.c_str()) == 0; }

bool begin_output_file(OutputFile& file, const std::string& path, std::string& error) {
  const std::filesystem::path target(path);
  if (path.empty() || target.filename().empty()) {
    error = "not a file name: '" + path + "'";
    return false;
  }
  if (!create_temporary(file, path)) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

bool finish_output_file(const OutputFile& file, std::string& error) {
  if (!move_into_place(file)) {
    error = "cannot write '" + file.path + "': " + std::strerror(errno);
    abandon_output_file(file);
    return false;
  }
  return true;
}

void abandon_output_file(const OutputFile& file) {
  if (!file.temporary.empty()) std::remove(file.temporary.c_str());
}
