/*
 * Swaps file descriptor 2 for a scratch file and back again. Holding keeps a duplicate of the real
 * standard error; releasing restores it and, if asked, copies the held text there. A `held` of 0
 * or more marks the held state, so a second hold or release returns at once.
 */
#include "app/library_chatter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "host/descriptor.h"

void hold_library_chatter(LibraryChatter& chatter) {
  if (chatter.held >= 0) return;
  std::fflush(stderr);
  // A file in memory, not a pipe: a library that writes much never blocks.
  chatter.held = open_scratch_file();
  if (chatter.held < 0) return;
  // Numbered 3 or higher, the copy cannot take a standard stream's place.
  chatter.saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (chatter.saved_stderr < 0 || ::dup2(chatter.held, STDERR_FILENO) < 0) {
    ::close(chatter.held);
    if (chatter.saved_stderr >= 0) ::close(chatter.saved_stderr);
    chatter = {};
  }
}

std::string held_library_chatter(const LibraryChatter& chatter) {
  std::string text;
  if (chatter.held < 0) return text;
  std::fflush(stderr);
  char buffer[4096];
  long long n;
  for (long long at = 0; (n = read_at(chatter.held, buffer, sizeof buffer, at)) > 0; at += n)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

void release_library_chatter(LibraryChatter& chatter, bool pass_on) {
  if (chatter.held < 0) return;
  // Text still in stdio's buffer must reach the scratch file before the descriptor changes back.
  std::fflush(stderr);
  ::dup2(chatter.saved_stderr, STDERR_FILENO);
  ::close(chatter.saved_stderr);
  if (pass_on) {
    char buffer[4096];
    long long n;
    for (long long at = 0; (n = read_at(chatter.held, buffer, sizeof buffer, at)) > 0; at += n)
      if (::write(STDERR_FILENO, buffer, static_cast<size_t>(n)) != n) break;
  }
  ::close(chatter.held);
  chatter = {};
}
