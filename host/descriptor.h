#pragma once
#include <cstddef>
#include <string>

// One descriptor closed and forgotten: -1 after, so that closing it again
// (on another way out) does nothing.
void close_and_forget(int& fd);

// Reads up to `size` bytes at `offset` of the file, leaving its position
// where it is: the count read, 0 at its end, -1 with errno set.
long long read_at(int fd, void* buffer, size_t size, long long offset);

// A file with no name, for reading and writing, gone once its descriptor
// is closed: in the folder `dir_fd` when it takes one, else in the
// temporary folder ($TMPDIR, /tmp; on Windows the system's). -1 with errno
// set.
int open_unnamed_file(int dir_fd);

// The reason for a failed call, as strerror gives it; a want of
// descriptors (EMFILE) names the open-files limit too, which is the cause.
std::string error_reason(int error_number);

// A file for what a child writes to be read back (its error output): in
// memory where the system has such files, else as open_unnamed_file(-1)
// makes one. Never inherited by a child unless handed over. -1 with errno
// set.
int open_scratch_file();

// The size of an open file; -1 when it cannot be told.
long long file_size(int fd);

// Whether an open file is a file on a disk (not a device, pipe or socket).
bool is_disk_file(int fd);
