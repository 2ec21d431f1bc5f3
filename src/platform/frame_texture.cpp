/*
 * Hands pictures from a producer thread to the main thread by swapping buffer indices, without
 * copying pixels. PublishBack trades the back buffer for the ready one and Present trades ready
 * for front, so the three indices stay distinct. The mutex guards the indices, flag and version,
 * not the pixels themselves.
 */
#include "platform/frame_texture.hpp"

#include <algorithm>
#include <cstring>

namespace zarnovel::platform {

FrameTexture::FrameTexture(int width, int height)
    : width_(std::max(1, width)), height_(std::max(1, height)) {
  const auto size = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
  for (auto& b : buffers_) b.assign(size, 0);
}

// The span is used after the lock is gone; its buffer stays in front until the next Present, after
// which the producer may get it.
std::span<const std::uint8_t> FrameTexture::Pixels() const {
  std::lock_guard lock(mutex_);
  return buffers_[front_];
}

std::uint64_t FrameTexture::Version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void FrameTexture::PublishBack() {
  std::lock_guard lock(mutex_);
  // Starting from ready 1 and back 2, two publishes without a Present give ready 1 and back 2
  // again: the first picture is skipped.
  std::swap(back_, ready_);
  readyFresh_ = true;
}

bool FrameTexture::Present() {
  std::lock_guard lock(mutex_);
  // Without this check a repeated Present would swap the older picture back in front.
  if (!readyFresh_) return false;
  std::swap(front_, ready_);
  readyFresh_ = false;
  ++version_;
  return true;
}

std::uint32_t TestPatternColour(std::uint32_t seed) {
  // Mid-bright colours so the white bar always stands out.
  std::uint32_t h = seed * 2654435761u;
  const std::uint32_t r = 40 + (h & 0x7f), g = 40 + ((h >> 8) & 0x7f), b = 40 + ((h >> 16) & 0x7f);
  return (r << 16) | (g << 8) | b;
}

void DrawTestPattern(std::span<std::uint8_t> rgba, int width, int height, std::uint32_t seed,
                     std::uint64_t frame) {
  if (width <= 0 || height <= 0) return;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  if (rgba.size() < w * h * 4) return;
  const std::uint32_t colour = TestPatternColour(seed);
  const std::uint8_t r = static_cast<std::uint8_t>(colour >> 16);
  const std::uint8_t g = static_cast<std::uint8_t>(colour >> 8);
  const std::uint8_t b = static_cast<std::uint8_t>(colour);
  // One row is drawn, the others copied from it: a vertical bar that moves right.
  const std::size_t bar = std::max<std::size_t>(1, w / 8);
  const std::size_t at = static_cast<std::size_t>(frame * 4 % w);
  std::uint8_t* row = rgba.data();
  for (std::size_t x = 0; x < w; ++x) {
    // Adding w keeps the unsigned difference from wrapping below zero. With w 17, bar 2 and at 16,
    // columns 16 and 0 are lit.
    const bool lit = (x + w - at) % w < bar;
    row[x * 4 + 0] = lit ? 255 : r;
    row[x * 4 + 1] = lit ? 255 : g;
    row[x * 4 + 2] = lit ? 255 : b;
    row[x * 4 + 3] = 255;
  }
  for (std::size_t y = 1; y < h; ++y) std::memcpy(rgba.data() + y * w * 4, row, w * 4);
  // A dark band that moves down, so the picture changes along both axes.
  std::uint8_t* dark = rgba.data() + (frame % h) * w * 4;
  // Clears three of the four bytes, leaving alpha at 255.
  for (std::size_t x = 0; x < w; ++x) std::memset(dark + x * 4, 0, 3);
}

}  // namespace zarnovel::platform
