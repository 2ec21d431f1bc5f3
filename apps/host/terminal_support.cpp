#include "terminal_support.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/support/destek_ekrani.hpp"
#include "platform/engine.hpp"
#include "shell/text.hpp"

namespace zarnovel::host {
namespace ui = platform::ui;

namespace {

constexpr const char* kClearScreen = "\033[H\033[2J";
// The terminal's alternate screen: the page is drawn there, and leaving it
// puts back what the terminal showed before, as a pager does.
constexpr const char* kEnterPageScreen = "\033[?1049h";
constexpr const char* kLeavePageScreen = "\033[?1049l";
constexpr std::size_t kColumns = 3;  // the screen's grid
constexpr const char* kCellGap = "   ";
// Lines of the text shown however small the terminal is.
constexpr std::size_t kLeastWindow = 3;

std::string TextOf(const ui::NodePtr& node) {
  return node && node->text ? node->text->text : std::string();
}

// The text without its last code point.
std::string DropLast(const std::string& s) {
  std::size_t pos = 0, last = 0;
  while (pos < s.size()) {
    last = pos;
    text::NextCodePoint(s, pos);
  }
  return s.substr(0, last);
}

void Append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

}  // namespace

TerminalSupport::TerminalSupport(platform::Engine& engine, Options options)
    : engine_(engine), options_(std::move(options)) {
  if (!options_.write)
    options_.write = [](const std::string& s) {
      std::fputs(s.c_str(), stdout);
      std::fflush(stdout);
    };
  if (!options_.size) options_.size = StdoutSize;
}

TerminalSupport::~TerminalSupport() {
  if (!shownPage_.empty() && options_.fullScreen) options_.write(kLeavePageScreen);
}

ui::NodePtr TerminalSupport::Canvas() const {
  auto* screen = core::DestekEkrani::Open();
  return screen ? screen->Canvas() : nullptr;
}

bool TerminalSupport::Open() const {
  return Canvas() != nullptr;
}

std::vector<ui::NodePtr> TerminalSupport::Buttons() const {
  std::vector<ui::NodePtr> out;
  auto canvas = Canvas();
  auto area = canvas ? canvas->Find("Dugmeler", ui::Match::ActiveOnly) : nullptr;
  if (!area) return out;
  for (const auto& cell : area->children())
    if (cell->button && cell->activeSelf()) out.push_back(cell);
  return out;
}

ui::NodePtr TerminalSupport::Input() const {
  auto canvas = Canvas();
  return canvas ? canvas->Find("KodGiris", ui::Match::ActiveOnly) : nullptr;
}

std::string TerminalSupport::Label(const ui::NodePtr& button) const {
  const std::string label = TextOf(button->Find("Label"));
  return label.empty() ? button->name : label;
}

namespace {
// The columns a line may take on a terminal of this size (the last one stays free).
std::size_t LineRoom(const std::optional<TerminalSize>& size) {
  return size && size->columns > 1 ? size->columns - 1 : std::string::npos;
}
}  // namespace

std::optional<TerminalSize> TerminalSupport::Size() const {
  if (!options_.fullScreen) return std::nullopt;
  return options_.size();
}

TerminalSupport::Layout TerminalSupport::Lay(const std::optional<TerminalSize>& size) const {
  Layout out;
  auto canvas = Canvas();
  if (!canvas) return out;
  // The last column stays free: a line that fills it makes some terminals wrap.
  const std::size_t width = LineRoom(size);
  auto wrap = [&](const std::string& s) {
    return size ? Wrap(s, width) : std::vector<std::string>{s};
  };

  const std::string title = "━━ " + TextOf(canvas->Find("Baslik")) + " ━━";
  std::vector<std::string> body;
  if (std::string text = TextOf(canvas->Find("Icerik")); !text.empty()) {
    if (text.back() == '\n') text.pop_back();
    body = size ? Wrap(text, width) : std::vector<std::string>{text};
  }

  std::vector<std::string> tail;  // everything under the text
  if (const std::string info = TextOf(canvas->Find("Bilgi")); !info.empty()) {
    tail.emplace_back();
    Append(tail, wrap("» " + info));
  }
  const auto buttons = Buttons();
  if (!buttons.empty()) tail.emplace_back();
  std::string row;
  std::size_t inRow = 0;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    std::string cell = "[" + std::to_string(i + 1) + "] " + Label(buttons[i]);
    if (size) cell = Fit(cell, width);
    // A label is never broken: a cell that does not fit starts the next line.
    if (inRow > 0 && (inRow == kColumns || (size && Width(row) + 3 + Width(cell) > width))) {
      tail.push_back(row);
      row.clear();
      inRow = 0;
    }
    row += (inRow ? kCellGap : "") + cell;
    ++inRow;
  }
  if (inRow) tail.push_back(row);
  if (auto input = Input(); input && input->inputField) {
    const std::string typed = input->inputField->text();
    Append(tail,
           wrap("[k] " + input->inputField->placeholder() + ": " + (typed.empty() ? "…" : typed)));
  }

  out.lines.push_back(size ? Fit(title, width) : title);
  out.window = body.size();
  // The page and the prompt under it must fit, or the title scrolls away.
  const std::size_t fixed = 1 + tail.size() + 1;
  if (size && fixed + body.size() > size->rows) {
    const std::size_t room = size->rows > fixed + 1 ? size->rows - fixed - 1 : 0;
    out.window = std::max(room, kLeastWindow);
    out.maxScroll = body.size() > out.window ? body.size() - out.window : 0;
    const std::size_t first = std::min(scroll_, out.maxScroll);
    for (std::size_t i = first; i < first + out.window && i < body.size(); ++i)
      out.lines.push_back(body[i]);
    out.lines.push_back(Fit("[↑/↓ PgUp/PgDn] lines " + std::to_string(first + 1) + "-" +
                                std::to_string(std::min(first + out.window, body.size())) + " of " +
                                std::to_string(body.size()),
                            width));
  } else {
    Append(out.lines, body);
  }
  Append(out.lines, tail);
  return out;
}

std::optional<std::string> TerminalSupport::Page() const {
  if (!Canvas()) return std::nullopt;
  std::string page;
  for (const auto& l : Lay(Size()).lines) page += l + "\n";
  return page;
}

std::optional<std::string> TerminalSupport::PromptLine() const {
  if (!Canvas()) return std::nullopt;
  if (typing_)
    if (auto input = Input(); input && input->inputField)
      return input->inputField->placeholder() + "> " + input->inputField->text() +
             "   [Enter] tamam  [Backspace] sil";
  const auto count = Buttons().size();
  if (count == 0) return std::string();
  std::string line = "[1-" + std::to_string(count) + "] düğme";
  if (Input()) line += "  [k] yanıt kodunu yaz";
  return line;
}

std::optional<std::string> TerminalSupport::Line() {
  // A new text (another view) is shown from its top.
  const std::string body = Canvas() ? TextOf(Canvas()->Find("Icerik")) : std::string();
  if (body != shownBody_) {
    shownBody_ = body;
    scroll_ = 0;
  }
  const auto page = Page();
  if (!page) {
    typing_ = false;
    // The page goes with the screen, and what it covered comes back; the
    // loading screen's line is drawn afresh.
    if (!shownPage_.empty() && options_.fullScreen) options_.write(kLeavePageScreen);
    shownPage_.clear();
    return std::nullopt;
  }
  if (typing_ && !Input()) typing_ = false;
  const auto prompt = PromptLine();
  if (*page != shownPage_) {
    const bool first = shownPage_.empty();
    shownPage_ = *page;
    // The prompt is written too, so the live line the view keeps stays where it expects it.
    if (options_.fullScreen)
      options_.write(std::string(first ? kEnterPageScreen : "") + kClearScreen + *page +
                     Fit(prompt.value_or(""), LineRoom(Size())));
    else
      options_.write("\n" + *page);
  }
  return prompt;
}

void TerminalSupport::Back() {
  const auto buttons = Buttons();
  for (const char* label : {"Geri", "Vazgeç", "Kapat"})
    for (const auto& b : buttons)
      if (Label(b) == label) {
        engine_.ui().Click(*b);
        return;
      }
}

bool TerminalSupport::Key(int key) {
  if (!Canvas()) {
    typing_ = false;
    return false;
  }
  auto& screen = engine_.ui();
  auto input = Input();
  if (typing_) {
    if (key == keys::Escape) {
      // It ends the typing, and is still the back button the game hears.
      typing_ = false;
      return false;
    }
    if (!input || !input->inputField) {
      typing_ = false;
    } else if (key == '\r' || key == '\n') {
      typing_ = false;
    } else if (key == 0x7f || key == 0x08) {
      screen.SetText(*input, DropLast(input->inputField->text()));
    } else if (key > 0 && key <= 0xff) {
      screen.Type(*input, std::string(1, static_cast<char>(key)));
    }
    return true;
  }
  switch (key) {
    case 'q':
    case 'Q':
      return false;  // the host's quit
    case keys::Escape:
      // The screen steps back, and the key goes on as the back button: the game
      // hears it whatever is on top.
      Back();
      return false;
    case keys::Up:
    case keys::Down:
    case keys::PageUp:
    case keys::PageDown: {
      const auto layout = Lay(Size());
      const std::size_t step =
          key == keys::Up || key == keys::Down ? 1 : std::max<std::size_t>(layout.window, 1);
      scroll_ = std::min(scroll_, layout.maxScroll);
      if (key == keys::Up || key == keys::PageUp)
        scroll_ -= std::min(scroll_, step);
      else
        scroll_ = std::min(scroll_ + step, layout.maxScroll);
      return true;
    }
    default:
      break;
  }
  if ((key == 'k' || key == 'K') && input) {
    typing_ = true;
    return true;
  }
  if (key >= '1' && key <= '9') {
    const auto buttons = Buttons();
    const auto index = static_cast<std::size_t>(key - '1');
    if (index < buttons.size()) screen.Click(*buttons[index]);
  }
  return true;
}

}  // namespace zarnovel::host
