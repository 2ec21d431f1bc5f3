/*
 * Ties one engine to one desktop window. Input events reach the engine through the callbacks set
 * up in the constructor, and the engine's UI tree goes back out to the window each frame.
 */
#include "platform/window/desktop_window.hpp"

#include "platform/system.hpp"
#include "platform/ui.hpp"

namespace zarnovel::platform::window {

// The callbacks hold the engine by reference, so it must outlive this window.
DesktopWindow::DesktopWindow(Engine& engine, WindowOptions options, std::function<void(char)> key)
    : engine_(engine),
      window_(std::move(options)),
      input_(window_, engine.ui(),
             {.back = [&engine] { engine.system.PressKey(Key::Escape); },
              .key = std::move(key),
              .focus = [&engine](bool hasFocus) { engine.NotifyFocus(hasFocus); },
              .pause = [&engine](bool paused) { engine.NotifyPause(paused); },
              // Closing the window ends the app in order, as closing it on a phone does.
              .quit = [&engine] { engine.Quit(); }}) {}

void DesktopWindow::AfterFrame() {
  input_.Pump();
  window_.Render(engine_.ui(), input_.state());
  window_.Present();
}

bool DesktopWindow::Screenshot(const std::filesystem::path& file, bool redraw) {
  // Without the redraw the file gets whatever was rendered last; with it, the new drawing is saved
  // but not presented.
  if (redraw) window_.Render(engine_.ui(), input_.state());
  return window_.SavePng(file);
}

}  // namespace zarnovel::platform::window
