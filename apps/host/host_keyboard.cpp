/*
 * Keeps two views of one keyboard in step: the simulated Android window in view pixels and the
 * engine's keyboard area in its own, smaller pixels. The constructor sets both to a hidden
 * keyboard, and Toggle flips shown_ and updates both.
 */
#include "host_keyboard.hpp"

#include <utility>

#include "platform/engine.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"

namespace zarnovel::host {
namespace {

constexpr int kWindowWidth = 2400;
constexpr int kWindowHeight = 1080;
constexpr platform::ScreenSize kEngineScreen{1600, 720};
// A phone keyboard in landscape takes about two fifths of the height.
constexpr int kKeyboardHeight = kWindowHeight * 2 / 5;

}  // namespace

HostKeyboard::HostKeyboard(platform::Engine& engine, Write write)
    : engine_(engine), write_(std::move(write)) {
  auto* java = dynamic_cast<platform::sim::SimJavaVm*>(&engine.java());
  // android_ stays null here, which is what makes Toggle return false later.
  if (!java || !java->android()) return;
  android_ = java->android();
  auto window = android_->Window();
  window.width = kWindowWidth;
  window.decorHeight = kWindowHeight;
  window.contentTop = 0;
  window.contentBottom = kWindowHeight;
  window.imeVisible = false;
  window.imeHeight = kKeyboardHeight;
  android_->SetWindow(window);
  engine_.system.screen = kEngineScreen;
  engine_.system.onScreenKeyboard = {true, 0};
}

bool HostKeyboard::Toggle() {
  if (!android_) return false;
  shown_ = !shown_;
  // Changes a copy of the current window, so its sizes stay as they were.
  auto window = android_->Window();
  window.imeVisible = shown_;
  android_->SetWindow(window);
  // Scales the height from Android's pixels to the engine's: 432 * 720 / 1080 = 288. The cast
  // keeps the division from dropping a fraction.
  engine_.system.onScreenKeyboard.areaHeight =
      shown_ ? static_cast<float>(kKeyboardHeight) * kEngineScreen.height / kWindowHeight : 0;
  write_(shown_ ? "[host] on-screen keyboard shown (" + std::to_string(kKeyboardHeight) + " of " +
                      std::to_string(kWindowHeight) + " Android px)"
                : std::string("[host] on-screen keyboard hidden"));
  return true;
}

}  // namespace zarnovel::host
