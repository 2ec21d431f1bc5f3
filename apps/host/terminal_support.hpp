#pragma once
// The support screen on a terminal. The shell builds the screen in the headless
// UI tree; while it is open this draws it as text (title, scrolling text, info
// line, the buttons numbered in grid order) and takes the keyboard: a digit
// presses that button, "k" starts typing the answer code at a prompt (Enter
// ends it, Backspace removes the last character; the input field's own rules
// decide what it takes), Escape is the back button (the view's "Geri" or
// "Vazgeç", else "Kapat"; the key then goes on, so the game still hears the
// back button), the arrow and page keys scroll the text. Every other key goes to
// the screen while it is open, so the loading screen underneath never sees one;
// only "q" is left to the host, outside the code prompt.
//
// On a live terminal the page is fitted to it: lines break between words, the
// buttons sit as many to a line as fit, and a text taller than the room left
// shows a window of it, so the title and the buttons always stay in view.
//
// The host hands it to the loading screen's terminal view as an overlay: the
// page is drawn above the view's live line, which then shows the prompt.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.hpp"
#include "terminal_text.hpp"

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
    // The terminal's size for a full-screen page; stdout's when empty.
    std::function<TerminalSize()> size;
  };

  TerminalSupport(platform::Engine& engine, Options options);
  // A page still shown (the host quit from it) gives the terminal back.
  ~TerminalSupport();
  TerminalSupport(const TerminalSupport&) = delete;
  TerminalSupport& operator=(const TerminalSupport&) = delete;

  bool Open() const;
  // The page for the screen as it is now; nothing while no support screen is open.
  std::optional<std::string> Page() const;
  // The line under the page: key hints, or the prompt while typing the code.
  std::optional<std::string> PromptLine() const;
  // Draws the page when it changed and gives the prompt line (the overlay's line).
  std::optional<std::string> Line();
  // A key from the terminal (a character or one of host::keys); true when the
  // screen took it, which it does with every key but "q" while it is open.
  bool Key(int key);

  bool typing() const { return typing_; }

 private:
  platform::ui::NodePtr Canvas() const;
  // The button cells in grid order, without the code input.
  std::vector<platform::ui::NodePtr> Buttons() const;
  platform::ui::NodePtr Input() const;
  std::string Label(const platform::ui::NodePtr& button) const;
  // The page as lines: fitted to `size` (the text cut to a window of it when
  // the page would be taller than the terminal), or as they are without one.
  struct Layout {
    std::vector<std::string> lines;
    std::size_t window = 0;     // lines of the text shown at once
    std::size_t maxScroll = 0;  // the last first line of the window
  };
  Layout Lay(const std::optional<TerminalSize>& size) const;
  std::optional<TerminalSize> Size() const;
  void Back();

  platform::Engine& engine_;
  Options options_;
  bool typing_ = false;
  std::size_t scroll_ = 0;  // first line of the text shown
  std::string shownBody_;   // the text scroll_ belongs to
  std::string shownPage_;
};

}  // namespace zarnovel::host
