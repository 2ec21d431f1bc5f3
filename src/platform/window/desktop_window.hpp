#pragma once
// The desktop engine's window: after every frame it takes the window's events
// (clicks, typing, scrolling, back, focus, pause, close) to the engine and the
// UI tree, then draws the tree. The console stays on the terminal.

#include <filesystem>
#include <functional>

#include "platform/engine.hpp"
#include "platform/window/sdl_window.hpp"
#include "platform/window/window_input.hpp"

namespace zarnovel::platform::window {

class DesktopWindow {
 public:
  // `key` gets the printable keys typed outside any input field (the host's
  // letter keys and the game's).
  DesktopWindow(Engine& engine, WindowOptions options, std::function<void(char)> key);

  // Reads the events that arrived, then draws the frame.
  void AfterFrame();
  // Writes the frame shown last as a PNG; `redraw` draws the tree as it is now first.
  bool Screenshot(const std::filesystem::path& file, bool redraw = true);

  SdlWindow& window() { return window_; }
  WindowInput& input() { return input_; }

 private:
  Engine& engine_;
  SdlWindow window_;
  WindowInput input_;
};

}  // namespace zarnovel::platform::window
