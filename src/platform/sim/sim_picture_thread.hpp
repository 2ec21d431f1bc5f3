#pragma once
// The pictures of simulated cameras and remote videos, drawn on a thread of their
// own as a camera driver or a video decoder would draw them: each feed gets a new
// test pattern picture at its frame rate while it is on. Feeds are held weakly: a
// feed dropped by its owner is forgotten. Nothing is allocated per picture.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/frame_texture.hpp"

namespace zarnovel::platform::sim {

class SimPictureThread {
 public:
  struct Feed {
    Feed(std::shared_ptr<FrameTexture> t, std::uint32_t s, double rate)
        : texture(std::move(t)), seed(s), fps(rate > 0 ? rate : 30) {}
    const std::shared_ptr<FrameTexture> texture;
    const std::uint32_t seed;
    const double fps;
    std::atomic<bool> on{false};
    std::atomic<std::uint64_t> drawn{0};

   private:
    friend class SimPictureThread;
    double next_ = 0;  // the picture thread's own
  };

  SimPictureThread() = default;
  ~SimPictureThread();
  SimPictureThread(const SimPictureThread&) = delete;
  SimPictureThread& operator=(const SimPictureThread&) = delete;

  void Add(const std::shared_ptr<Feed>& feed);
  // A feed was turned on: draw its first picture now.
  void Wake();
  void Stop();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<std::weak_ptr<Feed>> feeds_;
  std::thread thread_;
};

}  // namespace zarnovel::platform::sim
