/*
 * Takes time stamps from the loader's console lines as they pass and turns them into durations on
 * request. It listens from construction to destruction; LoopStarts marks where set-up ends. A
 * stamp of -1 means the moment has not come.
 */
#include "start_timing.hpp"

#include <string>

#include "platform/engine.hpp"
#include "platform/time.hpp"

namespace zarnovel::host {

StartTiming::StartTiming(platform::Engine& engine, double processStart)
    : engine_(engine), processStart_(processStart) {
  token_ = engine_.console.messageReceivedThreaded.Add(
      [this](const std::string& message, const std::string&, platform::LogType) {
        // The first start counts; later loader lines change nothing.
        if (started_.load() >= 0) return;
        if (message.starts_with("[GameLoader] Assembly.Load: ")) {
          loaded_.store(platform::SteadySeconds());
        } else if (message.starts_with("[GameLoader] başladı: ")) {
          // Stored before started_, so whoever sees the start also sees its frame.
          startFrame_.store(engine_.time.FrameCount());
          started_.store(platform::SteadySeconds());
        }
      });
}

StartTiming::~StartTiming() {
  engine_.console.messageReceivedThreaded.Remove(token_);
}

void StartTiming::LoopStarts() {
  loopStart_ = platform::SteadySeconds();
}

std::optional<StartTiming::Figures> StartTiming::Result() const {
  const double started = started_.load();
  if (started < 0) return std::nullopt;
  Figures f;
  f.startMs = (started - processStart_) * 1e3;
  const double loaded = loaded_.load();
  if (loaded >= 0) f.holdMs = (started - loaded) * 1e3;
  // Without a marked loop start, set-up runs up to the game's start.
  f.setupMs = ((loopStart_ > 0 ? loopStart_ : started) - processStart_) * 1e3;
  f.startFrame = startFrame_.load();
  return f;
}

}  // namespace zarnovel::host
