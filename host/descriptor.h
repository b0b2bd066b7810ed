#pragma once
#include <cstddef>

// One descriptor closed and forgotten: -1 after, so that closing it again
// (on another way out) does nothing.
void close_and_forget(int& fd);

// Reads up to `size` bytes at `offset` of the file, leaving its position
// where it is: the count read, 0 at its end, -1 with errno set.
long long read_at(int fd, void* buffer, size_t size, long long offset);
