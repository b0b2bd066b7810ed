/*
 * Carries bytes to a child over a local socket pair. Opening stores both ends only once every step
 * has worked; after that a 0 from send_some calls for wait_to_send, and -1 ends the stream.
 * Shutting stops the traffic but keeps the descriptors, which closing releases.
 */
#include "host/stream_pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/child_process.h"
#include "host/descriptor.h"

struct StreamPipeState {};
void StreamPipeStateFree::operator()(StreamPipeState* state) const { delete state; }

bool open_stream_pipe(StreamPipe& pipe, int highest_child_fd, std::string& error) {
  close_stream_pipe(pipe);
  int ends[2] = {-1, -1};
  // A stream socket, as a pipe that can be shut from another thread; bytes
  // go one way only.
  const bool ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0 &&
                  lift_descriptor(ends[0], highest_child_fd) && lift_descriptor(ends[1], highest_child_fd) &&
                  ::shutdown(ends[0], SHUT_RD) == 0;
  if (!ok) {
    error = descriptor_reason(errno);
    for (int& fd : ends) close_and_forget(fd);
    return false;
  }
  pipe.fd = ends[0];
  pipe.child_fd = ends[1];
  return true;
}

long long send_some(StreamPipe& pipe, const void* bytes, size_t size) {
  for (;;) {
    // A full buffer gives EAGAIN and a gone reader EPIPE, without SIGPIPE.
    const ssize_t n = ::send(pipe.fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      if (n == 0 && size > 0) errno = EPIPE;
      return n == 0 && size > 0 ? -1 : n;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    // Folded into the one error callers know for a closed end.
    if (errno == ECONNRESET) errno = EPIPE;
    return -1;
  }
}

int sending_done(StreamPipe&) { return 1; }

bool wait_to_send(StreamPipe* const* pipes, size_t count, std::chrono::milliseconds limit) {
  std::vector<pollfd> waits;
  for (size_t i = 0; i < count; ++i) waits.push_back({pipes[i]->fd, POLLOUT, 0});
  // A timeout or an interrupted wait is no failure; the next send may return 0.
  return ::poll(waits.data(), waits.size(), static_cast<int>(limit.count())) >= 0 || errno == EINTR;
}

void shut_stream_pipe(StreamPipe& pipe) {
  // The descriptor stays open, so a thread still sending cannot hit a reused number.
  if (pipe.fd >= 0) ::shutdown(pipe.fd, SHUT_RDWR);
}

void close_stream_pipe(StreamPipe& pipe) {
  close_and_forget(pipe.fd);
  close_and_forget(pipe.child_fd);
}
