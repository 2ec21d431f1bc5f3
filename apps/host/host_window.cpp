/*
 * Chooses between window and terminal and ties the window to the engine and the terminal view.
 * Open() is the way in: it asks WantsWindow, builds the window, and lets NeedsWindow decide
 * whether a failure is fatal. After that AfterFrame() follows the frames and Finish() comes once,
 * when the run is over. The engine and the terminal view are held by reference and must outlive
 * the window.
 */
#include "host_window.hpp"

#include <cstdlib>
#include <exception>
#include <string>

#include "platform/engine.hpp"
#include "platform/window/desktop_window.hpp"
#include "terminal_view.hpp"

namespace zarnovel::host {

void AddViewOptions(CLI::App& cli, ViewOptions& options) {
  auto* window = cli.add_flag("--window", options.window,
                              "draw in a window (the default when a display is there)");
  auto* terminal =
      cli.add_flag("--terminal", options.terminal, "draw on the terminal even with a display")
          ->excludes(window);
  // Excluding --terminal makes the pair a usage error at the parse, so a screenshot is never asked
  // of a run without a window.
  cli.add_option("--screenshot", options.screenshot,
                 "write a PNG of the window when the run ends (and on F12); opens the window")
      ->excludes(terminal);
  cli.add_option("--window-size", options.width, "window width in pixels")
      ->check(CLI::Range(320, 7680));
}

bool NeedsWindow(const ViewOptions& options) {
  return options.window || options.screenshot;
}

bool WantsWindow(const ViewOptions& options) {
  if (options.terminal) return false;
  if (NeedsWindow(options)) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display. One with a value is only a hint;
  // whether the display answers shows when the window is opened.
  return (x && *x) || (wayland && *wayland);
}

HostWindow::HostWindow(platform::Engine& engine, TerminalView& terminal, ViewOptions options)
    : engine_(engine), options_(std::move(options)) {
  platform::window::WindowOptions w;
  w.title = "Zarnovel · " + engine.app.packageId;
  // Only the width is an option. The height follows in whole pixels: 1280 * 49 / 100 is 627.
  w.width = options_.width;
  // Landscape at the phone's shape (2400 × 1080 less its bars).
  w.height = options_.width * 49 / 100;
  w.warn = [&engine](const std::string& line) { engine.console.Warning(line); };
  window_ = std::make_unique<platform::window::DesktopWindow>(
      engine, std::move(w), [&engine, &terminal](char key) {
        // A key that one of these takes stops here and is not typed into the game as well.
        if (terminal.LoadingKey(key) || terminal.HostKey(key)) return;
        engine.system.TypeCharacter(key);
      });
  window_->input().OnScreenshotKey([this] { Write(true); });
}

HostWindow::~HostWindow() = default;

std::unique_ptr<HostWindow> HostWindow::Open(platform::Engine& engine, TerminalView& terminal,
                                             const ViewOptions& options) {
  if (!WantsWindow(options)) return nullptr;
  try {
    return std::make_unique<HostWindow>(engine, terminal, options);
  } catch (const std::exception& e) {
    // The bare throw passes the window's own error on unchanged, so the caller can print its
    // reason.
    if (NeedsWindow(options)) throw;
    terminal.Print(std::string("[host] ") + e.what() + "; the run stays on the terminal");
    return nullptr;
  }
}

void HostWindow::AfterFrame() {
  // The quitting frame has already let the game go: the window keeps the run's
  // last picture, which is the one a screenshot at the end shows.
  if (engine_.hasQuit()) return;
  window_->AfterFrame();
}

bool HostWindow::Finish() {
  // No redraw here, since the game may be gone by now; the picture the last AfterFrame() left is
  // written.
  return Write(false);
}

bool HostWindow::Write(bool redraw) {
  // Without a path there is nothing to write: the screenshot key does nothing, and Finish()
  // reports success.
  if (!options_.screenshot) return true;
  const bool ok = window_->Screenshot(*options_.screenshot, redraw);
  if (ok) engine_.console.Log("[host] screenshot: " + options_.screenshot->string());
  return ok;
}

}  // namespace zarnovel::host
