#include <windows.h>

#include <bcrypt.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/stream_pipe.h"
#include "host/wide_text.h"

// A named pipe that we serve and the child opens by name. Its writes are
// overlapped, from a buffer of the pipe's own: what a send takes is copied
// there and written while the caller goes on, as a socket's buffer takes
// it on Linux, so that no write under way ever reads the caller's memory.
// The child's connecting is overlapped too, and counts as the first write.
namespace {
constexpr DWORD pipe_buffer_bytes = DWORD{1} << 20;
// How long the last write may take to be read once the pipe is closed:
// the bytes a send took are the child's, unless it stops reading.
constexpr DWORD last_write_ms = 5000;
}  // namespace

struct StreamPipeState {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED io{};
  bool pending = false;    // a connect or a write under way
  bool connected = false;
  std::vector<unsigned char> buffer;
  std::atomic<bool> shut{false};
};

namespace {
// Ends what is under way and waits for the system to let go of the buffer.
void cancel_pending(StreamPipeState& s) {
  if (!s.pending) return;
  CancelIoEx(s.pipe, &s.io);
  DWORD n = 0;
  GetOverlappedResult(s.pipe, &s.io, &n, TRUE);
  s.pending = false;
}

int errno_for_pipe_error(DWORD code) {
  switch (code) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_OPERATION_ABORTED: return EPIPE;
    default: return EIO;
  }
}

// Whether what was under way has ended; false while it goes on, and with
// errno set when it failed.
bool settle(StreamPipeState& s, bool& failed) {
  failed = false;
  if (!s.pending) return true;
  DWORD n = 0;
  if (!GetOverlappedResult(s.pipe, &s.io, &n, FALSE)) {
    const DWORD code = GetLastError();
    if (code == ERROR_IO_INCOMPLETE) return false;
    s.pending = false;
    // A child that opened and closed its end before we saw it connect.
    if (!s.connected && code == ERROR_PIPE_CONNECTED) {
      s.connected = true;
      return true;
    }
    errno = errno_for_pipe_error(code);
    failed = true;
    return true;
  }
  s.pending = false;
  s.connected = true;
  return true;
}
}  // namespace

void StreamPipeStateFree::operator()(StreamPipeState* state) const {
  if (!state) return;
  if (state->pipe != INVALID_HANDLE_VALUE) {
    if (state->pending && state->connected && !state->shut) WaitForSingleObject(state->io.hEvent, last_write_ms);
    cancel_pending(*state);
    CloseHandle(state->pipe);
  }
  if (state->io.hEvent) CloseHandle(state->io.hEvent);
  delete state;
}

bool open_stream_pipe(StreamPipe& pipe, int, std::string& error) {
  close_stream_pipe(pipe);
  unsigned char random[8];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    error = "no random numbers for a pipe's name";
    return false;
  }
  char name[64];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\fireintro-%lu-", static_cast<unsigned long>(GetCurrentProcessId()));
  std::string full = name;
  for (unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    full += hex;
  }
  std::unique_ptr<StreamPipeState, StreamPipeStateFree> s(new StreamPipeState);
  s->buffer.resize(pipe_buffer_bytes);
  s->io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!s->io.hEvent) {
    error = windows_error_text(GetLastError());
    return false;
  }
  // One instance, made by us: a name someone else made first is refused.
  s->pipe = CreateNamedPipeW(to_wide(full).c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, pipe_buffer_bytes, 0, 0,
                             nullptr);
  if (s->pipe == INVALID_HANDLE_VALUE) {
    error = windows_error_text(GetLastError());
    return false;
  }
  if (ConnectNamedPipe(s->pipe, &s->io)) {
    s->connected = true;
  } else if (const DWORD code = GetLastError(); code == ERROR_IO_PENDING) {
    s->pending = true;
  } else if (code == ERROR_PIPE_CONNECTED) {
    s->connected = true;
  } else {
    error = windows_error_text(code);
    return false;
  }
  pipe.name = full;
  pipe.state = std::move(s);
  return true;
}

long long send_some(StreamPipe& pipe, const void* bytes, size_t size) {
  StreamPipeState& s = *pipe.state;
  if (s.shut) {
    errno = EPIPE;
    return -1;
  }
  bool failed = false;
  if (!settle(s, failed)) return 0;
  if (failed) return -1;
  if (size == 0) return 0;
  const DWORD n = static_cast<DWORD>(size < s.buffer.size() ? size : s.buffer.size());
  std::memcpy(s.buffer.data(), bytes, n);
  ResetEvent(s.io.hEvent);
  const DWORD offset_none = 0;
  s.io.Offset = s.io.OffsetHigh = offset_none;
  if (!WriteFile(s.pipe, s.buffer.data(), n, nullptr, &s.io)) {
    const DWORD code = GetLastError();
    if (code != ERROR_IO_PENDING) {
      errno = errno_for_pipe_error(code);
      return -1;
    }
    s.pending = true;
  }
  return n;
}

int sending_done(StreamPipe& pipe) {
  StreamPipeState& s = *pipe.state;
  bool failed = false;
  if (!settle(s, failed)) return 0;
  return failed ? -1 : 1;
}

bool wait_to_send(StreamPipe* const* pipes, size_t count, std::chrono::milliseconds limit) {
  HANDLE events[MAXIMUM_WAIT_OBJECTS];
  DWORD waiting = 0;
  for (size_t i = 0; i < count && waiting < MAXIMUM_WAIT_OBJECTS; ++i)
    if (pipes[i]->state && pipes[i]->state->pending) events[waiting++] = pipes[i]->state->io.hEvent;
  if (waiting == 0) {
    Sleep(static_cast<DWORD>(limit.count()));
    return true;
  }
  if (WaitForMultipleObjects(waiting, events, FALSE, static_cast<DWORD>(limit.count())) == WAIT_FAILED) {
    errno = EIO;
    return false;
  }
  return true;
}

void shut_stream_pipe(StreamPipe& pipe) {
  if (!pipe.state) return;
  pipe.state->shut = true;
  CancelIoEx(pipe.state->pipe, nullptr);
}

void close_stream_pipe(StreamPipe& pipe) {
  pipe.state.reset();
  pipe.name.clear();
}
