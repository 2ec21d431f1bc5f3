#pragma once
// What the installer's benchmarks share: the manifest file they are given, and
// frames paced at the rate the boot scene would choose, since the shell's steps
// are tied to frames.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "core/package/paket_manifest.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::bench {

// The parsed manifest, or nothing after a line on stderr that says why.
inline std::optional<core::PaketManifest> ReadManifest(const std::string& file) {
  auto text = platform::ReadFile(file);
  std::string error = "cannot be read";
  auto manifest = text ? core::PaketManifest::Parse(*text, error) : std::nullopt;
  if (!manifest) std::fprintf(stderr, "cannot read manifest %s: %s\n", file.c_str(), error.c_str());
  return manifest;
}

// Sleeps to the next frame's start; a long frame does not make the following
// ones rush.
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FramePacer(int fps)
      : frame_(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps))),
        next_(Clock::now()) {}
  void AfterFrame(Clock::time_point frameEnd) {
    next_ += frame_;
    if (next_ > frameEnd)
      std::this_thread::sleep_until(next_);
    else
      next_ = frameEnd;
  }

 private:
  Clock::duration frame_;
  Clock::time_point next_;
};

}  // namespace zarnovel::bench
