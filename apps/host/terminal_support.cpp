#include "terminal_support.hpp"

#include <cstdio>
#include <utility>

#include "core/support/destek_ekrani.hpp"
#include "platform/engine.hpp"
#include "shell/text.hpp"

namespace zarnovel::host {
namespace ui = platform::ui;

namespace {

constexpr const char* kClearScreen = "\033[H\033[2J";
constexpr std::size_t kColumns = 3;  // the screen's grid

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

}  // namespace

TerminalSupport::TerminalSupport(platform::Engine& engine, Options options)
    : engine_(engine), options_(std::move(options)) {
  if (!options_.write)
    options_.write = [](const std::string& s) {
      std::fputs(s.c_str(), stdout);
      std::fflush(stdout);
    };
}

ui::NodePtr TerminalSupport::Canvas() const {
  auto* screen = core::DestekEkrani::Open();
  return screen ? screen->Canvas() : nullptr;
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

std::optional<std::string> TerminalSupport::Page() const {
  auto canvas = Canvas();
  if (!canvas) return std::nullopt;
  std::string page = "━━ " + TextOf(canvas->Find("Baslik")) + " ━━\n";
  std::string body = TextOf(canvas->Find("Icerik"));
  if (!body.empty() && body.back() != '\n') body += '\n';
  page += body;
  if (const std::string info = TextOf(canvas->Find("Bilgi")); !info.empty())
    page += "\n» " + info + "\n";
  const auto buttons = Buttons();
  if (!buttons.empty()) page += "\n";
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    page += "[" + std::to_string(i + 1) + "] " + Label(buttons[i]);
    page += (i + 1) % kColumns == 0 || i + 1 == buttons.size() ? "\n" : "   ";
  }
  if (auto input = Input(); input && input->inputField) {
    const std::string typed = input->inputField->text();
    page += "[k] " + input->inputField->placeholder() + ": " + (typed.empty() ? "…" : typed) + "\n";
  }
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
  const auto page = Page();
  if (!page) {
    typing_ = false;
    // The page goes with the screen; the loading screen's line is drawn afresh.
    if (!shownPage_.empty() && options_.fullScreen) options_.write(kClearScreen);
    shownPage_.clear();
    return std::nullopt;
  }
  if (typing_ && !Input()) typing_ = false;
  const auto prompt = PromptLine();
  if (*page != shownPage_) {
    shownPage_ = *page;
    // The prompt is written too, so the live line the view keeps stays where it expects it.
    if (options_.fullScreen)
      options_.write(kClearScreen + *page + "\n" + prompt.value_or(""));
    else
      options_.write("\n" + *page);
  }
  return prompt;
}

bool TerminalSupport::Key(char key) {
  if (!Canvas()) {
    typing_ = false;
    return false;
  }
  auto& screen = engine_.ui();
  auto input = Input();
  if (typing_) {
    if (!input || !input->inputField) {
      typing_ = false;
    } else if (key == '\r' || key == '\n') {
      typing_ = false;
    } else if (key == 0x7f || key == 0x08) {
      screen.SetText(*input, DropLast(input->inputField->text()));
    } else {
      screen.Type(*input, std::string(1, key));
    }
    return true;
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
