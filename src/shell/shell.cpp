/*
 * Keeps one shared service object in a function-local static, filled by the first Install or on
 * demand by Services.
 */
#include "shell/shell.hpp"

#include "platform/engine.hpp"

namespace zarnovel {
namespace {

std::shared_ptr<IShellServices>& Installed_() {
  static std::shared_ptr<IShellServices> services;
  return services;
}

// Emptying the slot lets a later Install or Services call fill it again.
const platform::ResetHook kReset{[] { Installed_().reset(); }};

}  // namespace

IShellServices& Shell::Services() {
  if (!Installed_()) Install();
  return *Installed_();
}

void Shell::Install(std::shared_ptr<IShellServices> services) {
  if (Installed_()) return;
  Installed_() = services ? std::move(services) : MakeDefaultServices();
}

bool Shell::Installed() {
  return Installed_() != nullptr;
}

}  // namespace zarnovel
