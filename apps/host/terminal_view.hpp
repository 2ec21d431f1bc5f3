#pragma once
// The loading screen and the running game on a terminal. The shell draws its
// loading screen into the headless UI tree; this reads the boot scene's view
// from there after every frame.
//
// On a terminal it keeps a live area at the bottom, redrawn in place: the bar
// and the status, or the error with the buttons it offers as keys ("[r] tekrar
// dene  [s] mağaza  [h] destek"). When that does not fit on one line the error
// is wrapped onto lines of its own, so its reason is never cut away. Once the
// game runs the area is one status line with the running package and the
// host's keys. Console lines are written above the area: it is cleared, the
// console line printed, the area drawn again. Keys are read from stdin without
// waiting (raw mode, put back when the view goes). Elsewhere (a pipe, a log
// file) it writes a plain line whenever the status or the error changes.
//
// Keys go, in order, to an open overlay (the support screen), to the loading
// screen's buttons, to the host ("h" opens the support screen while the game
// runs, "q" quits as a closed window would, and the keys added with AddHostKey),
// and what none of them takes is typed into the game. Escape is the back
// button: an overlay may take it as its own back, otherwise the engine gets it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.hpp"

namespace zarnovel::platform {
class Engine;
}

namespace zarnovel::host {

class TerminalView {
 public:
  struct Options {
    bool liveLine = false;  // a live area redrawn in place (stdout is a terminal) or plain lines
    bool readKeys = true;   // read keys from stdin
    // Console lines get "[+12.3 ms] " in front: milliseconds since this steady-clock time.
    std::optional<double> stampOrigin;
  };

  // What another screen shows while it is open.
  struct Overlay {
    // Open now (no drawing).
    std::function<bool()> open;
    // The line to draw in place of the loading screen; nothing while closed.
    std::function<std::optional<std::string>()> line;
    // A key (a character or one of host::keys) while it is open; true when it took the key.
    std::function<bool(int)> key;
    // It draws a page of its own over the whole terminal, the line under it
    // included: console lines wait while it is open, so they cannot scroll
    // it away, and come out when it closes.
    bool fullScreen = false;
  };

  // The keys the host itself answers to, for its help text.
  static constexpr const char* KeyHelp =
      "Keys while it runs: r, s and h press the loading screen's retry, store and support\n"
      "buttons when they show; h opens the support screen while the game runs; k shows\n"
      "and hides the phone's on-screen keyboard; ? lists these keys and the game's;\n"
      "q quits in order; Escape is the back button (it closes the support screen). On\n"
      "the support screen: 1-9 press its buttons, k types the answer code, the arrow\n"
      "and page keys scroll its text. Other letters go to the game.";

  TerminalView(platform::Engine& engine, Options options);
  ~TerminalView();
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  // After every frame: reads the keys that arrived, then draws.
  void AfterFrame();
  void AddOverlay(Overlay overlay);
  // Another key the host answers to (after its screens, before the game);
  // `press` is true when it did something.
  void AddHostKey(char key, std::function<bool()> press);
  // A line of the host's own, written above the live area like a console line.
  void Print(const std::string& line);

  // The live area for the loading screen's current state on `columns`
  // columns; nothing when no loading screen is showing. Public so the drawing
  // rules can be checked.
  std::optional<std::vector<std::string>> LoadingLines(std::size_t columns) const;
  // The status while the game runs (the live line puts "▶ " before it);
  // nothing before it started or while the loading screen shows.
  std::optional<std::string> RunningLine() const;
  // A key as the loading screen takes it; true when it pressed a button.
  bool LoadingKey(int key);
  // A key as the host takes it; true when it did something with it.
  bool HostKey(int key);

 private:
  class RawInput;
  // The loading screen as the view shows it: the bar, the percentage, the status
  // or the error, and the keys of the buttons shown.
  struct Loading {
    float fill = 0;
    std::string percent;
    std::string message;  // may span lines (an error)
    std::string keys;
  };
  std::optional<Loading> ReadLoading() const;
  void Key(int key);
  void Draw(const std::vector<std::string>& live, const std::optional<std::string>& plain);
  void ClearLocked();
  // Writes the console lines held while a full-screen overlay was open.
  void ReleaseHeld();
  void DrawLocked();
  void WriteConsole(const platform::ConsoleLine& line);

  platform::Engine& engine_;
  Options options_;
  platform::Console::Output inner_;
  std::unique_ptr<RawInput> input_;
  std::vector<Overlay> overlays_;
  std::vector<std::pair<char, std::function<bool()>>> hostKeys_;

  std::mutex mutex_;                // the console may write from any thread while a frame draws
  std::vector<std::string> shown_;  // the live area's lines now; empty when nothing is drawn
  bool overlayOpen_ = false;        // an overlay drew the last frame
  // Console lines that came while a full-screen overlay was open: the newest
  // ones, and how many older ones had to go.
  bool holding_ = false;
  std::vector<platform::ConsoleLine> held_;
  std::size_t dropped_ = 0;
  std::vector<std::string> gameKeys_;  // the game's lines that named its keys
  std::string lastPlain_;
};

}  // namespace zarnovel::host
