#pragma once
// The support screen on a terminal. The shell builds the screen in the headless
// UI tree; while it is open this draws it as text (title, scrolling text, info
// line, the buttons numbered in grid order) and takes the keyboard: a digit
// presses that button, "k" starts typing the answer code at a prompt (Enter
// ends it, Backspace removes the last character; the input field's own rules
// decide what it takes). Every key goes to the screen while it is open, so the
// loading screen underneath never sees one.
//
// The host hands it to the loading screen's terminal view as an overlay: the
// page is drawn above the view's live line, which then shows the prompt.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.hpp"

namespace zarnovel::platform {
class Engine;
}

namespace zarnovel::host {

class TerminalSupport {
 public:
  struct Options {
    // Redraw the whole terminal for every change (a live terminal), or append
    // the page as plain text whenever it changes (a pipe, a log file).
    bool fullScreen = false;
    // Where pages go; stdout when empty.
    std::function<void(const std::string&)> write;
  };

  TerminalSupport(platform::Engine& engine, Options options);

  // The page for the screen as it is now; nothing while no support screen is open.
  std::optional<std::string> Page() const;
  // The line under the page: key hints, or the prompt while typing the code.
  std::optional<std::string> PromptLine() const;
  // Draws the page when it changed and gives the prompt line (the overlay's line).
  std::optional<std::string> Line();
  // A key from the terminal; true while the screen is open (it takes every key).
  bool Key(char key);

  bool typing() const { return typing_; }

 private:
  platform::ui::NodePtr Canvas() const;
  // The button cells in grid order, without the code input.
  std::vector<platform::ui::NodePtr> Buttons() const;
  platform::ui::NodePtr Input() const;
  std::string Label(const platform::ui::NodePtr& button) const;

  platform::Engine& engine_;
  Options options_;
  bool typing_ = false;
  std::string shownPage_;
};

}  // namespace zarnovel::host
