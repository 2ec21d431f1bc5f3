#include "system_actions.hpp"

#include <utility>

#include "platform/engine.hpp"

namespace zarnovel::host {

SystemActions::SystemActions(platform::Engine& engine, Write write)
    : engine_(engine), write_(std::move(write)) {
  engine_.system.onOpenUrl = [this](const std::string& url) { Show("open", url); };
}

SystemActions::~SystemActions() {
  engine_.system.onOpenUrl = nullptr;
}

void SystemActions::Show(std::string_view action, std::string_view detail) {
  std::string line = "[system] " + std::string(action);
  if (!detail.empty()) line += " ";
  // A shared text may span lines; the line stays one, its breaks shown.
  for (char c : detail) {
    if (c == '\n')
      line += " ⏎ ";
    else if (c != '\r')
      line += c;
  }
  write_(line);
}

}  // namespace zarnovel::host
