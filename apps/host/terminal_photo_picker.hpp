#pragma once
// The simulated device's system photo picker, on the terminal. When the host
// plays an Android device it installs the app's photo picker bridge on the
// simulated Java side; while the game has a request open this asks for the path
// of an image file on disk (Enter chooses it, Enter on an empty line or Escape
// cancels, Backspace removes the last character) and hands the answer to the bridge,
// which copies the file and reports it to the shell as the phone's picker would.
//
// The host hands it to the terminal view as an overlay: it takes every key while
// the prompt shows.

#include <memory>
#include <optional>
#include <string>

namespace zarnovel::platform {
class Engine;
namespace sim {
class SimPhotoPicker;
}
}  // namespace zarnovel::platform

namespace zarnovel::host {

class TerminalPhotoPicker {
 public:
  // Installs the bridge when the engine plays Android; does nothing otherwise.
  explicit TerminalPhotoPicker(platform::Engine& engine);
  ~TerminalPhotoPicker();
  TerminalPhotoPicker(const TerminalPhotoPicker&) = delete;
  TerminalPhotoPicker& operator=(const TerminalPhotoPicker&) = delete;

  // The prompt while a pick is open; nothing otherwise.
  std::optional<std::string> Line() const;
  // A key from the terminal; true when the prompt took it.
  bool Key(char key);

 private:
  std::unique_ptr<platform::sim::SimPhotoPicker> bridge_;
  std::string typed_;
};

// A signed-in user for the development server: the token of ZARNOVEL_DEV_TOKEN
// goes where the game stores its API token, in place of one stored before.
// The token is never printed.
void UseDevelopmentToken(platform::Engine& engine);

}  // namespace zarnovel::host
