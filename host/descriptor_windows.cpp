#include <io.h>
#include <windows.h>

#include <cerrno>

#include "host/descriptor.h"

long long read_at(int fd, void* buffer, size_t size, long long offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
  if (ReadFile(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), buffer, want, &got, &at)) return got;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  errno = EIO;
  return -1;
}

void close_and_forget(int& fd) {
  if (fd >= 0) ::_close(fd);
  fd = -1;
}
