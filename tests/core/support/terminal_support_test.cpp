#include "terminal_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/package/kurtarma_istek.hpp"
#include "core/support/destek_ekrani.hpp"
#include "destek_ortam.hpp"

namespace zarnovel::core::test {
namespace {

class TerminalSupportTest : public DestekOrtami {
 protected:
  TerminalSupportTest()
      : terminal(platform.engine(), {.fullScreen = true,
                                     .write = [this](const std::string& s) { yazilan += s; },
                                     .size = [this] { return boyut; }}) {}

  // What the terminal shows after a frame.
  std::string Ekran() {
    yazilan.clear();
    terminal.Line();
    return yazilan;
  }
  void Bas(std::string_view tuslar) {
    for (char t : tuslar) EXPECT_TRUE(terminal.Key(t)) << t;
  }

  std::string yazilan;
  host::TerminalSize boyut;  // the terminal's; a roomy one unless a test says otherwise
  host::TerminalSupport terminal;
};

TEST_F(TerminalSupportTest, ClosedItDrawsNothingAndTakesNoKeys) {
  EXPECT_EQ(terminal.Line(), std::nullopt);
  EXPECT_EQ(yazilan, "");
  EXPECT_FALSE(terminal.Key('1'));
}

TEST_F(TerminalSupportTest, MainMenuAsTextWithNumberedButtons) {
  DestekEkrani::Ac();
  const std::string ekran = Ekran();
  // The page goes on the terminal's alternate screen, which keeps what was there.
  EXPECT_TRUE(ekran.starts_with("\033[?1049h\033[H\033[2J━━ Destek ve tanı ━━\nZarnovel tanı\n"))
      << ekran;
  EXPECT_NE(ekran.find("\n[1] Tanıyı kopyala   [2] Destek kaydı gönder   [3] İndirilen paketleri "
                       "temizle\n[4] Uygulama sürümüyle aç   [5] Sistem kurtarma (kod)   [6] "
                       "Kapat\n"),
            std::string::npos)
      << ekran;
  EXPECT_EQ(terminal.PromptLine(), "[1-6] düğme");
  EXPECT_TRUE(ekran.ends_with("[1-6] düğme"));
  // Nothing changed: nothing is drawn again.
  EXPECT_EQ(Ekran(), "");

  Bas("1");
  EXPECT_NE(Ekran().find("» Tanı panoya kopyalandı.\n"), std::string::npos);
  Bas("x7");  // keys without a button are taken and ignored
  EXPECT_TRUE(DestekEkrani::Acik());
  Bas("6");
  EXPECT_FALSE(DestekEkrani::Acik());
  EXPECT_EQ(Ekran(), "\033[?1049l");
  EXPECT_EQ(terminal.Line(), std::nullopt);
}

TEST_F(TerminalSupportTest, TheCodeIsTypedAtAPrompt) {
  server.Answer("/api/destek/kod/dogrula", {.body = R"({"hata":0,"gecerlilikSaniye":120})"});
  DestekEkrani::Ac();
  Bas("5");
  const std::string ekran = Ekran();
  EXPECT_NE(ekran.find("━━ Sistem kurtarma ━━\n"), std::string::npos);
  EXPECT_NE(ekran.find("[1] Doğrula   [2] Geri\n[k] Yanıt kodu: …\n"), std::string::npos) << ekran;
  EXPECT_EQ(terminal.PromptLine(), "[1-2] düğme  [k] yanıt kodunu yaz");

  // Digits are part of the code while typing; refused characters are dropped.
  Bas("kA1-b2ş");
  EXPECT_TRUE(terminal.typing());
  EXPECT_EQ(terminal.PromptLine(), "Yanıt kodu> A1b2   [Enter] tamam  [Backspace] sil");
  Bas("\x7f"
      "\x7f"
      "9\r");
  EXPECT_FALSE(terminal.typing());
  EXPECT_NE(Ekran().find("[k] Yanıt kodu: A19\n"), std::string::npos);
  Bas("1");
  ASSERT_TRUE(platform.RunUntilRealtime([&] {
    return Ekran().find("━━ Sistem kurtarma menüsü ━━\nMenü 120 saniye açık.") != std::string::npos;
  }));
  EXPECT_EQ(nlohmann::json::parse(server.requests().at(0).body)["kod"], "A19");
}

TEST_F(TerminalSupportTest, ARepairConfirmedFromTheKeyboard) {
  DestekEkrani::KurtarmaMenusuAc(60);
  Bas("2");  // Aktif paketi sil
  EXPECT_NE(Ekran().find("[1] Onaylıyorum   [2] Vazgeç\n"), std::string::npos);
  Bas("1");
  const std::string ekran = Ekran();
  EXPECT_NE(ekran.find("━━ Kaydedildi ━━\n"), std::string::npos);
  EXPECT_EQ(ekran.find("[1]"), std::string::npos);
  EXPECT_EQ(terminal.PromptLine(), "");
  EXPECT_EQ(KurtarmaIstek::Bekleyen(), "aktif_paket_sil");
}

// A small terminal: every line fits its width, the title stays on top and the
// buttons and the prompt at the bottom; the text shows a window that the
// arrow keys move.
TEST_F(TerminalSupportTest, ASmallTerminalShowsAWindowOfTheTextAndWholeLabels) {
  boyut = {.columns = 40, .rows = 16};
  DestekEkrani::Ac();
  terminal.Line();
  std::vector<std::string> satirlar;
  const auto sayfa = *terminal.Page();
  for (std::size_t start = 0, end; start < sayfa.size(); start = end + 1) {
    end = sayfa.find('\n', start);
    satirlar.push_back(sayfa.substr(start, end - start));
  }
  ASSERT_EQ(satirlar.size() + 1, boyut.rows) << sayfa;  // the prompt takes the last row
  EXPECT_EQ(satirlar.front(), "━━ Destek ve tanı ━━");
  for (const auto& s : satirlar) EXPECT_LT(host::Width(s), boyut.columns) << s;
  for (const char* etiket :
       {"[1] Tanıyı kopyala", "[2] Destek kaydı gönder", "[3] İndirilen paketleri temizle",
        "[4] Uygulama sürümüyle aç", "[5] Sistem kurtarma (kod)", "[6] Kapat"})
    EXPECT_NE(
        std::find_if(satirlar.begin(), satirlar.end(),
                     [&](const std::string& s) { return s.find(etiket) != std::string::npos; }),
        satirlar.end())
        << etiket << "\n"
        << sayfa;
  EXPECT_NE(sayfa.find("\nZarnovel tanı\n"), std::string::npos);
  EXPECT_NE(sayfa.find("[↑/↓ PgUp/PgDn] lines 1-"), std::string::npos) << sayfa;

  // Down moves the window by a line, Page Up back to the top; Up at the top stays.
  EXPECT_TRUE(terminal.Key(host::keys::Down));
  EXPECT_EQ(terminal.Page()->find("\nZarnovel tanı\n"), std::string::npos);
  EXPECT_NE(terminal.Page()->find("[↑/↓ PgUp/PgDn] lines 2-"), std::string::npos);
  EXPECT_TRUE(terminal.Key(host::keys::PageUp));
  EXPECT_TRUE(terminal.Key(host::keys::Up));
  EXPECT_NE(terminal.Page()->find("[↑/↓ PgUp/PgDn] lines 1-"), std::string::npos);
}

// Escape is the back button: a step back where the view has one, else closed,
// and every time the key goes on (not taken), so the game's back button is
// raised under the screen too; "q" is the host's, outside the code prompt.
TEST_F(TerminalSupportTest, EscapeGoesBackIsPassedOnAndQIsLeftToTheHost) {
  DestekEkrani::Ac();
  Bas("5");
  EXPECT_NE(Ekran().find("━━ Sistem kurtarma ━━"), std::string::npos);
  Bas("k");
  EXPECT_TRUE(terminal.Key('q'));                  // a letter of the code while typing
  EXPECT_FALSE(terminal.Key(host::keys::Escape));  // ends the typing, nothing more
  EXPECT_FALSE(terminal.typing());
  EXPECT_NE(Ekran().find("[k] Yanıt kodu: q\n"), std::string::npos);
  EXPECT_FALSE(terminal.Key('q'));
  EXPECT_FALSE(terminal.Key(host::keys::Escape));  // "Geri"
  EXPECT_NE(Ekran().find("━━ Destek ve tanı ━━"), std::string::npos);
  EXPECT_FALSE(terminal.Key(host::keys::Escape));  // "Kapat"
  EXPECT_FALSE(DestekEkrani::Acik());
}

}  // namespace
}  // namespace zarnovel::core::test
