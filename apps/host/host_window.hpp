#pragma once
// The host's choice of view and its window. With a display (or --window) the
// shell and the game are drawn in a window, as a player sees them, and the
// console lines stay on the terminal; without one (a pipe, SSH, a test) the
// terminal view shows everything. Letter keys typed into the window go where
// the terminal's go: the loading screen's buttons, the host's keys, the game.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <optional>

namespace zarnovel::platform {
class Engine;
namespace window {
class DesktopWindow;
}
}  // namespace zarnovel::platform

namespace zarnovel::host {

class TerminalView;

struct ViewOptions {
  bool window = false;
  bool terminal = false;
  // A PNG of the window when the run ends (after --frames N, say), and on F12.
  std::optional<std::filesystem::path> screenshot;
  int width = 1280;
  int height = 627;
};

void AddViewOptions(CLI::App& cli, ViewOptions& options);
// Whether the run opens a window: as chosen, else when a display is there.
bool WantsWindow(const ViewOptions& options);
// Whether it must: asked for on the command line, not only a display found.
bool NeedsWindow(const ViewOptions& options);

class HostWindow {
 public:
  // Opens the window; throws std::runtime_error when it cannot.
  HostWindow(platform::Engine& engine, TerminalView& terminal, ViewOptions options);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  void AfterFrame();
  // The run is over: writes the screenshot asked for. False when that failed.
  bool Finish();

  // The window when the run wants one. A display that was only found and does not
  // answer (a stale forwarded X display) leaves the run on the terminal, with a
  // line saying why; one asked for throws.
  static std::unique_ptr<HostWindow> Open(platform::Engine& engine, TerminalView& terminal,
                                          const ViewOptions& options);

 private:
  bool Write(bool redraw);

  platform::Engine& engine_;
  ViewOptions options_;
  std::unique_ptr<platform::window::DesktopWindow> window_;
};

}  // namespace zarnovel::host
