#pragma once
// Hands chunks of bytes from the threads that produce them to worker threads
// of the pipe's own, in order, through a ring of fixed size.
//
// A producer pays one copy into the ring instead of the work on the chunk
// (writing it to a file, hashing it), so the two overlap: a download's bytes
// are received while the ones before them are written and hashed. The pipe
// has one worker per stage, and every stage sees every chunk: the stages run
// side by side on the same bytes, and a chunk's room in the ring is given
// back once all of them are done with it. A full ring holds the producer back
// until the slowest stage has caught up, so the memory stays at the ring's
// size whatever goes through.
//
// Each stream of chunks is a sink with one handler per stage; each worker
// calls its handlers in the order the chunks were pushed. A chunk may reach a
// handler in two pieces (where it wraps around the ring), and chunks of one
// sink that wait in the ring one behind the other reach it in one call.
//
// Threads: Push from any thread (one chunk is copied in at a time); Drain and
// Drained from any thread. Handlers run on the workers and must not call back
// into the pipe; a handler that throws loses its sink's later chunks, like a
// stop does. Destroying the pipe stops the workers: chunks not yet handled are
// dropped, and a sink that lost one never counts as drained.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zarnovel::platform {

class ChunkPipe {
 public:
  using Handler = std::function<void(const char* data, std::size_t size)>;

  // One stream of chunks and what each stage does with them (an empty handler: nothing).
  class Sink {
   public:
    explicit Sink(std::vector<Handler> handlers);

   private:
    friend class ChunkPipe;
    std::vector<Handler> handlers_;
    std::atomic<std::uint64_t> pushed_{0};                   // bytes copied in
    std::unique_ptr<std::atomic<std::uint64_t>[]> handled_;  // bytes each stage is done with
    std::atomic<bool> dropped_{false};  // some were lost to a stop or a throwing handler
  };

  // `capacity`: bytes of the ring, allocated with the workers on the first push.
  ChunkPipe(std::size_t capacity, std::size_t stages);
  ~ChunkPipe();
  ChunkPipe(const ChunkPipe&) = delete;
  ChunkPipe& operator=(const ChunkPipe&) = delete;

  // Copies `data` in for `sink`'s handlers (one per stage of this pipe); blocks
  // while the ring is full. False (and the sink dropped) when the pipe is stopping.
  bool Push(const std::shared_ptr<Sink>& sink, const char* data, std::size_t size);
  // Every byte pushed to `sink` so far has been through all its handlers, and
  // their effects are visible to the caller.
  static bool Drained(const Sink& sink);
  // Blocks until `Drained(sink)`, or until the pipe stops.
  void Drain(const Sink& sink);
  // Stops the workers now; later pushes are refused. Idempotent.
  void Stop();

 private:
  struct Piece {
    std::shared_ptr<Sink> sink;
    std::uint64_t start = 0;  // position in the stream of all bytes through the ring
    std::size_t size = 0;
  };

  // Most bytes one handler call is given when it takes up queued chunks together.
  static constexpr std::size_t kMostAtOnce = std::size_t{1} << 20;

  void Run(std::size_t stage);
  // Gives back the room of the pieces every stage is done with. Requires mutex_.
  void ReleaseDoneLocked();

  const std::size_t capacity_;
  const std::size_t stages_;
  std::mutex producer_;  // one chunk is copied in at a time
  std::mutex mutex_;
  std::condition_variable room_;      // space in the ring, a piece handled, or stopping
  std::condition_variable waiting_;   // a piece to handle, or stopping
  std::deque<Piece> pieces_;          // guarded by mutex_: pushed, not yet done by every stage
  std::uint64_t firstPiece_ = 0;      // guarded by mutex_: number of the piece at the front
  std::vector<std::uint64_t> next_;   // guarded by mutex_: each stage's next piece number
  std::uint64_t written_ = 0;         // guarded by mutex_: bytes copied in so far
  std::uint64_t done_ = 0;            // guarded by mutex_: bytes every stage is finished with
  bool stopping_ = false;             // guarded by mutex_
  std::unique_ptr<char[]> ring_;      // made with the workers; written by the producer only
  std::vector<std::thread> workers_;  // started with the first push (under producer_)
};

}  // namespace zarnovel::platform
