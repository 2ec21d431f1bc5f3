#pragma once
// How long the shell takes to bring the game up, for --stats: wall time from
// the start of main() to the moment IGameApp::Start is called, the loading
// screen's hold (the least time it stays visible, which is not the shell's
// work), and the time spent inside frames (and before the first one) up to then.
//
// The moments come from the game loader's own console lines: "Assembly.Load"
// is written when the game module is in memory and the hold begins, "başladı"
// right before the game's Start. A game linked into the program has no hold.

#include <atomic>
#include <cstdint>
#include <optional>

#include "zarnovel/event.hpp"

namespace zarnovel::platform {
class Engine;
}

namespace zarnovel::host {

class StartTiming {
 public:
  StartTiming(platform::Engine& engine, double processStart);
  ~StartTiming();
  StartTiming(const StartTiming&) = delete;
  StartTiming& operator=(const StartTiming&) = delete;

  // When the frame loop begins (what ran before it counts as work).
  void LoopStarts();

  struct Figures {
    double startMs = 0;            // main() to IGameApp::Start
    double holdMs = 0;             // the loading screen's hold inside that
    double setupMs = 0;            // main() to the first frame
    std::uint64_t startFrame = 0;  // frames run before the game started
  };
  // Nothing when the game did not start.
  std::optional<Figures> Result() const;

 private:
  platform::Engine& engine_;
  double processStart_;
  double loopStart_ = 0;
  EventToken token_;
  std::atomic<double> loaded_{-1};
  std::atomic<double> started_{-1};
  std::atomic<std::uint64_t> startFrame_{0};
};

}  // namespace zarnovel::host
