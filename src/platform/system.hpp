#pragma once
// Small system services: opening addresses, the clipboard, reachability, the
// display (its size, rate and orientation), the keyboard the back button arrives
// on, and the on-screen keyboard.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zarnovel::platform {

enum class Reachability { NotReachable, ViaCarrierDataNetwork, ViaLocalAreaNetwork };

struct RefreshRate {
  unsigned numerator = 60;
  unsigned denominator = 1;
};

struct Orientation {
  bool autorotate = true;
  bool portrait = true;
  bool portraitUpsideDown = true;
  bool landscapeLeft = true;
  bool landscapeRight = true;
};

enum class Key { Escape, Return, Backspace };

// The screen the game draws on, in the engine's screen pixels.
struct ScreenSize {
  int width = 1920;
  int height = 1080;
};

// The on-screen keyboard as the engine itself reports it: whether the device has
// one, and the height of the screen area it covers now (engine screen pixels; 0
// while it is hidden). Engines report the area late or not at all on some phones.
struct OnScreenKeyboard {
  bool supported = false;
  float areaHeight = 0;
};

class System {
 public:
  // Opening an address: recorded, and handed to `onOpenUrl` (the desktop host prints it).
  void OpenUrl(const std::string& url);
  std::vector<std::string> openedUrls() const;
  std::function<void(const std::string&)> onOpenUrl;

  std::string Clipboard() const;
  void SetClipboard(std::string text);

  Reachability reachability = Reachability::ViaLocalAreaNetwork;
  RefreshRate refreshRate;
  Orientation orientation;
  // Main thread only, like the engine's own screen and keyboard properties.
  ScreenSize screen;
  OnScreenKeyboard onScreenKeyboard;

  // Keyboard: keys pressed between frames are "down" during the next frame only.
  bool keyboardPresent = true;
  void PressKey(Key key);
  bool GetKeyDown(Key key) const;
  // Printable characters typed on the keyboard, down during the next frame only
  // (what a game reads as its letter keys).
  void TypeCharacter(char c);
  bool GetCharacterDown(char c) const;
  void BeginFrame();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::string clipboard_;
  std::vector<Key> queued_keys_;
  std::vector<Key> down_keys_;
  std::string queued_chars_;
  std::string down_chars_;
};

}  // namespace zarnovel::platform
