#include "host/descriptor.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void close_and_forget(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string error_reason(int error_number) {
  std::string reason = std::strerror(error_number);
  rlimit limit{};
  if (error_number == EMFILE && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    reason += "; the open-files limit (ulimit -n) is " + std::to_string(limit.rlim_cur);
  return reason;
}
