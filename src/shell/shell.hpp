#pragma once
// The holder of the one service object the shell offers the game.

#include <memory>

#include "zarnovel/services.hpp"

namespace zarnovel {

class Shell {
 public:
  // The installed services; installs the default ones first when none is installed.
  static IShellServices& Services();
  // The first install wins; later calls do nothing. Null installs the default services.
  static void Install(std::shared_ptr<IShellServices> services = nullptr);
  static bool Installed();
};

// The shell's default service object (ShellServices).
std::shared_ptr<IShellServices> MakeDefaultServices();

}  // namespace zarnovel
