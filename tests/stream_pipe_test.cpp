// The stream to the encoder, as the frame queue relies on it on either
// system: every byte a send took arrives, in order, however full the pipe
// runs; a full pipe takes nothing and says so without waiting; a reader
// that has gone is EPIPE; a pipe shut from another thread gives up. The
// test reads the child's end itself: the descriptor on Linux, the pipe
// opened by its name on Windows, as ffmpeg.exe opens it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/stream_pipe.h"

#ifdef _WIN32
#include <windows.h>

#include "host/wide_text.h"
#else
#include <unistd.h>

#include "host/descriptor.h"
#endif

namespace {
using namespace std::chrono_literals;

// The child's end, as the child holds it.
struct Reader {
#ifdef _WIN32
  HANDLE handle = INVALID_HANDLE_VALUE;
#else
  int fd = -1;
#endif
};

bool open_reader(StreamPipe& pipe, Reader& reader) {
#ifdef _WIN32
  reader.handle = CreateFileW(to_wide(pipe.name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return reader.handle != INVALID_HANDLE_VALUE;
#else
  reader.fd = pipe.child_fd;
  pipe.child_fd = -1;
  return reader.fd >= 0;
#endif
}

// Reads what comes, 0 at the end.
long long read_some(Reader& reader, void* buffer, size_t size) {
#ifdef _WIN32
  DWORD n = 0;
  if (!ReadFile(reader.handle, buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
#else
  return ::read(reader.fd, buffer, size);
#endif
}

void close_reader(Reader& reader) {
#ifdef _WIN32
  if (reader.handle != INVALID_HANDLE_VALUE) CloseHandle(reader.handle);
  reader.handle = INVALID_HANDLE_VALUE;
#else
  close_and_forget(reader.fd);
#endif
}

// Sends all of `bytes`, waiting in slices while the pipe is full, for at
// most `limit`. The count sent; `error` the errno of a failed send.
size_t send_all(StreamPipe& pipe, const std::vector<uint8_t>& bytes, std::chrono::milliseconds limit, int& error) {
  StreamPipe* pipes[] = {&pipe};
  size_t sent = 0;
  error = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    const long long n = send_some(pipe, bytes.data() + sent, bytes.size() - sent);
    if (n < 0) {
      error = errno;
      return sent;
    }
    if (n == 0) wait_to_send(pipes, 1, 20ms);
    sent += static_cast<size_t>(n);
  }
  return sent;
}

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 12345;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}
}  // namespace

TEST(StreamPipe, EveryByteTakenArrivesInOrder) {
  StreamPipe pipe;
  std::string error;
  ASSERT_TRUE(open_stream_pipe(pipe, 4, error)) << error;
  Reader reader;
  ASSERT_TRUE(open_reader(pipe, reader));
  // Several times what the pipe holds, read slower than it is sent.
  const std::vector<uint8_t> bytes = pattern(size_t{5} << 20);
  std::vector<uint8_t> got;
  std::thread reading([&] {
    std::vector<uint8_t> buffer(100000);
    long long n;
    while ((n = read_some(reader, buffer.data(), buffer.size())) > 0) {
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
      std::this_thread::sleep_for(1ms);
    }
  });
  int send_error = 0;
  EXPECT_EQ(send_all(pipe, bytes, 60s, send_error), bytes.size());
  EXPECT_EQ(send_error, 0);
  close_stream_pipe(pipe);  // the reader sees the end once all is read
  reading.join();
  close_reader(reader);
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes came, or not in order";
}

TEST(StreamPipe, AFullPipeTakesNothingAtOnceAndAGoneReaderIsEPIPE) {
  StreamPipe pipe;
  std::string error;
  ASSERT_TRUE(open_stream_pipe(pipe, 4, error)) << error;
  Reader reader;
  ASSERT_TRUE(open_reader(pipe, reader));
  const std::vector<uint8_t> bytes = pattern(size_t{64} << 20);
  // Nobody reads: the pipe fills, and then takes nothing, without waiting.
  size_t taken = 0;
  const auto started = std::chrono::steady_clock::now();
  long long n;
  while ((n = send_some(pipe, bytes.data() + taken, bytes.size() - taken)) > 0) taken += static_cast<size_t>(n);
  EXPECT_EQ(n, 0);
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, bytes.size());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  close_reader(reader);
  int send_error = 0;
  send_all(pipe, bytes, 10s, send_error);
  EXPECT_EQ(send_error, EPIPE);
  close_stream_pipe(pipe);
}

TEST(StreamPipe, ShutFromAnotherThreadASendGivesUp) {
  StreamPipe pipe;
  std::string error;
  ASSERT_TRUE(open_stream_pipe(pipe, 4, error)) << error;
  Reader reader;
  ASSERT_TRUE(open_reader(pipe, reader));
  const std::vector<uint8_t> bytes = pattern(size_t{64} << 20);
  int send_error = 0;
  std::atomic<bool> done{false};
  std::thread sending([&] {
    send_all(pipe, bytes, 30s, send_error);
    done = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(done) << "nobody reads: the send waits";
  shut_stream_pipe(pipe);
  sending.join();
  EXPECT_EQ(send_error, EPIPE);
  close_reader(reader);
  close_stream_pipe(pipe);
}
