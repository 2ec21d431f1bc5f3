#include "terminal_support.hpp"

#include <gtest/gtest.h>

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
                                     .size = {}}) {}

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
  EXPECT_TRUE(ekran.starts_with("\033[H\033[2J━━ Destek ve tanı ━━\nZarnovel tanı\n")) << ekran;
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
  EXPECT_EQ(Ekran(), "\033[H\033[2J");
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

}  // namespace
}  // namespace zarnovel::core::test
