#pragma once
// A picture the shell hands to the game (camera capture, remote video). The
// shell owns its pixels; a game keeps the shared pointer as long as it shows it.

#include <cstdint>
#include <span>

namespace zarnovel {

class ITexture {
 public:
  virtual ~ITexture() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Width * Height pixels of 4 bytes (R, G, B, A), row by row from the top. Valid
  // until the texture's next update (at the earliest the next frame).
  virtual std::span<const std::uint8_t> Pixels() const = 0;
  // Grows by one every time the pixels change, so a game can skip unchanged frames.
  virtual std::uint64_t Version() const = 0;
};

}  // namespace zarnovel
