#include "capture/frame_queue.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/signals.h"

namespace {
using Clock = std::chrono::steady_clock;

// Pictures the queue holds before the run waits: about a second of the fire
// at 70 frames a second, a few hundred milliseconds of text mode. At least
// one frame always fits.
constexpr size_t queue_byte_limit = size_t{64} << 20;
constexpr size_t spare_frames = 8;
// How often a wait looks up from the pipes and the queue: for the stop
// signals, the run's stop, and the stall limit.
constexpr std::chrono::milliseconds wait_slice{50};

// Bytes made but not yet taken by the encoder: whole chunks (a frame's
// picture, its sound), oldest first. ffmpeg reads its two inputs in turns
// and may want a little more sound before it takes the next frame, so
// chunks wait here for it. A picture that repeats the one before is the same
// chunk again; chunks sent are kept for reuse, which spares clearing a new
// one each frame.
using Chunk = std::shared_ptr<std::vector<uint8_t>>;
struct Outbox {
  std::deque<Chunk> chunks;
  size_t sent = 0;     // bytes of the first chunk sent already
  size_t waiting = 0;  // bytes of all the chunks not yet sent
  std::vector<Chunk> spare;
};
constexpr size_t spare_chunks = 4;

Chunk new_chunk(Outbox& box, size_t size) {
  Chunk chunk;
  if (box.spare.empty()) {
    chunk = std::make_shared<std::vector<uint8_t>>();
  } else {
    chunk = std::move(box.spare.back());
    box.spare.pop_back();
  }
  chunk->resize(size);
  return chunk;
}

void queue_chunk(Outbox& box, Chunk chunk) {
  box.waiting += chunk->size();
  box.chunks.push_back(std::move(chunk));
}

bool same_picture(const QueuedFrame& a, const QueuedFrame& b) {
  return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(uint32_t)) == 0;
}
}  // namespace

struct FrameQueue {
  FrameQueueSetup setup;
  std::mutex lock;
  std::condition_variable frame_queued;  // or closing, or stopping
  std::condition_variable room_made;     // or ended
  std::deque<QueuedFrame> frames;
  std::vector<QueuedFrame> spare;  // frames sent, their buffers kept for the next
  size_t bytes = 0;                // picture bytes waiting in `frames`
  bool closing = false;            // no more frames: send what is left, then end
  std::atomic<bool> stopping{false};  // end at once
  bool ended = false;              // the thread is done
  QueueFailure failure = QueueFailure::none;
  std::string failure_text;
  std::thread thread;
};

namespace {
void fail(FrameQueue& q, QueueFailure why, std::string text = {}) {
  std::lock_guard<std::mutex> hold(q.lock);
  if (q.failure == QueueFailure::none) {
    q.failure = why;
    q.failure_text = std::move(text);
  }
}

// A send that failed, with errno: the encoder gone (EPIPE), or something
// else. False, for the pump to return.
bool send_failed(FrameQueue& q) {
  if (q.stopping) return false;
  if (errno != EPIPE)
    fail(q, QueueFailure::other, std::string("cannot send to the encoder: ") + std::strerror(errno));
  else
    fail(q, QueueFailure::encoder_gone);
  return false;
}

// Sends what each outbox holds as far as the pipes take it, waiting while
// more than the limits wait. False when the queue failed or was stopped.
bool pump(FrameQueue& q, Outbox& video, Outbox& audio, size_t video_limit, size_t audio_limit) {
  Outbox* boxes[2] = {&video, &audio};
  StreamPipe* pipes[2] = {q.setup.video, q.setup.audio};
  auto last_progress = Clock::now();
  auto last_taken = last_progress;
  const bool at_end = video_limit == 0 && audio_limit == 0;
  long long work = q.setup.encoder_work ? q.setup.encoder_work() : 0;
  for (;;) {
    for (int i = 0; i < 2; ++i) {
      Outbox& box = *boxes[i];
      while (pipes[i] && box.waiting > 0) {
        const std::vector<uint8_t>& chunk = *box.chunks.front();
        const long long n = send_some(*pipes[i], chunk.data() + box.sent, chunk.size() - box.sent);
        if (n == 0) break;
        if (n < 0) return send_failed(q);
        last_progress = last_taken = Clock::now();
        box.sent += static_cast<size_t>(n);
        box.waiting -= static_cast<size_t>(n);
        if (box.sent == chunk.size()) {
          if (box.chunks.front().use_count() == 1 && box.spare.size() < spare_chunks)
            box.spare.push_back(std::move(box.chunks.front()));
          box.chunks.pop_front();
          box.sent = 0;
        }
      }
    }
    if (video.waiting <= video_limit && audio.waiting <= audio_limit) {
      // At the end, until both pipes hold all they took: the encoder may
      // read them in either order.
      if (!at_end) return true;
      bool done = true;
      for (StreamPipe* pipe : pipes) {
        const int state = pipe ? sending_done(*pipe) : 1;
        if (state < 0) return send_failed(q);
        done = done && state == 1;
      }
      if (done) return true;
    }
    if (q.stopping) return false;
    if (q.setup.encoder_work) {
      const long long now = q.setup.encoder_work();
      if (now != work) last_progress = Clock::now();
      work = now;
    }
    if (Clock::now() - last_progress >= q.setup.stall_limit) {
      fail(q, QueueFailure::encoder_stuck);
      return false;
    }
    if (Clock::now() - last_taken >= q.setup.taking_limit) {
      fail(q, QueueFailure::encoder_busy_taking_nothing);
      return false;
    }
    StreamPipe* waits[2];
    size_t count = 0;
    for (int i = 0; i < 2; ++i)
      if (pipes[i] && (boxes[i]->waiting > 0 || at_end)) waits[count++] = pipes[i];
    if (!wait_to_send(waits, count, wait_slice)) {
      fail(q, QueueFailure::other, std::string("cannot wait for the encoder: ") + std::strerror(errno));
      return false;
    }
  }
}

// The thread: makes each queued picture into the video outbox, adds its
// sound, and sends both as the encoder takes them. Ends when the queue is
// closed and empty, when it is stopped, or when the encoder fails.
void feed_encoder(FrameQueue& q) {
  const size_t frame_bytes = q.setup.frame_bytes;
  const size_t ahead = q.setup.frames_ahead;
  Outbox video, audio;
  QueuedFrame last;  // the picture of the last frame sent
  Chunk last_video;  // and its bytes
  bool sent = true;
  try {
    for (;;) {
      QueuedFrame frame;
      {
        std::unique_lock<std::mutex> hold(q.lock);
        q.frame_queued.wait(hold, [&q] { return q.stopping || q.closing || !q.frames.empty(); });
        if (q.stopping || q.frames.empty()) break;
        frame = std::move(q.frames.front());
        q.frames.pop_front();
      }
      if (!last_video || !same_picture(frame, last)) {
        last_video = new_chunk(video, frame_bytes);
        q.setup.picture_bytes(frame, last_video->data());
      }
      queue_chunk(video, last_video);
      const size_t sound_bytes = frame.samples.size() * sizeof(int16_t);
      if (sound_bytes > 0) {
        Chunk sound = new_chunk(audio, sound_bytes);
        std::memcpy(sound->data(), frame.samples.data(), sound_bytes);
        queue_chunk(audio, std::move(sound));
      }
      std::swap(frame, last);
      {
        std::lock_guard<std::mutex> hold(q.lock);
        q.bytes -= last.pixels.size() * sizeof(uint32_t);
        if (!frame.pixels.empty() && q.spare.size() < spare_frames) q.spare.push_back(std::move(frame));
      }
      q.room_made.notify_one();
      // A frame's sound and one sample more, for the frames whose share is
      // one sample longer.
      const size_t sound_per_frame = q.setup.audio ? sound_bytes + q.setup.sample_frame_bytes : 0;
      sent = pump(q, video, audio, ahead * frame_bytes, ahead * sound_per_frame);
      if (!sent) break;
    }
    if (sent && !q.stopping) sent = pump(q, video, audio, 0, 0);
  } catch (const std::exception& e) {
    fail(q, QueueFailure::other, e.what());
  }
  std::lock_guard<std::mutex> hold(q.lock);
  q.ended = true;
  q.room_made.notify_all();
}

// Ends the thread at once: the pipes are shut, so that a send under way
// gives up. Once the thread is joined the pipes are no longer the queue's.
void stop_now(FrameQueue& q) {
  if (!q.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(q.lock);
    q.stopping = true;
  }
  q.frame_queued.notify_all();
  for (StreamPipe* pipe : {q.setup.video, q.setup.audio})
    if (pipe) shut_stream_pipe(*pipe);
  q.thread.join();
}
}  // namespace

void FrameQueueStop::operator()(FrameQueue* queue) const {
  if (!queue) return;
  stop_now(*queue);
  delete queue;
}

FrameQueuePtr start_frame_queue(FrameQueueSetup setup, std::string& error) {
  FrameQueuePtr q(new FrameQueue);
  q->setup = std::move(setup);
  const std::string failure = with_run_signals_blocked([&q] { q->thread = std::thread(feed_encoder, std::ref(*q)); });
  if (!failure.empty()) {
    error = "cannot start a thread to feed the encoder: " + failure;
    q.reset();
  }
  return q;
}

QueuedFrame spare_frame(FrameQueue& q) {
  std::lock_guard<std::mutex> hold(q.lock);
  if (q.spare.empty()) return {};
  QueuedFrame frame = std::move(q.spare.back());
  q.spare.pop_back();
  return frame;
}

QueueWait queue_frame(FrameQueue& q, QueuedFrame&& frame, Interrupted interrupted) {
  const size_t picture_bytes = frame.pixels.size() * sizeof(uint32_t);
  {
    std::unique_lock<std::mutex> hold(q.lock);
    // The thread ends by itself when the encoder fails or stalls, so this
    // waits no longer than the stall limit.
    while (!q.ended && !q.frames.empty() && q.bytes + picture_bytes > queue_byte_limit) {
      if (interrupted && interrupted()) return QueueWait::interrupted;
      q.room_made.wait_for(hold, wait_slice);
    }
    if (q.ended) return QueueWait::failed;
    q.bytes += picture_bytes;
    q.frames.push_back(std::move(frame));
  }
  q.frame_queued.notify_one();
  return QueueWait::done;
}

QueueWait drain_frame_queue(FrameQueue& q, Interrupted interrupted) {
  {
    std::unique_lock<std::mutex> hold(q.lock);
    q.closing = true;
    q.frame_queued.notify_all();
    while (!q.ended) {
      if (interrupted && interrupted()) {
        hold.unlock();
        stop_now(q);
        return QueueWait::interrupted;
      }
      q.room_made.wait_for(hold, wait_slice);
    }
  }
  if (q.thread.joinable()) q.thread.join();
  return q.failure == QueueFailure::none ? QueueWait::done : QueueWait::failed;
}

QueueFailure queue_failure(const FrameQueue& q) { return q.failure; }
std::string queue_failure_text(const FrameQueue& q) { return q.failure_text; }
