/*
 * Answers the descriptor calls with Linux system calls, leaving errno as a failed call set it.
 * Files without a name come from O_TMPFILE or memfd_create, so closing the last descriptor frees
 * them and no path needs deleting.
 */
#include "host/descriptor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

long long read_at(int fd, void* buffer, size_t size, long long offset) {
  return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}

int open_unnamed_file(int dir_fd) {
  int fd = dir_fd >= 0 ? ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
  if (fd < 0) {
    // A negative dir_fd, or a folder that refused, ends up here; an empty TMPDIR counts as unset.
    const char* tmpdir = std::getenv("TMPDIR");
    fd = ::open(tmpdir && *tmpdir ? tmpdir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }
  return fd;
}

void close_and_forget(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string error_reason(int error_number) {
  std::string reason = std::strerror(error_number);
  rlimit limit{};
  // The soft limit is the one that binds: at 1024 the text ends in "is 1024".
  if (error_number == EMFILE && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    reason += "; the open-files limit (ulimit -n) is " + std::to_string(limit.rlim_cur);
  return reason;
}

int open_scratch_file() { return ::memfd_create("fireintro-scratch", MFD_CLOEXEC); }

long long file_size(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool is_disk_file(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
