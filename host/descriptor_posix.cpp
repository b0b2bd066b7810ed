#include "host/descriptor.h"

#include <unistd.h>

void close_and_forget(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
