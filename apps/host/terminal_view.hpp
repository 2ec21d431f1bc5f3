#pragma once
// The loading screen on a terminal. The shell draws its loading screen into the
// headless UI tree; this reads the boot scene's view from there after every frame.
//
// On a terminal it is one live line, redrawn in place: a bar, the percentage and
// the status, or the error with the buttons it offers as keys ("[r] tekrar dene
// [s] mağaza [h] destek"). Console lines are written above it: the line is
// cleared, the console line printed, the line drawn again. Keys are read from
// stdin without waiting (raw mode, put back when the view goes). Elsewhere (a
// pipe, a log file) it writes a plain line whenever the status or the error changes.
//
// Other screens may take the terminal over while they are open (the support
// screen, for one) through AddOverlay.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.hpp"

namespace zarnovel::platform {
class Engine;
}

namespace zarnovel::host {

class TerminalView {
 public:
  struct Options {
    bool liveLine = false;  // one redrawn line (stdout is a terminal) or plain lines
    bool readKeys = true;   // read r / s / h from stdin
    // Console lines get "[+12.3 ms] " in front: milliseconds since this steady-clock time.
    std::optional<double> stampOrigin;
  };

  // What another screen shows while it is open.
  struct Overlay {
    // The line to draw in place of the loading screen; nothing while closed.
    std::function<std::optional<std::string>()> line;
    // A key while it is open; true when it took the key.
    std::function<bool(char)> key;
  };

  TerminalView(platform::Engine& engine, Options options);
  ~TerminalView();
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  // After every frame: reads the keys that arrived, then draws.
  void AfterFrame();
  void AddOverlay(Overlay overlay);

  // The live line for the loading screen's current state; nothing when no
  // loading screen is showing. Public so the drawing rules can be checked.
  std::optional<std::string> LoadingLine() const;
  // A key as the loading screen takes it; true when it pressed a button.
  bool LoadingKey(char key);

  // Cuts a line to `columns` code points (a wrapped live line could not be redrawn).
  static std::string Fit(const std::string& line, std::size_t columns);

 private:
  class RawInput;
  // The loading screen as the view shows it: the bar, the percentage, the status
  // or the error (on one line), and the keys of the buttons shown.
  struct Loading {
    float fill = 0;
    std::string percent;
    std::string message;
    std::string keys;
  };
  std::optional<Loading> ReadLoading() const;
  void Draw(const std::optional<std::string>& live, const std::optional<std::string>& plain);
  void WriteConsole(const platform::ConsoleLine& line);

  platform::Engine& engine_;
  Options options_;
  platform::Console::Output inner_;
  std::unique_ptr<RawInput> input_;
  std::vector<Overlay> overlays_;

  std::mutex mutex_;   // the console may write from any thread while a frame draws
  std::string shown_;  // what the live line shows now; "" when nothing is drawn
  std::string lastPlain_;
};

}  // namespace zarnovel::host
