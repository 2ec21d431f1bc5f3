#include "platform/chunk_pipe.hpp"

#include <algorithm>
#include <cstring>

namespace zarnovel::platform {

ChunkPipe::Sink::Sink(std::vector<Handler> handlers)
    : handlers_(std::move(handlers)),
      handled_(std::make_unique<std::atomic<std::uint64_t>[]>(handlers_.size())) {}

ChunkPipe::ChunkPipe(std::size_t capacity, std::size_t stages)
    : capacity_(std::max<std::size_t>(capacity, 2)),
      stages_(std::max<std::size_t>(stages, 1)),
      next_(stages_, 0) {}

ChunkPipe::~ChunkPipe() {
  Stop();
}

bool ChunkPipe::Push(const std::shared_ptr<Sink>& sink, const char* data, std::size_t size) {
  std::lock_guard producer(producer_);
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || sink->handlers_.size() != stages_) {
      sink->dropped_.store(true, std::memory_order_relaxed);
      return false;
    }
  }
  if (workers_.empty()) {
    ring_ = std::make_unique_for_overwrite<char[]>(capacity_);
    for (std::size_t s = 0; s < stages_; ++s) workers_.emplace_back([this, s] { Run(s); });
  }
  // Pieces of half the ring at most, so the workers start on one while the next is copied.
  const std::size_t most = capacity_ / 2;
  while (size > 0) {
    const std::size_t piece = std::min(size, most);
    std::uint64_t start = 0;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return stopping_ || written_ - done_ + piece <= capacity_; });
      if (stopping_) {
        sink->dropped_.store(true, std::memory_order_relaxed);
        return false;
      }
      start = written_;
    }
    // [start, start + piece) is free: the workers read only what has been queued.
    const auto at = static_cast<std::size_t>(start % capacity_);
    const std::size_t first = std::min(piece, capacity_ - at);
    std::memcpy(ring_.get() + at, data, first);
    if (first < piece) std::memcpy(ring_.get(), data + first, piece - first);
    {
      std::lock_guard lock(mutex_);
      sink->pushed_.fetch_add(piece, std::memory_order_relaxed);
      pieces_.push_back({sink, start, piece});
      written_ += piece;
    }
    waiting_.notify_all();
    data += piece;
    size -= piece;
  }
  return true;
}

bool ChunkPipe::Drained(const Sink& sink) {
  if (sink.dropped_.load(std::memory_order_relaxed)) return false;
  const std::uint64_t pushed = sink.pushed_.load(std::memory_order_relaxed);
  for (std::size_t s = 0; s < sink.handlers_.size(); ++s)
    if (sink.handled_[s].load(std::memory_order_acquire) != pushed) return false;
  return true;
}

void ChunkPipe::Drain(const Sink& sink) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return stopping_ || Drained(sink); });
}

void ChunkPipe::ReleaseDoneLocked() {
  const std::uint64_t slowest = *std::min_element(next_.begin(), next_.end());
  while (firstPiece_ < slowest && !pieces_.empty()) {
    done_ = pieces_.front().start + pieces_.front().size;
    pieces_.pop_front();
    ++firstPiece_;
  }
}

void ChunkPipe::Run(std::size_t stage) {
  for (;;) {
    Piece piece;
    std::uint64_t taken = 1;  // pieces of the queue this call handles
    {
      std::unique_lock lock(mutex_);
      waiting_.wait(lock, [&] { return stopping_ || next_[stage] < firstPiece_ + pieces_.size(); });
      if (stopping_) return;
      // A copy: the deque may grow while the piece is handled outside the lock.
      const auto front = static_cast<std::size_t>(next_[stage] - firstPiece_);
      piece = pieces_[front];
      // The same sink's pieces queued right behind it (the ring holds them one
      // after the other) go to the handler in the same call: a producer such
      // as libcurl hands a body over in pieces of 16 KiB, and a write or a
      // digest update for each costs more than their bytes do.
      while (front + taken < pieces_.size() && piece.size < kMostAtOnce) {
        const Piece& behind = pieces_[front + taken];
        if (behind.sink != piece.sink || piece.size + behind.size > kMostAtOnce) break;
        piece.size += behind.size;
        ++taken;
      }
    }
    const auto at = static_cast<std::size_t>(piece.start % capacity_);
    const std::size_t first = std::min(piece.size, capacity_ - at);
    Sink& sink = *piece.sink;
    const Handler& handler = sink.handlers_[stage];
    try {
      if (handler) {
        handler(ring_.get() + at, first);
        if (first < piece.size) handler(ring_.get(), piece.size - first);
      }
    } catch (...) {
      // The sink's stream is broken; the others go on.
      sink.dropped_.store(true, std::memory_order_relaxed);
    }
    {
      std::lock_guard lock(mutex_);
      // A stop while the handler ran has dropped the queue this piece was counted in.
      if (stopping_) return;
      sink.handled_[stage].fetch_add(piece.size, std::memory_order_release);
      next_[stage] += taken;
      ReleaseDoneLocked();
    }
    room_.notify_all();
  }
}

void ChunkPipe::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      // What is still queued will never be handled by every stage.
      for (auto& piece : pieces_) piece.sink->dropped_.store(true, std::memory_order_relaxed);
      pieces_.clear();
    }
  }
  room_.notify_all();
  waiting_.notify_all();
  // The first push starts the workers under producer_, so they are taken out
  // under it (a producer waiting for room has seen the stop and let go of it),
  // but joined without it: a push after the stop must be refused at once, not
  // wait for a handler that is still running.
  std::vector<std::thread> workers;
  {
    std::lock_guard producer(producer_);
    workers.swap(workers_);
  }
  std::vector<std::thread> own;  // a handler that stopped its own pipe cannot join itself
  for (auto& worker : workers) {
    if (!worker.joinable()) continue;
    if (worker.get_id() == std::this_thread::get_id())
      own.push_back(std::move(worker));
    else
      worker.join();
  }
  if (!own.empty()) {
    std::lock_guard producer(producer_);
    for (auto& worker : own) workers_.push_back(std::move(worker));
  }
}

}  // namespace zarnovel::platform
