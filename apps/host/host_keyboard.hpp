#pragma once
// The phone's on-screen keyboard as the desktop host plays it. The phone is held
// in landscape, as the game wants it: Android lays the window out at 2400 × 1080
// view pixels while the engine draws at 1600 × 720. A key shows and hides the
// keyboard over the window (Android's insets and visible frame follow it), and the
// engine reports its area as a phone's engine would.

#include <functional>
#include <string>

namespace zarnovel::platform {
class Engine;
namespace sim {
class SimAndroid;
}
}  // namespace zarnovel::platform

namespace zarnovel::host {

class HostKeyboard {
 public:
  using Write = std::function<void(const std::string& line)>;

  // Does nothing on a platform without the simulated Android.
  HostKeyboard(platform::Engine& engine, Write write);

  // Shows the keyboard when it is hidden and hides it when it shows; false
  // where there is none to show.
  bool Toggle();

 private:
  platform::Engine& engine_;
  Write write_;
  platform::sim::SimAndroid* android_ = nullptr;
  bool shown_ = false;
};

}  // namespace zarnovel::host
