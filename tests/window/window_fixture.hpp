#pragma once
// A window of 800 × 400 pixels on a display of the test's own, the tree it
// draws, and the pixels of the last frame drawn.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.hpp"
#include "platform/window/sdl_window.hpp"
#include "platform/window/window_input.hpp"
#include "xvfb.hpp"

namespace zarnovel::platform::window {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  friend bool operator==(Rgb, Rgb) = default;
};
void PrintTo(Rgb c, std::ostream* os);

// Close enough to `want`: renderers round colours and blend edges differently.
bool Near(Rgb got, Rgb want);
Rgb Of(ui::Color c);

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Resizes the window and waits until the display has done it.
  bool ResizeTo(int w, int h);
  // Draws the tree (with the widget states `state` holds) and keeps its pixels.
  void Draw(const Interaction& state = {});
  Rgb At(int x, int y) const;
  // Pixels of `rect` (x, y, w, h) brighter than `level` in any channel.
  int InkIn(int x, int y, int w, int h, int level = 96) const;

  // A canvas of 800 × 400 units: one unit per pixel until the window changes size.
  ui::NodePtr Canvas(int sortOrder = 0);
  ui::NodePtr Block(const ui::NodePtr& parent, std::string name, ui::Rect rect, ui::Color color);

  // Real window events, as SDL delivers them.
  void Mouse(Uint32 type, int x, int y);
  void Click(int x, int y);
  void TypeText(const char* utf8);
  void Key(SDL_Keycode key);
  void WindowEvent(Uint8 event);

  static std::unique_ptr<testkit::Xvfb> xvfb_;
  ui::Screen screen;
  std::vector<std::string> warnings;
  std::unique_ptr<SdlWindow> window;
  std::vector<std::uint8_t> pixels;
  int width = 0;
};

}  // namespace zarnovel::platform::window
