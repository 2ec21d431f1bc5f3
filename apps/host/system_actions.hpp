#pragma once
// What the shell asked the system to do, shown on the host. On a device these
// open another app or a sheet over the game (the store, a link, the share
// sheet); a desktop has none of that, so each becomes a line the player sees:
// "[system] open https://…". Opening an address is hooked here; the host's
// other system services report through Show.

#include <functional>
#include <string>
#include <string_view>

namespace zarnovel::platform {
class Engine;
}

namespace zarnovel::host {

class SystemActions {
 public:
  using Write = std::function<void(const std::string&)>;

  // Takes over the engine's open-address hook until it goes.
  SystemActions(platform::Engine& engine, Write write);
  ~SystemActions();
  SystemActions(const SystemActions&) = delete;
  SystemActions& operator=(const SystemActions&) = delete;

  // One line: "[system] <action> <detail>", the detail on one line.
  void Show(std::string_view action, std::string_view detail);

 private:
  platform::Engine& engine_;
  Write write_;
};

}  // namespace zarnovel::host
