#include "host/descriptor.h"

#include <unistd.h>

long long read_at(int fd, void* buffer, size_t size, long long offset) {
  return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}

void close_and_forget(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
