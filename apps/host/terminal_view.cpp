#include "terminal_view.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "core/boot/patch_screen.hpp"
#include "core/boot/patch_screen_view.hpp"
#include "platform/engine.hpp"
#include "platform/time.hpp"
#include "platform/ui.hpp"
#include "shell/text.hpp"

namespace zarnovel::host {
namespace ui = platform::ui;

namespace {

constexpr int kBarCells = 20;
constexpr const char* kClearLine = "\r\033[2K";

bool Shown(const ui::NodePtr& node) {
  return node && node->activeInHierarchy();
}

std::string TextOf(const ui::NodePtr& node) {
  return node && node->text ? node->text->text : std::string();
}

// An error text spans lines on the screen; the live line has only one.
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

std::size_t TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 100;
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
  std::lock_guard lock(mutex_);
  if (!shown_.empty()) {
    std::fputs(kClearLine, stdout);
    std::fflush(stdout);
  }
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
  if (!shown_.empty()) {
    std::fputs(kClearLine, stdout);
    std::fflush(stdout);
  }
  inner_(out);
  if (!shown_.empty()) {
    std::fputs(shown_.c_str(), stdout);
    std::fflush(stdout);
  }
}

void TerminalView::AddOverlay(Overlay overlay) {
  overlays_.push_back(std::move(overlay));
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
    l.message = OneLine(TextOf(e.errorText));
  else if (Shown(e.statusText) || !e.statusText)
    l.message = OneLine(TextOf(e.statusText));
  std::string keys;
  if (Shown(e.retryButton)) keys += "[r] tekrar dene  ";
  if (Shown(e.storeButton)) keys += "[s] mağaza  ";
  if (Shown(e.supportButton)) keys += "[h] destek  ";
  if (!keys.empty()) l.keys = keys.substr(0, keys.size() - 2);
  return l;
}

std::optional<std::string> TerminalView::LoadingLine() const {
  const auto l = ReadLoading();
  if (!l) return std::nullopt;
  const int cells = static_cast<int>(text::RoundHalfEven(static_cast<double>(l->fill) * kBarCells));
  std::string line = "[";
  for (int i = 0; i < kBarCells; ++i) line += i < cells ? "█" : "░";
  line += "] " + std::string(l->percent.size() < 4 ? 4 - l->percent.size() : 0, ' ') + l->percent;
  // The keys before the text: a long error is cut at the terminal's edge, the keys never.
  if (!l->keys.empty()) line += "  " + l->keys + " ";
  if (!l->message.empty()) line += "  " + l->message;
  return line;
}

bool TerminalView::LoadingKey(char key) {
  auto* view = dynamic_cast<core::PatchScreenView*>(core::PatchScreen::Current());
  if (!view) return false;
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

std::string TerminalView::Fit(const std::string& line, std::size_t columns) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (count == columns) return line.substr(0, pos);
    text::NextCodePoint(line, pos);
    ++count;
  }
  return line;
}

void TerminalView::AfterFrame() {
  if (input_) {
    const std::string keys = input_->Read();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const char k = keys[i];
      if (k == '\033') {
        // A lone Escape is the back button; an arrow or function key is a
        // sequence that starts with one, and is skipped whole.
        if (i + 1 < keys.size() && (keys[i + 1] == '[' || keys[i + 1] == 'O')) {
          i += 2;
          while (i < keys.size() && !(keys[i] >= '@' && keys[i] <= '~')) ++i;
        } else {
          engine_.system.PressKey(platform::Key::Escape);
        }
        continue;
      }
      bool taken = false;
      for (auto& o : overlays_)
        if (o.line && o.line() && o.key && o.key(k)) {
          taken = true;
          break;
        }
      if (taken) continue;
      if (LoadingKey(k)) {
        // A pressed button shows what follows, even when it reads as before (a
        // retry that ends on the same error): plain lines print changes only.
        std::lock_guard lock(mutex_);
        lastPlain_.clear();
        continue;
      }
      // What no screen of the host takes is the game's.
      engine_.system.TypeCharacter(k);
    }
  }

  std::optional<std::string> live;
  for (auto& o : overlays_)
    if (o.line)
      if ((live = o.line())) break;
  if (live) {
    Draw(live, live);
    return;
  }
  std::optional<std::string> plain;
  if (const auto l = ReadLoading()) {
    plain = l->message;
    if (!l->keys.empty()) *plain += "   " + l->keys;
  }
  Draw(LoadingLine(), plain);
}

void TerminalView::Draw(const std::optional<std::string>& live,
                        const std::optional<std::string>& plain) {
  std::lock_guard lock(mutex_);
  if (!options_.liveLine) {
    // Plain lines: a change of what the screen says, not every step of the bar.
    if (!plain || plain->empty() || *plain == lastPlain_) return;
    lastPlain_ = *plain;
    std::fprintf(stdout, "[Yükleme] %s\n", plain->c_str());
    std::fflush(stdout);
    return;
  }
  const std::string next = live ? Fit(*live, TerminalColumns() - 1) : std::string();
  if (next == shown_) return;
  std::fputs(kClearLine, stdout);
  std::fputs(next.c_str(), stdout);
  std::fflush(stdout);
  shown_ = next;
}

}  // namespace zarnovel::host
