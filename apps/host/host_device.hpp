#pragma once
// The phone's device services as the desktop host plays them: test pushes sent
// with `zarnovel-pack push` reach the running host through the data folder's
// inbox (or open the next start as a tapped notification), the share sheet shows
// its title and text on the terminal and puts the text on the clipboard, and the
// vibrator shows each pattern it plays. Notifications start switched off, as on a
// fresh Android 13 install, until the app is granted the permission.

#include <filesystem>
#include <memory>

namespace zarnovel::platform {
class Engine;
namespace desktop {
class PushInbox;
}
}  // namespace zarnovel::platform

namespace zarnovel::host {

class HostDevice {
 public:
  // Does nothing on a platform without the simulated Android.
  HostDevice(platform::Engine& engine, const std::filesystem::path& dataDir);
  ~HostDevice();
  HostDevice(const HostDevice&) = delete;
  HostDevice& operator=(const HostDevice&) = delete;

 private:
  std::unique_ptr<platform::desktop::PushInbox> inbox_;
};

}  // namespace zarnovel::host
