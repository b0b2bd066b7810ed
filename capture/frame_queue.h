#pragma once
// The frames on their way from the run to the encoder. The run queues each
// picture at its own size (a quarter or less of the scaled frame's bytes)
// with its sound and goes on; a thread of the queue's own turns each
// picture into the bytes the encoder takes and sends them, and the sound,
// as the encoder's pipes take them. The run waits only while a whole
// queue's worth waits; an encoder that neither takes anything nor works for
// `stall_limit` while bytes wait for it is given up, so no wait lasts
// longer than that.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/child_process.h"
#include "host/stream_pipe.h"

struct QueuedFrame {
  std::vector<uint32_t> pixels;  // 0xRRGGBB
  int width = 0, height = 0;
  std::vector<int16_t> samples;  // this frame's share of the sound, interleaved
};

struct FrameQueueSetup {
  StreamPipe* video = nullptr;  // the streams to the encoder, the queue's to send on
  StreamPipe* audio = nullptr;  // nullptr: no sound
  size_t frame_bytes = 0;   // of one picture on the video pipe
  size_t frames_ahead = 1;  // frames made ahead of what the pipes took, before the thread waits
  size_t sample_frame_bytes = 0;  // one sample of every channel
  // Writes a picture's frame_bytes as the encoder takes them.
  std::function<void(const QueuedFrame&, uint8_t* out)> picture_bytes;
  // The encoder's own work so far (its CPU time): an encoder that works
  // but takes nothing yet, as one starting up on a busy machine, is not
  // stuck. Empty: only the bytes taken count.
  std::function<long long()> encoder_work;
  std::chrono::milliseconds stall_limit{5000};
  // However hard it works, an encoder that takes nothing for this long
  // while bytes wait is stuck all the same (spinning, or waiting on an
  // input it will never get).
  std::chrono::milliseconds taking_limit{60000};
};

// Why the queue stopped before its end.
enum class QueueFailure {
  none,
  encoder_gone,   // the encoder closed its pipes
  encoder_stuck,  // it took nothing and did nothing for the stall limit while bytes waited
  encoder_busy_taking_nothing,  // it worked but took nothing for the taking limit while bytes waited
  other,          // see queue_failure_text
};

struct FrameQueue;  // frame_queue.cpp
struct FrameQueueStop {
  void operator()(FrameQueue* queue) const;  // stops the thread at once
};
using FrameQueuePtr = std::unique_ptr<FrameQueue, FrameQueueStop>;

// Starts the queue's thread. The thread takes none of the signals that end
// a run: they reach the thread running the frames. Empty, with `error`,
// when no thread can be made.
FrameQueuePtr start_frame_queue(FrameQueueSetup setup, std::string& error);

// A frame to fill, with the buffers of one already sent when there is one.
QueuedFrame spare_frame(FrameQueue& queue);

// How a wait on the queue ended.
enum class QueueWait { done, failed, interrupted };

// Queues a frame; waits while the queue is full.
QueueWait queue_frame(FrameQueue& queue, QueuedFrame&& frame, Interrupted interrupted);

// Waits until everything queued has reached the encoder and ends the
// thread. The thread is ended, whatever the answer.
QueueWait drain_frame_queue(FrameQueue& queue, Interrupted interrupted);

QueueFailure queue_failure(const FrameQueue& queue);
std::string queue_failure_text(const FrameQueue& queue);
