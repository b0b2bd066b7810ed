#pragma once
// One descriptor closed and forgotten: -1 after, so that closing it again
// (on another way out) does nothing.
#include <unistd.h>

inline void close_and_forget(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
