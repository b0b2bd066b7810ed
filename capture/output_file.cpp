#include "capture/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
constexpr int max_link_hops = 40;  // as the kernel's own limit on symlinks

// The name with every symbolic link followed, also a link to a file that
// does not exist yet (the file to create is where it points).
std::string follow_links(const std::string& path) {
  std::string name = path;
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(name.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) break;
    const fs::path link(std::string(buffer, static_cast<size_t>(n)));
    name = link.is_absolute() ? link.string() : (fs::path(name).parent_path() / link).string();
  }
  return name;
}

void close_fd(OutputFile& file) {
  if (file.fd >= 0 && file.fd != STDOUT_FILENO) ::close(file.fd);
  file.fd = -1;
}

// Opens a device, FIFO or standard output to write straight through.
bool open_through(OutputFile& file, const struct stat& st, Seeking seeking, std::string& error) {
  if (seeking == Seeking::needed && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
    error = write_error(file.path, "this format needs a file it can seek in, not a pipe");
    return false;
  }
  if (file.path == "-") {
    // A format that goes back to its header writes it at the file's start:
    // standard output into a file must begin there, and not append, or
    // what the file held before would be overwritten or the header lost.
    if (seeking == Seeking::needed && S_ISREG(st.st_mode)) {
      const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
      if (flags < 0 || (flags & O_APPEND) || ::lseek(STDOUT_FILENO, 0, SEEK_CUR) != 0) {
        error = write_error(file.path, "this format fills in its header at the end: standard output must be "
                                       "a file written from its start, not appended to");
        return false;
      }
    }
    file.fd = STDOUT_FILENO;
  } else {
    file.fd = ::open(file.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
      error = write_error(file.path, errno);
      return false;
    }
  }
  // Every output is binary: on a terminal it would show as noise and could
  // work the terminal's own controls.
  if (::isatty(file.fd)) {
    error = write_error(file.path, "it is a terminal; send it to a file or a pipe");
    close_fd(file);
    return false;
  }
  file.through = true;
  return true;
}

// Creates the hidden temporary file beside the target, with the mode of
// the file it replaces, or else the mode any new file gets.
bool open_temporary(OutputFile& file, const struct stat* replaced, std::string& error) {
  fs::path dir = fs::path(file.target).parent_path();
  if (dir.empty()) dir = ".";
  // mkstemp both names the file and proves the directory takes one.
  std::string hidden = ".";
  hidden += fs::path(file.target).filename().string();
  hidden += ".part-XXXXXX";
  std::string name = (dir / hidden).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = write_error(file.path, errno);
    return false;
  }
  // mkstemp makes the file private.
  if (replaced) {
    ::fchmod(fd, replaced->st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  file.fd = fd;
  file.temporary = name;
  return true;
}
}  // namespace

std::string in_quotes(std::string_view text) {
  std::string out = "'";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string write_error(const std::string& path, const std::string& reason) {
  return "cannot write " + (path == "-" ? std::string("standard output") : in_quotes(path)) + ": " + reason;
}

std::string write_error(const std::string& path, int error_number) {
  return write_error(path, std::strerror(error_number));
}

std::string resolved_output_path(const std::string& path) {
  if (path.empty()) return {};
  std::string name = path;
  // A pipe or socket that no path names (reached through /proc's links, as
  // /dev/stdout is) goes by the name the kernel gives it, as "-" does.
  struct stat st {};
  std::error_code missing;
  if (path != "-" && ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) &&
      !fs::exists(follow_links(path), missing))
    return (S_ISFIFO(st.st_mode) ? "pipe:[" : "socket:[") + std::to_string(st.st_ino) + "]";
  if (path == "-") {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/fd/1", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    name.assign(buffer, static_cast<size_t>(n));
    if (name.empty() || name[0] != '/') return name;  // a pipe or socket: only itself
  }
  std::error_code ec;
  const fs::path full = fs::weakly_canonical(fs::absolute(follow_links(name), ec), ec);
  return ec ? std::string() : full.string();
}

bool open_output_file(OutputFile& file, const std::string& path, Seeking seeking, std::string& error) {
  file = OutputFile{};
  file.path = path;
  if (path.empty() || (path != "-" && fs::path(path).filename().empty())) {
    error = write_error(path, "not a file name");
    return false;
  }
  struct stat st {};
  if (path == "-") {
    if (::fstat(STDOUT_FILENO, &st) != 0) {
      error = write_error(path, errno);
      return false;
    }
    return open_through(file, st, seeking, error);
  }
  // A name that leads to anything but a file or a folder (a device, a FIFO,
  // or through /proc's links such as /dev/stdout and /dev/fd/N to a pipe,
  // which no path names) is opened by that name: the kernel follows it.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    file.target = path;
    return open_through(file, st, seeking, error);
  }
  file.target = follow_links(path);
  if (::stat(file.target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = write_error(path, "it is a directory");
      return false;
    }
    if (!S_ISREG(st.st_mode)) return open_through(file, st, seeking, error);
    return open_temporary(file, &st, error);
  }
  if (errno != ENOENT) {
    error = write_error(path, errno);
    return false;
  }
  return open_temporary(file, nullptr, error);
}

bool write_output(OutputFile& file, const void* bytes, size_t size, std::string& error) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(file.fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = write_error(file.path, n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool finish_output_file(OutputFile& file, std::string& error) {
  const int fd = file.fd;
  if (file.through) {
    close_fd(file);
    return true;
  }
  if (fd >= 0 && ::close(fd) != 0) {
    error = write_error(file.path, errno);
    file.fd = -1;
    abandon_output_file(file);
    return false;
  }
  file.fd = -1;
  if (file.temporary.empty()) return true;
  if (std::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    error = write_error(file.path, errno);
    abandon_output_file(file);
    return false;
  }
  file.temporary.clear();
  return true;
}

void abandon_output_file(OutputFile& file) {
  close_fd(file);
  if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
  file.temporary.clear();
}
