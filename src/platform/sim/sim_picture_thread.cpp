/*
 * Keeps one thread that sleeps until the earliest next picture of the feeds that are on, draws it
 * and sleeps again. The first Add starts the thread, and Stop ends it for good, so a later Add
 * does nothing. One mutex guards the feed list and is held while drawing.
 */
#include "platform/sim/sim_picture_thread.hpp"

#include <algorithm>
#include <chrono>

#include "platform/time.hpp"

namespace zarnovel::platform::sim {

SimPictureThread::~SimPictureThread() {
  Stop();
}

void SimPictureThread::Add(const std::shared_ptr<Feed>& feed) {
  if (!feed) return;
  std::lock_guard lock(mutex_);
  if (stop_) return;
  std::erase_if(feeds_, [](const std::weak_ptr<Feed>& f) { return f.expired(); });
  feeds_.push_back(feed);
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  wake_.notify_all();
}

void SimPictureThread::Wake() {
  std::lock_guard lock(mutex_);
  wake_.notify_all();
}

void SimPictureThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  // Joined without the lock, since Loop must take it again to leave its wait.
  if (thread_.joinable()) thread_.join();
}

void SimPictureThread::Loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const double now = SteadySeconds();
    double earliest = now + 0.25;  // a feed turned on wakes the thread itself
    for (const auto& weak : feeds_) {
      auto feed = weak.lock();
      if (!feed || !feed->on.load()) continue;
      if (feed->next_ <= now) {
        auto& t = *feed->texture;
        DrawTestPattern(t.BackBuffer(), t.Width(), t.Height(), feed->seed, feed->drawn.load());
        t.PublishBack();
        feed->drawn.fetch_add(1);
        // Keep the rate, without running after pictures a stalled thread missed.
        feed->next_ += 1.0 / feed->fps;
        // A 10 fps feed first due at 0 and seen at 100 is next due at 100.1, not 0.1.
        if (feed->next_ <= now) feed->next_ = now + 1.0 / feed->fps;
      }
      earliest = std::min(earliest, feed->next_);
    }
    wake_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, earliest - now)));
  }
}

}  // namespace zarnovel::platform::sim
