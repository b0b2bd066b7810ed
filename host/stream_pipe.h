#pragma once
// A one-way stream of bytes to a child process, written without waiting:
// the encoder's frames and sound. The child's end is handed over by
// descriptor on Linux (a stream socket: ffmpeg's pipe:N) and by name on
// Windows (a named pipe, \\.\pipe\..., which ffmpeg opens as a file).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

struct StreamPipeState;  // the system's side (Windows: the pipe and its write under way)
struct StreamPipeStateFree {
  void operator()(StreamPipeState* state) const;
};

struct StreamPipe {
  int fd = -1;        // (Linux) our end
  int child_fd = -1;  // (Linux) the child's end, ours to close once the child has it
  std::string name;   // (Windows) the name the child opens
  std::unique_ptr<StreamPipeState, StreamPipeStateFree> state;
  bool open() const { return fd >= 0 || state != nullptr; }
};

// Makes the pipe, both of its descriptors above `highest_child_fd`
// (Linux). False with `error` saying why.
bool open_stream_pipe(StreamPipe& pipe, int highest_child_fd, std::string& error);

// Sends what the pipe takes of `size` bytes now, without waiting: the
// count taken, 0 when it takes nothing yet, -1 with errno set (EPIPE: the
// child has closed its end).
long long send_some(StreamPipe& pipe, const void* bytes, size_t size);

// Whether everything a send took has gone into the pipe itself, where
// closing our end no longer loses it: 1 yes, 0 not yet, -1 with errno set
// when it failed (EPIPE). Never waits. (On Linux the kernel holds what a
// send took: always 1.)
int sending_done(StreamPipe& pipe);

// Waits up to `limit` for one of `count` pipes to take more. False with
// errno set when the wait itself fails.
bool wait_to_send(StreamPipe* const* pipes, size_t count, std::chrono::milliseconds limit);

// Makes a send under way, and every later one, give up: for stopping the
// thread that sends from another.
void shut_stream_pipe(StreamPipe& pipe);

// Closes our end (and the child's, where still ours).
void close_stream_pipe(StreamPipe& pipe);
