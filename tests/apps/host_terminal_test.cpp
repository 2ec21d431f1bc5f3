// The host's terminal presentation, piece by piece: lines fitted to a width,
// the keys a terminal sends, the loading screen's live area, the hint when no
// package server answers, and the line for what the shell asked the system.
#include <gtest/gtest.h>

#include "core/boot/patch_screen.hpp"
#include "core/boot/patch_screen_view.hpp"
#include "kit/test_platform.hpp"
#include "server_hint.hpp"
#include "system_actions.hpp"
#include "terminal_text.hpp"
#include "terminal_view.hpp"

namespace zarnovel::host {
namespace {

TEST(TerminalText, WrapBreaksBetweenWordsAndKeepsWhatIsNotABreak) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", 10, {""}},
      {"kısa", 10, {"kısa"}},
      {"Oyun açılamadı · hot paket yok", 14, {"Oyun açılamadı", "· hot paket", "yok"}},
      // Its own breaks, an empty line among them; blanks inside a line stay.
      {"a\n\nCihaz kodu:  1234", 20, {"a", "", "Cihaz kodu:  1234"}},
      // The indent stays on the first piece only; the blank at the break goes.
      {"   active: yok · bilinmiyor", 16, {"   active: yok ·", "bilinmiyor"}},
      // Only a word longer than a whole line is cut inside.
      {"ab çokçokçokuzun", 5, {"ab", "çokço", "kçoku", "zun"}},
      {"trailing   ", 20, {"trailing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Wrap(c.text, c.columns), c.lines);
  }
  EXPECT_EQ(Fit("ğüşiöç", 3), "ğüş");
  EXPECT_EQ(Width("━━ ğ ━━"), 7u);
}

TEST(TerminalText, ReadKeysSplitsCharactersEscapeAndSequences) {
  EXPECT_EQ(ReadKeys("ab\033"), (std::vector<int>{'a', 'b', keys::Escape}));
  EXPECT_EQ(ReadKeys("\033[A\033[B\033[5~\033[6~"),
            (std::vector<int>{keys::Up, keys::Down, keys::PageUp, keys::PageDown}));
  // Keys nobody answers to are dropped whole, not typed as their letters.
  EXPECT_EQ(ReadKeys("\033[1;5Cx\033OP\033x"), (std::vector<int>{'x', keys::Escape, 'x'}));
}

TEST(ServerHint, OnlyANoAnswerGetsItAndOnlyALocalAddressTheCommand) {
  const std::string noAnswer =
      "[Paket] uzak paket yok (ağ yok — ConnectionError 0 Failed to connect) → embedded paketiyle "
      "devam.";
  struct Case {
    std::string line, base;
    std::optional<std::string> hint;  // its start
    bool command;
  };
  const std::vector<Case> cases = {
      {noAnswer, "http://127.0.0.1:8787/paket",
       "[host] no package server answered at http://127.0.0.1:8787/paket; the embedded build runs.",
       true},
      {noAnswer, "http://localhost/paket", "[host] no package server answered at", true},
      {noAnswer, "https://cdn.zarnovel.example/paket",
       "[host] no package server answered at https://cdn.zarnovel.example/paket", false},
      // The server answered, with nothing to offer: no hint.
      {"[Paket] uzak paket yok (ProtocolError 404 HTTP/1.1 404) → embedded paketiyle devam.",
       "http://127.0.0.1:8787/paket", std::nullopt, false},
      {"[Telemetri] 2 olay → http://127.0.0.1:8787/api/paket/olay: ConnectionError 0",
       "http://127.0.0.1:8787/paket", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " / " + c.base);
    const auto hint = ServerHint(c.line, c.base);
    ASSERT_EQ(hint.has_value(), c.hint.has_value()) << hint.value_or("");
    if (!hint) continue;
    EXPECT_TRUE(hint->starts_with(*c.hint)) << *hint;
    EXPECT_EQ(hint->find("zarnovel-pack serve TREE --port ") != std::string::npos, c.command)
        << *hint;
  }
  EXPECT_NE(ServerHint(noAnswer, "http://localhost/paket")->find("--port 80 --api"),
            std::string::npos);
}

TEST(SystemActions, OpenedAddressesAndOtherRequestsBecomeOneLineEach) {
  testkit::TestPlatform tp;
  std::vector<std::string> lines;
  {
    SystemActions actions(tp.engine(), [&](const std::string& l) { lines.push_back(l); });
    tp.engine().system.OpenUrl("https://play.google.com/store/apps/details?id=x");
    actions.Show("share", "satır bir\nsatır iki");
  }
  // Gone: the hook is the engine's again.
  tp.engine().system.OpenUrl("https://example.org/");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[system] open https://play.google.com/store/apps/details?id=x",
                       "[system] share satır bir ⏎ satır iki"}));
}

class LoadingLinesTest : public ::testing::Test {
 protected:
  LoadingLinesTest() {
    auto& object = tp.engine().world.CreateObject("PatchScreen");
    object.AddComponent<core::PatchScreenView>(
        core::PatchScreenView::BuildCanvas(tp.engine().ui()));
    tp.RunFrames(1);
  }
  testkit::TestPlatform tp;
  TerminalView view{tp.engine(), {.liveLine = false, .readKeys = false, .stampOrigin = {}}};
};

TEST_F(LoadingLinesTest, OneFigureOnTheLineAndTheErrorsReasonNeverCut) {
  core::PatchScreen::Step(0.4f, "Güncelleme aranıyor…");
  EXPECT_EQ(view.LoadingLines(160),
            (std::vector<std::string>{"[████████░░░░░░░░░░░░]  40%   Güncelleme aranıyor…"}));
  // The download's own percentage counts that stage, the bar the whole boot:
  // the line shows the status's figure only.
  core::PatchScreen::Step(0.4f, "Güncelleme indiriliyor %37");
  EXPECT_EQ(view.LoadingLines(160),
            (std::vector<std::string>{"[████████░░░░░░░░░░░░]   Güncelleme indiriliyor %37"}));

  core::PatchScreen::ShowError(
      "Oyun açılamadı\nhot paket yok (hot/list.txt okunamadı)", [] {}, [] {});
  const auto wide = view.LoadingLines(160);
  ASSERT_EQ(wide->size(), 1u);
  EXPECT_TRUE(wide->at(0).ends_with(
      "[r] tekrar dene  [s] mağaza   Oyun açılamadı · hot paket yok (hot/list.txt okunamadı)"))
      << wide->at(0);
  for (std::size_t columns : {80u, 60u, 40u}) {
    SCOPED_TRACE(columns);
    const auto lines = *view.LoadingLines(columns);
    std::string all;
    for (const auto& l : lines) {
      EXPECT_LT(Width(l), columns) << l;
      all += l + "\n";
    }
    EXPECT_NE(all.find("hot paket yok (hot/list.txt okunamadı)"), std::string::npos) << all;
    EXPECT_NE(all.find("[r] tekrar dene  [s] mağaza"), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace zarnovel::host
