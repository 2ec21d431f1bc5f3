// The host on real terminals of 60, 80 and 160 columns (tmux panes): what a
// player sees, read back from the screen, and the keys typed into it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "host_fixture.hpp"
#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "platform/file_util.hpp"
#include "terminal_text.hpp"

namespace zarnovel::host::testing {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool HasLineWith(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// A tmux server of its own (its own socket, no user configuration) whose
// panes stay after their program ends.
class Tmux {
 public:
  Tmux() {
    static std::atomic<int> count{0};
    socket_ = "zv-test-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
    testkit::WriteFile(conf_ / "tmux.conf", "set -g remain-on-exit on\nset -g history-limit 0\n");
  }
  ~Tmux() { Run("kill-server 2>/dev/null"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // `command` under `env`; its stderr to `errors` when one is given.
  void Start(const std::string& name, int columns, int rows, const std::string& env,
             const std::vector<std::string>& command, const std::string& errors = "") {
    std::string line = "env " + env;
    for (const auto& a : command) line += " " + Quote(a);
    if (!errors.empty()) line += " 2>" + Quote(errors);
    line += "; echo $? >" + Quote((conf_ / (name + ".status")).string());
    Run("new-session -d -s " + name + " -x " + std::to_string(columns) + " -y " +
        std::to_string(rows) + " " + Quote(line));
  }
  // The pane as shown; `joined` puts a line the terminal wrapped back in one.
  std::string Capture(const std::string& name, bool escapes = false, bool joined = false) {
    return Run("capture-pane -p " + std::string(escapes ? "-e " : "") +
               std::string(joined ? "-J " : "") + "-t " + name);
  }
  void Keys(const std::string& name, const std::string& keys) {
    Run("send-keys -t " + name + " " + keys);
  }
  // The exit status once the pane's program ended (written by the pane's
  // shell: tmux itself learns it only some time after the pane closed).
  std::optional<int> ExitStatus(const std::string& name) {
    const auto text = platform::ReadFile(conf_ / (name + ".status"));
    if (!text || text->empty() || text->back() != '\n') return std::nullopt;
    return std::stoi(*text);
  }
  // Waits until the pane shows what `shows` wants; the last capture either way.
  std::string WaitFor(const std::string& name,
                      const std::function<bool(const std::vector<std::string>&)>& shows) {
    std::string last;
    testkit::WaitUntil(
        [&] {
          last = Capture(name);
          return shows(Lines(last));
        },
        20s * kSlowdown);
    return last;
  }

 private:
  std::string Run(const std::string& args) {
    const std::string command =
        "tmux -L " + socket_ + " -f " + Quote((conf_ / "tmux.conf").string()) + " " + args;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
  }

  std::string socket_;
  testkit::TempDir conf_{"zv-tmux"};
};

// The status line while the sample game runs its embedded build.
constexpr const char* kRunning =
    "▶ game running · package embedded   [h] support  [?] keys  [q] quit";

// The host over `app` in the pane `name`; its console lines to `console` when given.
void StartHost(Tmux& tmux, const std::string& name, const HostApp& app, int columns, int rows,
               const std::string& console = "") {
  tmux.Start(name, columns, rows, "-u NO_COLOR",
             HostApp::Command({"--app", app.app().string(), "--data", app.data().string()}),
             console);
}

constexpr const char* kReason = "hot paket yok (hot/list.txt okunamadı)";

// The live area: the last lines of the pane, from the bar on.
std::vector<std::string> LiveArea(const std::vector<std::string>& lines) {
  for (std::size_t i = lines.size(); i-- > 0;)
    if (lines[i].starts_with("[█") || lines[i].starts_with("[░"))
      return {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()};
  return {};
}

TEST(HostOnATerminal, TheErrorItsKeysAndTheSupportPageFitEveryWidth) {
  struct Pane {
    int columns;
    bool noColour;
    std::unique_ptr<HostApp> app = std::make_unique<HostApp>();
    std::string name() const { return "w" + std::to_string(columns); }
  };
  std::vector<Pane> panes;
  panes.push_back({60, false});
  panes.push_back({80, false});
  panes.push_back({160, true});
  Tmux tmux;
  for (auto& p : panes) {
    p.app->BreakEmbeddedBuild();
    tmux.Start(
        p.name(), p.columns, 24, p.noColour ? "NO_COLOR=1" : "-u NO_COLOR",
        HostApp::Command({"--app", p.app->app().string(), "--data", p.app->data().string()}));
  }
  for (auto& p : panes) {
    SCOPED_TRACE(p.name());
    const auto& n = p.name();
    // The error with its reason whole, and every key of its legend.
    std::string screen = tmux.WaitFor(n, [](const auto& lines) {
      return HasLineWith(LiveArea(lines), kReason) && HasLineWith(LiveArea(lines), "[h] destek");
    });
    const auto live = LiveArea(Lines(screen));
    ASSERT_TRUE(HasLineWith(live, kReason)) << screen;
    EXPECT_TRUE(HasLineWith(live, "Oyun açılamadı")) << screen;
    EXPECT_TRUE(HasLineWith(live, "[r] tekrar dene  [s] mağaza  [h] destek")) << screen;
    std::size_t figures = 0;
    for (const auto& l : live)
      figures += static_cast<std::size_t>(std::count(l.begin(), l.end(), '%'));
    EXPECT_EQ(figures, 1u) << screen;
    // Errors are red on a terminal, unless NO_COLOR says no.
    const std::string coloured = tmux.Capture(n, true);
    EXPECT_EQ(coloured.find("\033[31m") != std::string::npos, !p.noColour) << coloured;

    // The support page: the title at the top, every label whole, the prompt last.
    tmux.Keys(n, "h");
    screen = tmux.WaitFor(n, [](const auto& lines) {
      return !lines.empty() && lines.front() == "━━ Destek ve tanı ━━" &&
             lines.back() == "[1-6] düğme";
    });
    const auto page = Lines(screen);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.front(), "━━ Destek ve tanı ━━") << screen;
    EXPECT_EQ(page.back(), "[1-6] düğme") << screen;
    for (const char* label :
         {"[1] Tanıyı kopyala", "[2] Destek kaydı gönder", "[3] İndirilen paketleri temizle",
          "[4] Uygulama sürümüyle aç", "[5] Sistem kurtarma (kod)", "[6] Kapat"})
      EXPECT_TRUE(HasLineWith(page, label)) << label << "\n" << screen;
    EXPECT_TRUE(HasLineWith(page, "son hata: ")) << screen;

    // Escape is the back button: the page goes, the loading screen is back.
    tmux.Keys(n, "Escape");
    screen = tmux.WaitFor(n, [](const auto& lines) {
      return !HasLineWith(lines, "━━") && HasLineWith(LiveArea(lines), kReason);
    });
    EXPECT_FALSE(HasLineWith(Lines(screen), "━━")) << screen;

    // The store button asks the system to open the store's page: a line says so.
    tmux.Keys(n, "s");
    screen = tmux.WaitFor(
        n, [](const auto& lines) { return HasLineWith(lines, "[system] open https://"); });
    EXPECT_TRUE(HasLineWith(Lines(screen), "[system] open https://play.google.com/store/apps/"))
        << screen;

    tmux.Keys(n, "q");
    ASSERT_TRUE(testkit::WaitUntil([&] { return tmux.ExitStatus(n).has_value(); }, 20s * kSlowdown))
        << tmux.Capture(n);
    EXPECT_EQ(tmux.ExitStatus(n), 0);
  }
}

TEST(HostOnATerminal, WhileTheGameRunsAStatusLineAndTheSupportScreenByKey) {
  HostApp app;
  Tmux tmux;
  // The console lines go to a file: a pane that has ended keeps too little of them.
  const auto console = app.data() / "console.txt";
  StartHost(tmux, "run", app, 80, 24, console.string());
  const std::string status = kRunning;
  std::string screen =
      tmux.WaitFor("run", [&](const auto& l) { return !l.empty() && l.back() == status; });
  ASSERT_EQ(Lines(screen).back(), status) << screen;

  // k shows and hides the phone's keyboard; the game follows the height the shell measures.
  const auto consoleHas = [&](const std::string& line) {
    return testkit::WaitUntil(
        [&] { return platform::ReadFile(console).value_or("").find(line) != std::string::npos; },
        20s * kSlowdown);
  };
  tmux.Keys("run", "k");
  EXPECT_TRUE(consoleHas("[Masa] sohbet klavyesi: 288 px"));
  tmux.Keys("run", "k");
  EXPECT_TRUE(consoleHas("[Masa] sohbet klavyesi: kapalı"));

  // ? lists the host's keys and the game's own, from the lines it named them in.
  tmux.Keys("run", "?");
  std::string listed;
  auto after = [&](const std::string& line) {
    const auto help = listed.find("[host] Keys while it runs:");
    return help != std::string::npos && listed.find(line, help) != std::string::npos;
  };
  EXPECT_TRUE(testkit::WaitUntil(
      [&] {
        listed = platform::ReadFile(console).value_or("");
        return after("[Masa] t: masaya katıl") && after("profil fotoğrafı için [p]");
      },
      20s * kSlowdown))
      << listed;

  tmux.Keys("run", "h");
  screen = tmux.WaitFor(
      "run", [](const auto& l) { return !l.empty() && l.front() == "━━ Destek ve tanı ━━"; });
  EXPECT_EQ(Lines(screen).front(), "━━ Destek ve tanı ━━") << screen;
  EXPECT_TRUE(HasLineWith(Lines(screen), "çalışan paket: embedded")) << screen;

  tmux.Keys("run", "Escape");
  screen = tmux.WaitFor("run", [&](const auto& l) { return !l.empty() && l.back() == status; });
  EXPECT_FALSE(HasLineWith(Lines(screen), "━━")) << screen;

  tmux.Keys("run", "q");
  ASSERT_TRUE(
      testkit::WaitUntil([&] { return tmux.ExitStatus("run").has_value(); }, 20s * kSlowdown));
  EXPECT_EQ(tmux.ExitStatus("run"), 0);
  // Quit in order: the game was told.
  EXPECT_NE(platform::ReadFile(console).value_or("").find("[Zarnovel.Game] durdu"),
            std::string::npos);
}

// The game's photo key opens the system picker: its prompt shows at once, and
// Escape cancels it as an empty line does.
TEST(HostOnATerminal, ThePhotoPickerPromptsAtOnceAndEscapeCancels) {
  HostApp app;
  Tmux tmux;
  const auto console = app.data() / "console.txt";
  StartHost(tmux, "run", app, 80, 24, console.string());
  const std::string status = kRunning;
  auto running = [&](const auto& l) { return !l.empty() && l.back() == status; };
  ASSERT_TRUE(running(Lines(tmux.WaitFor("run", running))));
  const std::string prompt = "Fotoğraf dosyası (boş: vazgeç)>";
  for (const char* close : {"Escape", "Enter"}) {
    SCOPED_TRACE(close);
    tmux.Keys("run", "p");
    auto prompting = [&](const auto& l) { return !l.empty() && l.back().starts_with(prompt); };
    std::string screen = tmux.WaitFor("run", prompting);
    EXPECT_TRUE(prompting(Lines(screen))) << screen;
    tmux.Keys("run", close);
    screen = tmux.WaitFor("run", running);
    EXPECT_TRUE(running(Lines(screen))) << screen;
  }
  tmux.Keys("run", "q");
  ASSERT_TRUE(
      testkit::WaitUntil([&] { return tmux.ExitStatus("run").has_value(); }, 20s * kSlowdown));
  EXPECT_EQ(tmux.ExitStatus("run"), 0);
}

// ./zv demo on an 80-column terminal: its summary fits, carries nothing of the
// live screen, and the host was given the installed sign-in emulator; Ctrl-C
// during the first act ends the demo there.
TEST(HostOnATerminal, TheDemoFitsItsTerminalAndCtrlCEndsIt) {
  if (kSlowdown > 1) GTEST_SKIP() << "the demo runs the plain build's programs";
  const std::string build = fs::path(ZARNOVEL_BIN_DIR).parent_path().string();
  // The demo from a checkout of its own whose installed emulator is a stand-in
  // that ends at once: the host is seen to start it, and no emulator of this
  // test takes the sign-in port the other tests' hosts look at.
  testkit::TempDir root{"zv-demo-root"};
  fs::create_directories(root / "tools");
  fs::copy_file(fs::path(ZARNOVEL_SOURCE_DIR) / "tools/demo.sh", root / "tools/demo.sh");
  fs::create_directory_symlink(fs::path(ZARNOVEL_SOURCE_DIR) / "keys", root / "keys");
  const fs::path emulator = root / ".tools/firebase/node_modules/.bin/firebase";
  testkit::WriteFile(emulator, "#!/bin/sh\nexit 0\n");
  fs::permissions(emulator, fs::perms::owner_all);
  const std::vector<std::string> demo = {(root / "tools/demo.sh").string(), "--media", "1",
                                         "--rate", "100m"};
  Tmux tmux;
  tmux.Start("whole", 80, 60, "-u NO_COLOR ZV_BUILD_DIR=" + Quote(build), demo);
  ASSERT_TRUE(testkit::WaitUntil([&] { return tmux.ExitStatus("whole").has_value(); }, 240s))
      << tmux.Capture("whole");
  const auto lines = Lines(tmux.Capture("whole", false, true));
  EXPECT_EQ(tmux.ExitStatus("whole"), 0) << tmux.Capture("whole");
  const auto summary = std::find(lines.begin(), lines.end(), "demo: summary");
  ASSERT_NE(summary, lines.end()) << tmux.Capture("whole");
  for (auto l = summary; l != lines.end(); ++l) {
    EXPECT_LE(Width(*l), 80u) << *l;
    EXPECT_EQ(l->find("█"), std::string::npos) << *l;
    EXPECT_FALSE(l->starts_with(std::string(20, ' '))) << *l;
  }
  EXPECT_TRUE(HasLineWith({summary, lines.end()}, "rolled back to the embedded build: true"));

  tmux.Start("stopped", 80, 24, "-u NO_COLOR ZV_BUILD_DIR=" + Quote(build), demo);
  const std::string screen =
      tmux.WaitFor("stopped", [](const auto& l) { return HasLineWith(l, "[Acilis] kabuk p1"); });
  ASSERT_TRUE(HasLineWith(Lines(screen), "[Acilis] kabuk p1")) << screen;
  // Started, or found running at the address (a host elsewhere on this machine may have one).
  EXPECT_TRUE(HasLineWith(Lines(screen), "[Host] sign-in: starting the emulator at") ||
              HasLineWith(Lines(screen), "[Host] sign-in: the emulator at"))
      << screen;
  tmux.Keys("stopped", "C-c");
  ASSERT_TRUE(testkit::WaitUntil([&] { return tmux.ExitStatus("stopped").has_value(); }, 60s))
      << tmux.Capture("stopped");
  EXPECT_EQ(tmux.ExitStatus("stopped"), 130);
  const auto after = Lines(tmux.Capture("stopped"));
  EXPECT_TRUE(HasLineWith(after, "demo: stopped")) << tmux.Capture("stopped");
  EXPECT_FALSE(HasLineWith(after, "demo: act 2")) << tmux.Capture("stopped");
}

// The largest camera frame count of the player's own in the "[Masa] görüntü" lines shown.
int OwnFrames(const std::vector<std::string>& lines) {
  int most = -1;
  for (const auto& l : lines) {
    const auto at = l.find("sen 640x480 kare ");
    if (l.starts_with("[Masa] görüntü") && at != std::string::npos)
      most = std::max(most, std::atoi(l.c_str() + at + 17));
  }
  return most;
}

// At a table on a small terminal the game prints every second; the support
// screen stays drawn meanwhile and the game's lines wait, to come out when it
// closes over what the terminal showed before it opened.
TEST(HostOnATerminal, TheSupportScreenStaysWhileTheGamePrints) {
  HostApp app;
  Tmux tmux;
  StartHost(tmux, "run", app, 80, 12);
  const std::string status = kRunning;
  auto running = [&](const auto& l) { return !l.empty() && l.back() == status; };
  ASSERT_TRUE(running(Lines(tmux.WaitFor("run", running))));
  tmux.Keys("run", "t");
  std::string screen = tmux.WaitFor("run", [](const auto& l) { return OwnFrames(l) >= 0; });
  ASSERT_GE(OwnFrames(Lines(screen)), 0) << screen;

  // Open until the game has printed while it was open: the frame count shown
  // after closing is above every one shown before.
  bool printedWhileOpen = false;
  for (int attempt = 0; attempt < 50 && !printedWhileOpen; ++attempt) {
    const int before = OwnFrames(Lines(tmux.Capture("run")));
    tmux.Keys("run", "h");
    auto page = [](const auto& l) { return !l.empty() && l.front() == "━━ Destek ve tanı ━━"; };
    screen = tmux.WaitFor("run", page);
    ASSERT_TRUE(page(Lines(screen))) << screen;
    // A button that asks the network: its answer shows on the page some time later.
    tmux.Keys("run", "2");
    screen = tmux.WaitFor("run", [](const auto& l) { return HasLineWith(l, "» İnternet"); });
    EXPECT_TRUE(page(Lines(screen))) << screen;
    EXPECT_FALSE(HasLineWith(Lines(screen), "[Masa]")) << screen;
    EXPECT_EQ(Lines(screen).back(), "[1-6] düğme") << screen;

    tmux.Keys("run", "Escape");
    screen = tmux.WaitFor("run", running);
    ASSERT_TRUE(running(Lines(screen))) << screen;
    EXPECT_FALSE(HasLineWith(Lines(screen), "━━")) << screen;
    printedWhileOpen = OwnFrames(Lines(screen)) > before;
  }
  EXPECT_TRUE(printedWhileOpen) << screen;

  // Quitting from the support screen gives the terminal back with the lines it held.
  tmux.Keys("run", "h");
  screen = tmux.WaitFor(
      "run", [](const auto& l) { return !l.empty() && l.front() == "━━ Destek ve tanı ━━"; });
  tmux.Keys("run", "q");
  ASSERT_TRUE(
      testkit::WaitUntil([&] { return tmux.ExitStatus("run").has_value(); }, 20s * kSlowdown));
  EXPECT_EQ(tmux.ExitStatus("run"), 0);
  screen = tmux.Capture("run");
  EXPECT_FALSE(HasLineWith(Lines(screen), "━━")) << screen;
  EXPECT_TRUE(HasLineWith(Lines(screen), "[Zarnovel.Game] durdu")) << screen;
}

}  // namespace
}  // namespace zarnovel::host::testing
