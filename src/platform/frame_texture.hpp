#pragma once
// An engine texture whose pictures are made on another thread (a camera driver, a
// video decoder) and shown on the main thread. Three buffers of a fixed size: the
// producer fills its own and hands it over as the latest picture; Present, once a
// frame on the main thread, puts the latest in front. Nothing is allocated after
// construction, and a slow main thread only ever skips pictures.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "zarnovel/texture.hpp"

namespace zarnovel::platform {

class FrameTexture : public ITexture {
 public:
  // A non-positive size is taken as 1.
  FrameTexture(int width, int height);
  FrameTexture(const FrameTexture&) = delete;
  FrameTexture& operator=(const FrameTexture&) = delete;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  std::span<const std::uint8_t> Pixels() const override;
  std::uint64_t Version() const override;

  // Producer side, one producer at a time: fill the span, then publish it.
  std::span<std::uint8_t> BackBuffer() { return buffers_[back_]; }
  void PublishBack();
  // Main thread: shows the latest published picture; false when there is none new.
  bool Present();

 private:
  const int width_;
  const int height_;
  std::vector<std::uint8_t> buffers_[3];
  mutable std::mutex mutex_;
  int front_ = 0;
  int ready_ = 1;
  int back_ = 2;
  bool readyFresh_ = false;
  std::uint64_t version_ = 0;
};

// Fills an RGBA picture with a moving test pattern: a background colour and a
// bright bar that are the seed's own, the bar one step further at every frame.
void DrawTestPattern(std::span<std::uint8_t> rgba, int width, int height, std::uint32_t seed,
                     std::uint64_t frame);
// The background colour DrawTestPattern uses for a seed, as R, G, B.
std::uint32_t TestPatternColour(std::uint32_t seed);

}  // namespace zarnovel::platform
