#pragma once
// The window's events made into what the tree and the engine understand: a
// press and release over the same button is its click (a finger on a touch
// screen arrives as the mouse), typing goes into the focused input field,
// the wheel and a drag move scroll views, Escape is the back button, and
// focus, minimising and closing become the app's notifications.

#include <SDL.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/ui.hpp"
#include "platform/window/sdl_window.hpp"

namespace zarnovel::platform::window {

struct InputHandlers {
  std::function<void()> back;                // Escape
  std::function<void(char)> key;             // a printable key typed outside any input field
  std::function<void(bool hasFocus)> focus;  // the window gained or lost the keyboard
  std::function<void(bool paused)> pause;    // minimised or shown again
  std::function<void()> quit;                // the window was closed
};

class WindowInput {
 public:
  WindowInput(SdlWindow& window, ui::Screen& screen, InputHandlers handlers);

  // Handles every event that arrived; never waits.
  void Pump();
  void Handle(const SDL_Event& event);

  const Interaction& state() const { return state_; }
  // F12: the host writes a screenshot.
  void OnScreenshotKey(std::function<void()> handler) { screenshot_ = std::move(handler); }

 private:
  // The widget under a point: the frontmost node that takes touches there, and
  // the nearest of it and its ancestors that has a part of `kind`.
  enum class Want { Button, Field, Scroll };
  ui::NodePtr Hit(float x, float y, Want want);
  void Press(float x, float y);
  void Release(float x, float y);
  void Drag(float dy);
  void Wheel(float dy);
  void Text(const char* utf8);
  void Key(const SDL_KeyboardEvent& key);
  void Window(const SDL_WindowEvent& event);
  void ScrollBy(ui::Node& view, float distance, bool inUnits);

  SdlWindow& window_;
  ui::Screen& screen_;
  InputHandlers handlers_;
  std::function<void()> screenshot_;
  Interaction state_;
  std::weak_ptr<ui::Node> dragging_;  // the scroll view a held button moves
  float dragged_ = 0;
  float mouseX_ = 0;
  float mouseY_ = 0;
  bool minimised_ = false;
};

}  // namespace zarnovel::platform::window
