#include "terminal_view.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "core/boot/game_loader.hpp"
#include "core/boot/patch_screen.hpp"
#include "core/boot/patch_screen_view.hpp"
#include "core/support/destek_ekrani.hpp"
#include "platform/engine.hpp"
#include "platform/time.hpp"
#include "platform/ui.hpp"
#include "shell/text.hpp"
#include "terminal_text.hpp"

namespace zarnovel::host {
namespace ui = platform::ui;

namespace {

constexpr int kBarCells = 20;
// Lines an error may take below the bar; a longer one ends in "…".
constexpr std::size_t kMessageLines = 6;
constexpr const char* kClearLine = "\r\033[2K";
constexpr const char* kLineUp = "\033[1A\033[2K";
// Console lines kept while a full-screen overlay is open; a table prints a few a second.
constexpr std::size_t kHeldLines = 2000;
// Lines of the game's that name its keys, kept for "?".
constexpr std::size_t kGameKeyLines = 16;

bool Shown(const ui::NodePtr& node) {
  return node && node->activeInHierarchy();
}

std::string TextOf(const ui::NodePtr& node) {
  return node && node->text ? node->text->text : std::string();
}

// An error text spans lines on the screen; a line of the terminal has only one.
std::string OneLine(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += " · ";
    else if (c != '\r')
      out += c;
  }
  return out;
}

// The download's status carries a percentage of its own ("%37"), which
// counts that stage while the bar counts the whole boot.
bool HasOwnPercentage(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == '%' && s[i + 1] >= '0' && s[i + 1] <= '9') return true;
  return false;
}

}  // namespace

// Stdin without line buffering or echo, read without waiting; the terminal's
// settings are put back when this goes, on every way out of the program that
// unwinds (a signal only asks the loop to end, so it unwinds too).
class TerminalView::RawInput {
 public:
  RawInput() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      restore_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
  }
  ~RawInput() {
    if (restore_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

  // What arrived since the last call; never waits.
  std::string Read() {
    std::string out;
    while (open_) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      if (poll(&fd, 1, 0) <= 0 || !(fd.revents & (POLLIN | POLLHUP))) break;
      char buffer[64];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        open_ = n < 0 && errno == EINTR;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  termios saved_{};
  bool restore_ = false;
  bool open_ = true;
};

TerminalView::TerminalView(platform::Engine& engine, Options options)
    : engine_(engine), options_(options), inner_(platform::StderrOutput()) {
  if (options_.readKeys) input_ = std::make_unique<RawInput>();
  engine_.console.SetOutput([this](const platform::ConsoleLine& line) { WriteConsole(line); });
}

TerminalView::~TerminalView() {
  engine_.console.SetOutput(inner_);
  // Lines held for an overlay still open when the host ended are not lost.
  ReleaseHeld();
  std::lock_guard lock(mutex_);
  ClearLocked();
}

void TerminalView::ClearLocked() {
  if (shown_.empty()) return;
  std::string out = kClearLine;
  for (std::size_t i = 1; i < shown_.size(); ++i) out += kLineUp;
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

void TerminalView::DrawLocked() {
  if (shown_.empty()) return;
  std::string out;
  for (const auto& l : shown_) out += (out.empty() ? "" : "\n") + l;
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

// A line in which the game names its keys: "[Zarnovel.Game] tuşlar: v titreşim",
// "[Masa] t: masaya katıl · m: mikrofon", "… için [p]".
bool NamesKeys(std::string_view message) {
  if (message.starts_with("[host]")) return false;
  const auto tag = message.find("] ");
  if (!message.starts_with("[") || tag == std::string_view::npos) return false;
  const std::string_view text = message.substr(tag + 2);
  const bool keyColon = text.size() > 2 && text[0] >= 'a' && text[0] <= 'z' && text[1] == ':';
  return keyColon || text.find("tuşlar:") != std::string_view::npos ||
         text.find(" için [") != std::string_view::npos;
}

void TerminalView::WriteConsole(const platform::ConsoleLine& line) {
  platform::ConsoleLine out = line;
  if (options_.stampOrigin) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[+%.1f ms] ",
                  (platform::SteadySeconds() - *options_.stampOrigin) * 1e3);
    out.message = stamp + out.message;
  }
  std::lock_guard lock(mutex_);
  if (NamesKeys(line.message) &&
      std::find(gameKeys_.begin(), gameKeys_.end(), line.message) == gameKeys_.end() &&
      gameKeys_.size() < kGameKeyLines)
    gameKeys_.push_back(line.message);
  if (holding_) {
    if (held_.size() == kHeldLines) {
      held_.erase(held_.begin());
      ++dropped_;
    }
    held_.push_back(std::move(out));
    return;
  }
  ClearLocked();
  inner_(out);
  DrawLocked();
}

void TerminalView::Print(const std::string& line) {
  WriteConsole({platform::LogType::Log, line, {}});
}

void TerminalView::AddOverlay(Overlay overlay) {
  overlays_.push_back(std::move(overlay));
}

void TerminalView::AddHostKey(char key, std::function<bool()> press) {
  hostKeys_.emplace_back(key, std::move(press));
}

std::optional<TerminalView::Loading> TerminalView::ReadLoading() const {
  auto* view = dynamic_cast<core::PatchScreenView*>(core::PatchScreen::Current());
  if (!view || !view->gameObject().activeSelf()) return std::nullopt;
  const auto& e = view->elements();
  if (e.root && !e.root->activeInHierarchy()) return std::nullopt;

  Loading l;
  l.fill =
      e.barFill && e.barFill->image ? e.barFill->image->fillAmount : core::PatchScreen::Progress();
  l.percent = TextOf(e.percentText);
  if (l.percent.empty()) l.percent = std::to_string(text::RoundHalfEven(l.fill * 100.0)) + "%";
  if (Shown(e.errorText))
    l.message = TextOf(e.errorText);
  else if (Shown(e.statusText) || !e.statusText)
    l.message = TextOf(e.statusText);
  std::string keys;
  if (Shown(e.retryButton)) keys += "[r] tekrar dene  ";
  if (Shown(e.storeButton)) keys += "[s] mağaza  ";
  if (Shown(e.supportButton)) keys += "[h] destek  ";
  if (!keys.empty()) l.keys = keys.substr(0, keys.size() - 2);
  return l;
}

std::optional<std::vector<std::string>> TerminalView::LoadingLines(std::size_t columns) const {
  const auto l = ReadLoading();
  if (!l) return std::nullopt;
  // The last column stays free: a line that fills it makes some terminals wrap.
  const std::size_t width = columns > 1 ? columns - 1 : 1;
  const int cells = static_cast<int>(text::RoundHalfEven(static_cast<double>(l->fill) * kBarCells));
  std::string head = "[";
  for (int i = 0; i < kBarCells; ++i) head += i < cells ? "█" : "░";
  head += "]";
  // One figure on the line: the status's own when it has one, the bar's otherwise.
  if (!HasOwnPercentage(l->message))
    head += " " + std::string(l->percent.size() < 4 ? 4 - l->percent.size() : 0, ' ') + l->percent;

  // The keys before the text, so that nothing cuts them off.
  std::string one = head;
  if (!l->keys.empty()) one += "   " + l->keys;
  const std::string message = OneLine(l->message);
  if (!message.empty()) one += "   " + message;
  if (Width(one) <= width) return std::vector<std::string>{one};

  // Too narrow for one line: the bar (with the keys when they fit beside it),
  // then the text wrapped between words, then the keys when they did not fit.
  std::vector<std::string> lines;
  const bool keysBeside = !l->keys.empty() && Width(head + "   " + l->keys) <= width;
  lines.push_back(keysBeside ? head + "   " + l->keys : Fit(head, width));
  auto text = Wrap(l->message, width);
  if (text.size() > kMessageLines) {
    text.resize(kMessageLines);
    text.back() = Fit(text.back(), width - 1) + "…";
  }
  if (!l->message.empty()) lines.insert(lines.end(), text.begin(), text.end());
  if (!l->keys.empty() && !keysBeside)
    for (auto& k : Wrap(l->keys, width)) lines.push_back(k);
  return lines;
}

std::optional<std::string> TerminalView::RunningLine() const {
  if (ReadLoading() || !core::GameLoader::Started()) return std::nullopt;
  return "game running · package " + core::GameLoader::LoadedPackageVersion() +
         "   [h] support  [?] keys  [q] quit";
}

bool TerminalView::LoadingKey(int key) {
  auto* view = dynamic_cast<core::PatchScreenView*>(core::PatchScreen::Current());
  if (!view || !ReadLoading()) return false;
  const auto& e = view->elements();
  const ui::NodePtr* button = nullptr;
  switch (key) {
    case 'r':
    case 'R':
      button = &e.retryButton;
      break;
    case 's':
    case 'S':
      button = &e.storeButton;
      break;
    case 'h':
    case 'H':
      button = &e.supportButton;
      break;
    default:
      return false;
  }
  // Copy: the click may replace the screen (a retry shows a new error).
  const ui::NodePtr node = *button;
  return node && engine_.ui().Click(*node);
}

bool TerminalView::HostKey(int key) {
  switch (key) {
    case 'q':
    case 'Q':
      engine_.Quit();
      return true;
    case 'h':
    case 'H':
      if (!RunningLine() || core::DestekEkrani::Acik()) return false;
      core::DestekEkrani::Ac();
      return true;
    case '?': {
      // The host's keys, then the lines in which the game named its own.
      std::istringstream help(KeyHelp);
      for (std::string line; std::getline(help, line);) Print("[host] " + line);
      std::vector<std::string> game;
      {
        std::lock_guard lock(mutex_);
        game = gameKeys_;
      }
      for (const auto& line : game) Print(line);
      return true;
    }
    default:
      for (const auto& [k, press] : hostKeys_)
        if (k == key) return press();
      return false;
  }
}

void TerminalView::Key(int key) {
  for (auto& o : overlays_)
    if (o.open && o.open() && o.key && o.key(key)) return;
  if (key == keys::Escape) {
    engine_.system.PressKey(platform::Key::Escape);
    return;
  }
  if (key > 0xff) return;  // an arrow or page key nobody scrolls with
  // What no screen of the host takes is the game's.
  if (LoadingKey(key)) {
    // A pressed button shows what follows, even when it reads as before (a
    // retry that ends on the same error): plain lines print changes only.
    std::lock_guard lock(mutex_);
    lastPlain_.clear();
    return;
  }
  // What no screen of the host takes is the game's.
  if (!HostKey(key)) engine_.system.TypeCharacter(static_cast<char>(key));
}

void TerminalView::AfterFrame() {
  if (input_)
    for (int key : ReadKeys(input_->Read())) Key(key);

  const std::size_t columns = StdoutSize().columns;
  for (auto& o : overlays_) {
    if (!o.open || !o.open()) continue;
    const bool opening = !overlayOpen_;
    if (opening) {
      // The overlay's line replaces the live area, and a page of its own goes
      // over the terminal: the live area goes first, or clearing it later
      // would climb into the overlay's page.
      std::lock_guard lock(mutex_);
      ClearLocked();
      shown_.clear();
      overlayOpen_ = true;
      holding_ = o.fullScreen && options_.liveLine;
    }
    const auto line = o.line ? o.line() : std::nullopt;
    const std::string text = line.value_or("");
    std::vector<std::string> live{Fit(text, columns > 1 ? columns - 1 : 1)};
    if (opening && o.fullScreen && options_.liveLine) {
      // Its first page was drawn with the line under it.
      std::lock_guard lock(mutex_);
      shown_ = std::move(live);
      return;
    }
    Draw(live, text);
    return;
  }
  const bool closing = overlayOpen_;
  overlayOpen_ = false;
  for (auto& o : overlays_)
    if (o.line) o.line();  // a closing overlay puts back what its page covered
  if (closing) ReleaseHeld();

  if (const auto l = ReadLoading()) {
    std::string plain = OneLine(l->message);
    if (!l->keys.empty()) plain += "   " + l->keys;
    Draw(*LoadingLines(columns),
         plain.empty() ? std::nullopt : std::optional("[Yükleme] " + plain));
    return;
  }
  if (const auto running = RunningLine()) {
    Draw({Fit("▶ " + *running, columns > 1 ? columns - 1 : 1)}, "[host] " + *running);
    return;
  }
  Draw({}, std::nullopt);
}

void TerminalView::ReleaseHeld() {
  std::lock_guard lock(mutex_);
  if (!holding_) return;
  holding_ = false;
  // The overlay's line was drawn on its page, which has gone with it.
  shown_.clear();
  if (dropped_ > 0)
    inner_({platform::LogType::Log,
            "[host] … " + std::to_string(dropped_) + " earlier lines while the screen was open",
            {}});
  for (const auto& line : held_) inner_(line);
  held_.clear();
  dropped_ = 0;
}

void TerminalView::Draw(const std::vector<std::string>& live,
                        const std::optional<std::string>& plain) {
  std::lock_guard lock(mutex_);
  if (!options_.liveLine) {
    // Plain lines: a change of what the screen says, not every step of the bar.
    if (!plain || plain->empty() || *plain == lastPlain_) return;
    lastPlain_ = *plain;
    std::fprintf(stdout, "%s\n", plain->c_str());
    std::fflush(stdout);
    return;
  }
  if (live == shown_) return;
  ClearLocked();
  shown_ = live;
  DrawLocked();
}

}  // namespace zarnovel::host
