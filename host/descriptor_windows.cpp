/*
 * Works on the Win32 handles behind C descriptors, and puts a value in errno where ReadFile or the
 * making of a file fails, as those calls set none.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "host/descriptor.h"

long long read_at(int fd, void* buffer, size_t size, long long offset) {
  OVERLAPPED at{};
  // The offset goes in as two 32-bit halves: 4294967298 becomes Offset 2 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB; a caller wanting more must
  // read again.
  const DWORD want = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
  if (ReadFile(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), buffer, want, &got, &at)) return got;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  errno = EIO;
  return -1;
}

// Windows names every file: one in its temporary folder that the system
// deletes when the handle closes stands in for an unnamed one.
int open_unnamed_file(int) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"fi", 0, name) == 0) {
    errno = EACCES;
    return -1;
  }
  const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // GetTempFileNameW has already created the file, and without a handle nothing would delete it
    // on close.
    DeleteFileW(name);
    errno = EACCES;
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY | _O_NOINHERIT);
  // Once wrapped, the handle belongs to the descriptor and _close closes it; only a failed wrap
  // leaves it to us.
  if (fd < 0) CloseHandle(h);
  return fd;
}

void close_and_forget(int& fd) {
  if (fd >= 0) ::_close(fd);
  fd = -1;
}

std::string error_reason(int error_number) { return std::strerror(error_number); }

int open_scratch_file() { return open_unnamed_file(-1); }

long long file_size(int fd) {
  LARGE_INTEGER size{};
  const intptr_t h = fd >= 0 ? ::_get_osfhandle(fd) : -1;
  return h != -1 && GetFileSizeEx(reinterpret_cast<HANDLE>(h), &size) ? size.QuadPart : -1;
}

bool is_disk_file(int fd) {
  const intptr_t h = fd >= 0 ? ::_get_osfhandle(fd) : -1;
  return h != -1 && GetFileType(reinterpret_cast<HANDLE>(h)) == FILE_TYPE_DISK;
}
