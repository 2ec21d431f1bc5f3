/*
 * Plays the user of the support screen through the engine's UI tree: nodes are found by name,
 * buttons pressed by label and the texts read back. Control runs from the main menu to the code
 * screen, the recovery menu, a confirmation and finally a stored request that waits for the next
 * start. A local server answers the code and ticket calls, and an answer gate holds a reply back
 * so that the state in between can be checked. Frames or Advance move the engine's time, while
 * network answers are awaited in real time. The shell log, telemetry queue and preferences are
 * read beside the screen.
 */
#include "core/support/destek_ekrani.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "core/boot/patch_screen.hpp"
#include "core/package/kurtarma_istek.hpp"
#include "core/package/paket_telemetri.hpp"
#include "core/support/shell_tani.hpp"
#include "core/support/shell_yeniden_baslat.hpp"
#include "destek_ortam.hpp"
#include "platform/ui.hpp"
#include "shell/shell.hpp"

namespace zarnovel::core::test {
namespace {
namespace fs = std::filesystem;
namespace ui = platform::ui;

// A ticket whose request runs into the time limit ends with this text as well, not just a missing
// network.
constexpr const char* kBaglantiYok = "İnternet bağlantısı yok. Bu işlem için bağlantı gerekiyor.";
// The hint tells how the recovery menu was opened: this one follows an accepted code, the next one
// a remote opening.
constexpr const char* kMenuBilgi = "Her işlem ayrı onay ister ve uygulamayı yeniden başlatır.";
constexpr const char* kUzaktanBilgi =
    "Menü destek ekibi tarafından uzaktan açıldı. Her işlem ayrı onay ister ve uygulamayı "
    "yeniden başlatır.";
// The labels are also the node names, so the same strings serve to press a button, to find it and
// to check the order in the grid.
const std::vector<std::string> kAnaMenu = {
    "Tanıyı kopyala",        "Destek kaydı gönder",   "İndirilen paketleri temizle",
    "Uygulama sürümüyle aç", "Sistem kurtarma (kod)", "Kapat"};
const std::vector<std::string> kKurtarmaMenusu = {
    "İçerik önbelleğini temizle", "Aktif paketi sil", "Tüm paketleri temizle",
    "Uygulama sürümüne dön",      "Logları temizle",  "Kapat"};

// The inherited constructors let a derived fixture pass its own platform options, as the one with
// a file preference store does further down.
class DestekEkraniTest : public DestekOrtami {
 protected:
  using DestekOrtami::DestekOrtami;

  ui::Screen& Ui() { return platform.engine().ui(); }
  // Hidden nodes count as missing, so a null result means that the node is not on show.
  ui::NodePtr Bul(std::string_view ad) { return Ui().Find(ad, ui::Match::ActiveOnly); }
  // A missing node gives a marker text with its name, so a failed comparison says what was absent
  // instead of crashing on a null pointer.
  std::string Yazi(std::string_view ad) {
    auto n = Bul(ad);
    return n && n->text ? n->text->text : "<" + std::string(ad) + " yok>";
  }
  std::string Baslik() { return Yazi("Baslik"); }
  std::string Icerik() { return Yazi("Icerik"); }
  std::string Bilgi() { return Yazi("Bilgi"); }
  // Lists the children of the grid in order, which includes the input field on the code screen.
  // Without a grid the list is empty.
  std::vector<std::string> Dugmeler() {
    std::vector<std::string> out;
    if (auto alan = Bul("Dugmeler"))
      for (const auto& c : alan->children()) out.push_back(c->name);
    return out;
  }
  // A failed ASSERT leaves only this helper; the calling test records the failure and goes on.
  void Tikla(std::string_view etiket) { ASSERT_TRUE(Ui().Click(etiket)) << etiket; }
  // Cuts the code out of the shown text: the label with its two blanks is 13 characters long and
  // the code has four digits. Away from the code screen the result is empty.
  std::string CihazKodu() {
    const std::string metin = Icerik();
    const auto at = metin.find("Cihaz kodu:  ");
    return at == std::string::npos ? "" : metin.substr(at + 13, 4);
  }
  bool Bekle(const std::function<bool()>& kosul, double saniye = 60) {
    return platform.RunUntilRealtime(kosul, saniye);
  }
  // Opens the code screen, types `kod` and presses "Doğrula".
  void KodGir(const std::string& kod) {
    // Needs the main menu on show. It returns with the request just started, so a held answer
    // leaves the interim message readable.
    Tikla("Sistem kurtarma (kod)");
    auto giris = Bul("KodGiris");
    ASSERT_TRUE(giris);
    Ui().Type(*giris, kod);
    Tikla("Doğrula");
  }
  void Kapat() {
    // Closes from whatever view is up, including the final one that has no buttons. The frame
    // afterwards lets the world remove the object.
    if (auto* e = DestekEkrani::Open()) e->Kapat();
    platform.RunFrames(1);
  }
};

// ---- layout -------------------------------------------------------------------

TEST_F(DestekEkraniTest, ScreenIsBuiltAsLaidOut) {
  DestekEkrani::Ac();
  auto kok = Bul("DestekEkrani");
  ASSERT_TRUE(kok && kok->canvas);
  EXPECT_EQ(kok->canvas->sortOrder, 5000);
  EXPECT_EQ(kok->canvas->referenceResolution, (ui::Vec2{1920, 940}));
  EXPECT_TRUE(Ui().Find("DestekEventSystem")->eventSystem.has_value());

  // One row for each laid-out node; the font size decides whether the colour is compared with the
  // text or with the image.
  struct Ogesi {
    const char* ad;
    ui::Rect rect;
    ui::Color renk;  // image colour, or text colour for a text
    int punto;       // 0: not a text
  };
  const Ogesi ogeler[] = {
      {"Perde", ui::Rect::Fill(), DestekEkrani::Perde, 0},
      {"Kart", ui::Rect::Centered(1320, 840), DestekEkrani::Kart, 0},
      {"Baslik", ui::Rect::TopLeft(32, 24, 1256, 48), DestekEkrani::Altin, 46},
      {"TaniAlani", ui::Rect::TopLeft(32, 84, 1256, 400), {0, 0, 0, 0.22f}, 0},
      {"Bilgi", ui::Rect::TopLeft(32, 496, 1256, 90), DestekEkrani::Altin, 32},
  };
  for (const auto& o : ogeler) {
    SCOPED_TRACE(o.ad);
    auto n = Bul(o.ad);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->rect, o.rect);
    if (o.punto) {
      ASSERT_TRUE(n->text);
      EXPECT_EQ(n->text->fontSize, o.punto);
      EXPECT_EQ(n->text->color, o.renk);
      EXPECT_EQ(n->text->alignment, ui::Alignment::UpperLeft);
      EXPECT_FALSE(n->text->raycastTarget);
    } else {
      ASSERT_TRUE(n->image);
      EXPECT_EQ(n->image->color, o.renk);
    }
  }
  EXPECT_EQ(Bul("Perde")->parent(), kok.get());
  EXPECT_EQ(Bul("Baslik")->parent(), Bul("Kart").get());

  auto alan = Bul("TaniAlani");
  ASSERT_TRUE(alan->scrollView);
  EXPECT_FALSE(alan->scrollView->horizontal);
  EXPECT_TRUE(alan->scrollView->vertical && alan->scrollView->clamped && alan->scrollView->clip);
  EXPECT_EQ(alan->scrollView->scrollSensitivity, 40);
  auto icerik = Bul("Icerik");
  // The scroll view refers to its content weakly, so the pointer has to be locked before it can be
  // compared.
  EXPECT_EQ(alan->scrollView->content.lock(), icerik);
  EXPECT_EQ(icerik->rect.size.x, -32);
  EXPECT_TRUE(icerik->sizeFit && icerik->sizeFit->height);
  EXPECT_EQ(icerik->text->fontSize, 28);
  EXPECT_EQ(icerik->text->color, DestekEkrani::Krem);
  EXPECT_TRUE(icerik->text->wrap);

  auto dugmeler = Bul("Dugmeler");
  ASSERT_TRUE(dugmeler && dugmeler->grid);
  // Six buttons in three columns make two rows: 2 x 100 + 14 = 214 high, inside the 216 of the
  // grid. In width 3 x 400 + 2 x 18 = 1236 fits the 1256 that the title and report use. A seventh
  // button would need a third row and would not fit.
  EXPECT_EQ(dugmeler->grid->columns, 3);
  EXPECT_EQ(dugmeler->grid->cellSize, (ui::Vec2{400, 100}));
  EXPECT_EQ(dugmeler->grid->spacing, (ui::Vec2{18, 14}));
  EXPECT_EQ(dugmeler->rect.size, (ui::Vec2{-64, 216}));
  EXPECT_EQ(dugmeler->rect.position, (ui::Vec2{0, 24}));
  EXPECT_EQ(dugmeler->rect.anchorMin.y, 0);

  EXPECT_EQ(Baslik(), "Destek ve tanı");
  // The report is made again for this comparison, so two calls in a row must give the same text.
  EXPECT_EQ(Icerik(), ShellTani::Metin());
  EXPECT_EQ(Bilgi(), "");
  EXPECT_EQ(Dugmeler(), kAnaMenu);
  // Destructive actions wear their own face and label colour.
  for (const auto& ad : kAnaMenu) {
    const bool yikici = ad == "İndirilen paketleri temizle" || ad == "Uygulama sürümüyle aç";
    auto d = Bul(ad);
    EXPECT_EQ(d->image->color, yikici ? DestekEkrani::DugmeYikici : DestekEkrani::DugmeYuz) << ad;
    // The search starts at the button, because every button has a child with this same name.
    auto label = d->Find("Label");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text->text, ad);
    EXPECT_EQ(label->text->fontSize, 30);
    EXPECT_EQ(label->text->alignment, ui::Alignment::MiddleCenter);
    EXPECT_EQ(label->text->color, yikici ? DestekEkrani::Kirmizi : DestekEkrani::Krem) << ad;
  }
}

TEST_F(DestekEkraniTest, OneScreenAtATimeAndClosingEndsIt) {
  DestekEkrani::Ac();
  // Moving off the main menu first makes the check meaningful: an opening that rebuilt the screen
  // would bring the main menu title back.
  Tikla("Sistem kurtarma (kod)");
  DestekEkrani::Ac();  // a second open changes nothing
  EXPECT_EQ(Baslik(), "Sistem kurtarma");
  std::size_t kanvas = 0;
  for (const auto& r : Ui().roots()) kanvas += r->name == "DestekEkrani";
  EXPECT_EQ(kanvas, 1u);
  // The log must hold a single opening as well, so the ignored second call may not write a line.
  std::size_t acildi = 0;
  for (const auto& s : ShellLog::SonSatirlar("boot", 300))
    acildi += s.find("destek_ekrani_acildi") != std::string::npos;
  EXPECT_EQ(acildi, 1u);

  Tikla("Geri");
  Tikla("Kapat");
  EXPECT_FALSE(DestekEkrani::Acik());
  EXPECT_FALSE(Bul("DestekEkrani"));
  // The UI nodes are gone as soon as the screen closes, but the world object is looked for only
  // after a frame has run.
  platform.RunFrames(1);
  EXPECT_EQ(platform.engine().world.Find("DestekEkrani"), nullptr);

  // Reopening starts again at the main menu; the object survives a scene change.
  dynamic_cast<IShellServicesV4&>(Shell::Services()).Support().DestekEkraniniAc();
  // The services entry leads to the same screen as Ac. The reference cast before it would throw if
  // the services did not offer that interface.
  EXPECT_TRUE(DestekEkrani::Acik());
  EXPECT_EQ(Dugmeler(), kAnaMenu);
  platform.engine().world.LoadScene("Baska");
  platform.RunFrames(1);
  EXPECT_TRUE(DestekEkrani::Acik());
  EXPECT_TRUE(Bul("Kart"));
}

// A screen that could not be built is neither kept nor left as the open one,
// so the next opening builds a whole screen.
TEST_F(DestekEkraniTest, AScreenWhoseBuildingFailedIsNotLeftOpen) {
  // The failure applies to the next canvas alone, so the second opening below can succeed.
  Ui().FailNextCanvas("kanvas yok");
  DestekEkrani::Ac();
  EXPECT_FALSE(DestekEkrani::Acik());
  EXPECT_EQ(DestekEkrani::Open(), nullptr);
  EXPECT_EQ(ShellLog::SonHataKod(), "destek_ekrani_hata");
  platform.RunFrames(1);
  // The half-built object must leave the world too, or the next opening would stand beside its
  // remains.
  EXPECT_EQ(platform.engine().world.Find(DestekEkrani::KokAdi), nullptr);

  DestekEkrani::Ac();
  EXPECT_TRUE(DestekEkrani::Acik());
  EXPECT_EQ(Dugmeler(), kAnaMenu);
}

TEST_F(DestekEkraniTest, TheLoadingScreensSupportActionOpensIt) {
  // The action is handed over before a view is attached; PatchScreen keeps it and passes it on in
  // Attach.
  PatchScreen::ShowSupportButton([] { DestekEkrani::Ac(); });
  ASSERT_TRUE(PatchScreen::HasSupportAction());
  // The loading screen runs the action it holds; without a view, through a fresh one.
  struct Gorunum final : IPatchScreen {
    // This view draws nothing and just keeps the action, so the test can run it as a button press
    // would.
    ScreenAction destek;
    void SetProgress(float) override {}
    void SetStatus(const std::optional<std::string>&) override {}
    void ShowError(const std::optional<std::string>&, ScreenAction, ScreenAction) override {}
    void ShowSupportButton(ScreenAction a) override { destek = std::move(a); }
    void Hide() override {}
  } gorunum;
  PatchScreen::Attach(&gorunum);
  ASSERT_TRUE(gorunum.destek);
  gorunum.destek();
  // The view lives on the stack, so it must be detached before the test ends or PatchScreen would
  // keep a dangling pointer.
  PatchScreen::Detach(&gorunum);
  EXPECT_TRUE(DestekEkrani::Acik());
  EXPECT_EQ(Baslik(), "Destek ve tanı");
}

TEST_F(DestekEkraniTest, CopyingPutsTheReportOnTheClipboard) {
  DestekEkrani::Ac();
  Tikla("Tanıyı kopyala");
  EXPECT_EQ(platform.engine().system.Clipboard(), ShellTani::Metin());
  EXPECT_EQ(Bilgi(), "Tanı panoya kopyalandı.");
}

// ---- the code screen ------------------------------------------------------------

TEST_F(DestekEkraniTest, CodeScreenShowsTheDeviceCodeAndTheInput) {
  DestekEkrani::Ac();
  Tikla("Sistem kurtarma (kod)");
  EXPECT_EQ(Baslik(), "Sistem kurtarma");
  const std::string kod = CihazKodu();
  EXPECT_EQ(
      Icerik(),
      "Destek görevlisine aşağıdaki kodu okuyun, size söylenen yanıt kodunu girin.\n\n"
      "Cihaz kodu:  " +
          kod + "\nKurulum:  " + PaketTelemetri::InstallId() +
          "\n\nBu kod yalnız uygulama açık kaldığı sürece geçerlidir. Yanıt kodu doğrulanırsa "
          "kurtarma menüsü kısa bir süre açılır; hiçbir işlem kendiliğinden başlamaz.\nBu adım "
          "için internet bağlantısı gerekir.");
  // The input field sits in the same grid as the buttons and therefore comes first in this list.
  EXPECT_EQ(Dugmeler(), (std::vector<std::string>{"KodGiris", "Doğrula", "Geri"}));
  auto giris = Bul("KodGiris");
  EXPECT_EQ(giris->inputField->placeholder(), "Yanıt kodu");
  EXPECT_EQ(giris->image->color, DestekEkrani::GirisZemin);
  EXPECT_EQ(giris->Find("Placeholder")->text->color, DestekEkrani::GirisIpucu);
  EXPECT_EQ(giris->Find("Text")->text->fontSize, 34);
  EXPECT_FALSE(giris->Find("Text")->text->richText);

  // A new device code is drawn every time the screen is shown.
  std::set<std::string> kodlar;
  // Two draws may be equal by chance, so the test asks merely that twenty draws are not all the
  // same.
  for (int i = 0; i < 20; ++i) {
    Tikla("Geri");
    Tikla("Sistem kurtarma (kod)");
    kodlar.insert(CihazKodu());
  }
  EXPECT_GT(kodlar.size(), 1u);
}

TEST_F(DestekEkraniTest, DeviceCodesAreFourDigitsWithLeadingZeros) {
  bool sifirIle = false;
  // With evenly drawn digits one code in ten starts with a zero, so 400 draws without one are
  // practically impossible. A number such as 42 has to come out as 0042, because CihazKodu also
  // cuts exactly four characters.
  for (int i = 0; i < 400; ++i) {
    const std::string kod = DestekEkrani::ChallengeUret();
    ASSERT_EQ(kod.size(), 4u);
    for (char c : kod) ASSERT_TRUE(c >= '0' && c <= '9') << kod;
    sifirIle |= kod[0] == '0';
  }
  EXPECT_TRUE(sifirIle);
}

TEST_F(DestekEkraniTest, CodeInputTakesSixteenLettersOrDigits) {
  DestekEkrani::Ac();
  Tikla("Sistem kurtarma (kod)");
  auto giris = Bul("KodGiris");
  struct Durum {
    bool yapistir;
    std::string girdi;
    std::string kalan;
  };
  // The limit counts the characters that are kept, not those offered: "12 34-56ğ" leaves six
  // digits. The letters a to u are 21, and the first 16 of them end at p.
  const Durum cases[] = {
      {false, "ABCDEFGHIJ1234567", "ABCDEFGHIJ123456"},  // the 17th is refused
      {false, "ab-c d!_é😀ş9\t\n", "abcd9"},              // only ASCII letters and digits
      {true, "12 34-56ğ", "123456"},                     // pasting follows the same rules
      {true, "abcdefghijklmnopqrstu", "abcdefghijklmnop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.girdi);
    // Emptied before each case, since typing adds to what is already there and the limit would be
    // reached early.
    giris->inputField->SetText("");
    if (c.yapistir)
      Ui().SetText(*giris, c.girdi);
    else
      Ui().Type(*giris, c.girdi);
    // The value held by the field and the text drawn for it are separate, and both must show the
    // filtered input.
    EXPECT_EQ(giris->inputField->text(), c.kalan);
    EXPECT_EQ(giris->Find("Text")->text->text, c.kalan);
  }
}

TEST_F(DestekEkraniTest, VerifyingWithoutACodeSendsNothing) {
  DestekEkrani::Ac();
  Tikla("Sistem kurtarma (kod)");
  Tikla("Doğrula");
  EXPECT_EQ(Bilgi(), "Yanıt kodunu girin.");
  // The empty input is stopped on the screen itself; the frames give a request that was sent by
  // mistake time to arrive.
  platform.RunFrames(10);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DestekEkraniTest, AnAcceptedCodeOpensTheMenuWithinItsBounds) {
  // Each pair is the number of seconds the server grants and the number the menu stays open: 900
  // is kept, 10 is raised to 30, 3600 is lowered to 1800, and 0 gives the default of 300.
  const std::pair<int, int> cases[] = {{900, 900}, {10, 30}, {3600, 1800}, {0, 300}};
  for (const auto& [sunucu, acik] : cases) {
    SCOPED_TRACE(sunucu);
    // The gate keeps the answer back until Open, so the "Doğrulanıyor…" message can be seen before
    // the menu replaces it.
    testkit::AnswerGate kapi;
    server.Answer("/api/destek/kod/dogrula", kapi.Hold({.body = R"({"hata":0,"gecerlilikSaniye":)" +
                                                                std::to_string(sunucu) + "}"}));
    DestekEkrani::Ac();
    KodGir("Yanit42");
    // Read while the code screen is still up, because the menu that follows no longer shows it. It
    // is compared with the challenge in the request below.
    const std::string cihazKodu = CihazKodu();
    EXPECT_EQ(Bilgi(), "Doğrulanıyor…");
    kapi.Open();
    ASSERT_TRUE(Bekle([&] { return Baslik() == "Sistem kurtarma menüsü"; }));
    EXPECT_TRUE(Icerik().starts_with("Menü " + std::to_string(acik) + " saniye açık.\n\n"))
        << Icerik();
    EXPECT_EQ(Bilgi(), kMenuBilgi);
    EXPECT_EQ(Dugmeler(), kKurtarmaMenusu);
    // The server keeps the requests of earlier rounds, so the latest one belongs to this round.
    const auto govde = nlohmann::json::parse(server.requests().back().body);
    EXPECT_EQ(govde["challenge"], cihazKodu);
    EXPECT_EQ(govde["kod"], "Yanit42");
    Tikla("Kapat");
  }
}

TEST_F(DestekEkraniTest, ARefusedCodeKeepsTheDeviceCode) {
  struct Durum {
    testkit::HttpAnswer cevap;
    std::string mesaj;
  };
  // In the second case just {"h arrives, which is not valid JSON, so the code is refused although
  // the whole body would have accepted it.
  const Durum cases[] = {
      {{.status = 403, .body = R"({"hata":"kod"})"}, "Kod geçersiz ya da süresi dolmuş."},
      // An answer cut short is judged by what arrived of it.
      {{.body = R"({"hata":0})", .dropAfter = 3}, "Kod geçersiz ya da süresi dolmuş."},
  };
  // Opened once, outside the loop: the device code has to stay the same over several refused
  // attempts, and showing the code screen anew would draw another.
  DestekEkrani::Ac();
  Tikla("Sistem kurtarma (kod)");
  const std::string cihazKodu = CihazKodu();
  for (const auto& c : cases) {
    server.Answer("/api/destek/kod/dogrula", c.cevap);
    Tikla("Doğrula");  // nothing typed yet
    EXPECT_EQ(Bilgi(), "Yanıt kodunu girin.");
    Ui().Type(*Bul("KodGiris"), "X1");
    Tikla("Doğrula");
    ASSERT_TRUE(Bekle([&] { return Bilgi() != "Doğrulanıyor…"; }));
    EXPECT_EQ(Bilgi(), c.mesaj);
    EXPECT_EQ(Baslik(), "Sistem kurtarma");
    EXPECT_EQ(CihazKodu(), cihazKodu);
    EXPECT_EQ(nlohmann::json::parse(server.requests().back().body)["challenge"], cihazKodu);
    // Emptied by the test, because the next round starts by pressing "Doğrula" without a code.
    Bul("KodGiris")->inputField->SetText("");
  }
}

// ---- the recovery menu ------------------------------------------------------------

TEST_F(DestekEkraniTest, RemoteOpenGoesStraightToTheMenu) {
  // Zero and negative requests give the default of 300 seconds; others are held between 30 and
  // 1800, so 5 becomes 30 and 5000 becomes 1800.
  const std::pair<int, int> cases[] = {{0, 300}, {-3, 300}, {5, 30}, {600, 600}, {5000, 1800}};
  for (const auto& [istenen, acik] : cases) {
    SCOPED_TRACE(istenen);
    // The rounds share one queue, so the count is taken before each opening.
    const int olay = PaketTelemetri::Bekleyen();
    EXPECT_TRUE(DestekEkrani::KurtarmaMenusuAc(istenen));
    EXPECT_EQ(Baslik(), "Sistem kurtarma menüsü");
    EXPECT_TRUE(Icerik().starts_with("Menü " + std::to_string(acik) + " saniye açık.\n\n"));
    EXPECT_EQ(Bilgi(), kUzaktanBilgi);
    // The message starts after the first 20 characters of a log line. It carries the seconds after
    // limiting, not those asked for.
    EXPECT_EQ(ShellLog::SonSatirlar("boot", 1).at(0).substr(20),
              "kurtarma_menusu_uzaktan " + std::to_string(acik) + "s");
    // Each opening queues one event; a queue that is already full stays at 20.
    EXPECT_EQ(PaketTelemetri::Bekleyen(), std::min(olay + 1, 20));
  }
}

TEST_F(DestekEkraniTest, MenuListsThePackageFolders) {
  const fs::path paket = platform.folders().persistentData / "paket";
  const std::string tamam = R"({"version":"p1-a"})";
  testkit::WriteFile(paket / "p1" / "active" / "tamam.json", tamam);
  // Fills the folder up to 1,536 bytes together with tamam.json, so the menu must show 1.5 KB.
  testkit::WriteFile(paket / "p1" / "active" / "g", std::string(1536 - tamam.size(), 'x'));
  testkit::WriteFile(paket / "p1" / "staging" / "p1-b" / "f", std::string(512, 'y'));
  fs::create_directories(paket / "p1" / "staging" / "p1-c");
  // A generation without an active or staging folder has no size to show, which the menu gives as
  // unknown and not as 0 B.
  fs::create_directories(paket / "p0");
  platform.prefs().SetString(KurtarmaIstek::AnahtarSon, "embedded|2026-01-02T03:04:05Z|tamam");

  DestekEkrani::KurtarmaMenusuAc(60);
  const std::string m = Icerik();
  // A directory listing has no fixed order, so both orders of the two staging folders are
  // accepted. The empty p1-c adds nothing to the 512 bytes.
  const std::string p1staging1 = "   staging: p1-b, p1-c · 512 B\n";
  const std::string p1staging2 = "   staging: p1-c, p1-b · 512 B\n";
  EXPECT_NE(m.find("p1 (bu sürüm)\n   active: p1-a · 1.5 KB\n"), std::string::npos) << m;
  EXPECT_TRUE(m.find(p1staging1) != std::string::npos || m.find(p1staging2) != std::string::npos)
      << m;
  EXPECT_NE(m.find("p0 (eski kuşak)\n   active: yok · bilinmiyor\n   staging: yok · bilinmiyor\n"),
            std::string::npos)
      << m;
  EXPECT_TRUE(
      m.ends_with("\nçalışan paket: embedded (embedded)\nson manifest: bakilmadi\n"
                  "son kurtarma: embedded|2026-01-02T03:04:05Z|tamam\n"))
      << m;
}

TEST_F(DestekEkraniTest, SizesForTheMenu) {
  // The unit is chosen before rounding: 1,048,575 bytes are still below a megabyte, so they read
  // 1024.0 KB and not 1.0 MB. A negative size stands for unknown.
  const std::pair<std::int64_t, const char*> cases[] = {
      {-1, "bilinmiyor"},     {0, "0 B"},          {512, "512 B"},
      {1023, "1023 B"},       {1024, "1.0 KB"},    {1536, "1.5 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {5 * 1048576 + 104858, "5.1 MB"},
  };
  for (const auto& [bayt, metin] : cases) EXPECT_EQ(DestekEkrani::Boyut(bayt), metin) << bayt;
}

TEST_F(DestekEkraniTest, TheTimeLimitClosesTheMenuEvenFromAConfirmation) {
  DestekEkrani::KurtarmaMenusuAc(30);
  Tikla("Aktif paketi sil");
  EXPECT_EQ(Baslik(), "Onay");
  // At 60 frames a second this is 29 seconds, with the confirmation still up. The 61 frames that
  // follow bring the total to 1,801, just past the limit of 30 seconds.
  platform.RunFrames(29 * 60);
  EXPECT_EQ(Baslik(), "Onay");
  platform.RunFrames(61);
  EXPECT_EQ(Baslik(), "Destek ve tanı");
  EXPECT_EQ(Bilgi(), "Sistem kurtarma menüsünün süresi doldu.");
  EXPECT_EQ(Dugmeler(), kAnaMenu);
  // Running out of time on a confirmation is not consent, so no request may be stored.
  EXPECT_EQ(KurtarmaIstek::Bekleyen(), "");
  // A confirmation outside the menu now goes back to the main menu.
  Tikla("Uygulama sürümüyle aç");
  Tikla("Vazgeç");
  EXPECT_EQ(Baslik(), "Destek ve tanı");
  EXPECT_EQ(Bilgi(), "");
}

TEST_F(DestekEkraniTest, GoingBackFromAConfirmationShowsTheRemainingSeconds) {
  // The remaining time is rounded to the nearest second: 100 - 10.4 = 89.6 gives 90, 100 - 11.7 =
  // 88.3 gives 88, and 99.8 gives 100. Going back does not start the time limit again.
  const std::pair<double, int> cases[] = {{10.4, 90}, {11.7, 88}, {0.2, 100}};
  for (const auto& [gecen, kalan] : cases) {
    SCOPED_TRACE(gecen);
    DestekEkrani::KurtarmaMenusuAc(100);
    Tikla("Tüm paketleri temizle");
    EXPECT_EQ(Icerik(),
              "İndirilen tüm paketler ve içerik önbelleği silinecek.\nHesap ve ayarlar SİLİNMEZ.");
    EXPECT_EQ(Bilgi(), "Onaylarsanız uygulama kapanır; işlem bir sonraki açılışta uygulanır.");
    EXPECT_EQ(Dugmeler(), (std::vector<std::string>{"Onaylıyorum", "Vazgeç"}));
    platform.Advance(gecen);
    Tikla("Vazgeç");
    EXPECT_TRUE(Icerik().starts_with("Menü " + std::to_string(kalan) + " saniye açık."))
        << Icerik();
    EXPECT_EQ(Dugmeler(), kKurtarmaMenusu);
    // The menu is closed after each case so that the next one starts with a full 100 seconds.
    Kapat();
  }
}

TEST_F(DestekEkraniTest, ClearingTheLogsFromTheMenu) {
  DestekEkrani::KurtarmaMenusuAc(60);
  // There must be log files to begin with, or the check after clearing would pass without proof.
  ASSERT_FALSE(ShellLog::Boyutlar().empty());
  Tikla("Logları temizle");
  EXPECT_EQ(Bilgi(), "Log dosyaları silindi.");
  EXPECT_TRUE(ShellLog::Boyutlar().empty());
  EXPECT_EQ(Baslik(), "Sistem kurtarma menüsü");
}

// ---- repairs --------------------------------------------------------------------

TEST_F(DestekEkraniTest, EveryRepairIsConfirmedAndStored) {
  // The first field picks the way in, main menu or recovery menu. The same repair can be reached
  // from both, and the stored reason tells them apart.
  struct Durum {
    bool menude;
    const char* dugme;
    const char* onay;
    const char* tur;
    const char* sebep;
  };
  const Durum cases[] = {
      {false, "İndirilen paketleri temizle",
       "İndirilen güncelleme paketleri silinecek ve uygulama uygulamayla gelen sürümle açılacak.\n"
       "Hesabınız, ayarlarınız ve satın alımlarınız SİLİNMEZ.",
       "paket_temizle", "destek ekranı"},
      {false, "Uygulama sürümüyle aç",
       "Bu açılışta indirilen güncelleme kullanılmayacak ve o sürüm bir daha denenmeyecek.\n"
       "Hesabınız ve ayarlarınız SİLİNMEZ.",
       "embedded", "destek ekranı"},
      {true, "İçerik önbelleğini temizle",
       "Assetra içerik önbelleği silinecek; içerik yeniden inecek.", "cache_temizle",
       "kurtarma menüsü"},
      {true, "Aktif paketi sil",
       "Yüklü güncelleme paketi silinecek. Sonraki açılışta yeniden indirilebilir.",
       "aktif_paket_sil", "kurtarma menüsü"},
      {true, "Tüm paketleri temizle",
       "İndirilen tüm paketler ve içerik önbelleği silinecek.\nHesap ve ayarlar SİLİNMEZ.",
       "paket_temizle", "kurtarma menüsü"},
      {true, "Uygulama sürümüne dön",
       "Uygulamayla gelen sürümle açılacak; yüklü güncelleme bir daha denenmeyecek.", "embedded",
       "kurtarma menüsü"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dugme);
    // A request left by the round before would spoil the check that nothing is pending until the
    // user confirms.
    KurtarmaIstek::Iptal();
    if (c.menude)
      DestekEkrani::KurtarmaMenusuAc(60);
    else
      DestekEkrani::Ac();
    Tikla(c.dugme);
    EXPECT_EQ(Baslik(), "Onay");
    EXPECT_EQ(Icerik(), c.onay);
    EXPECT_EQ(Bul("Onaylıyorum")->image->color, DestekEkrani::DugmeYikici);
    // Choosing a repair only asks the question; the request is written when "Onaylıyorum" is
    // pressed.
    EXPECT_EQ(KurtarmaIstek::Bekleyen(), "");
    Tikla("Onaylıyorum");
    EXPECT_EQ(KurtarmaIstek::Bekleyen(), c.tur);
    EXPECT_EQ(platform.prefs().GetString(KurtarmaIstek::AnahtarSebep), c.sebep);
    EXPECT_EQ(Baslik(), "Kaydedildi");
    EXPECT_EQ(Icerik(), "İşlem kaydedildi ve bir sonraki açılışta uygulanacak.");
    // The whole grid is gone once the request is stored, so there is no button left to choose
    // another repair.
    EXPECT_FALSE(Bul("Dugmeler"));
    EXPECT_TRUE(ShellYenidenBaslat::Kapaniyor());
    // With no "Kapat" button left on the screen, the next round depends on this helper.
    Kapat();
  }
}

TEST_F(DestekEkraniTest, AConfirmedRepairQuitsTheAppAboutTwoSecondsLater) {
  DestekEkrani::KurtarmaMenusuAc(30);
  Tikla("Uygulama sürümüne dön");
  Tikla("Onaylıyorum");
  EXPECT_EQ(PatchScreen::Status(), "Kurtarma işlemi uygulanacak. Uygulama kapanıyor…");
  // Neither the menu's time limit nor anything else brings a view back meanwhile.
  platform.RunFrames(114);
  // 114 frames are 1.9 seconds at 60 a second. The ten frames further down make it 124, about 2.07
  // seconds, so the quit has to fall in between.
  EXPECT_FALSE(platform.engine().quitRequested());
  EXPECT_EQ(Baslik(), "Kaydedildi");
  // A remote open meanwhile opens nothing, and says so: no answer of true, no
  // log line, no telemetry.
  const auto sonSatir = ShellLog::SonSatirlar("boot", 1);
  // The count and the last log line are taken beforehand, so that a refused opening can be shown
  // to leave both as they were.
  const int olay = PaketTelemetri::Bekleyen();
  EXPECT_FALSE(DestekEkrani::KurtarmaMenusuAc(60));
  EXPECT_EQ(Baslik(), "Kaydedildi");
  EXPECT_EQ(ShellLog::SonSatirlar("boot", 1), sonSatir);
  EXPECT_EQ(PaketTelemetri::Bekleyen(), olay);
  platform.RunFrames(10);
  EXPECT_TRUE(platform.engine().quitRequested());
  // The request is still pending when the app quits: it is recorded here and applied at the next
  // start.
  EXPECT_EQ(KurtarmaIstek::Bekleyen(), "embedded");
}

class DestekEkraniKayitsizTest : public DestekEkraniTest {
 protected:
  // Starts from the shared options and changes only the preference store, because the test needs a
  // real file whose saving can fail.
  static testkit::TestPlatformOptions Dosyali() {
    auto o = DestekSecenekleri();
    o.filePrefs = true;
    return o;
  }
  DestekEkraniKayitsizTest() : DestekEkraniTest(Dosyali()) {}
};

TEST_F(DestekEkraniKayitsizTest, ARequestThatCannotBeStoredLeavesTheScreenOpen) {
  // A folder where the preference file goes: saving fails.
  fs::create_directories(platform.folders().persistentData / "prefs.json" / "x");
  DestekEkrani::Ac();
  Tikla("Uygulama sürümüyle aç");
  Tikla("Onaylıyorum");
  EXPECT_EQ(Bilgi(), "İstek kaydedilemedi.");
  EXPECT_EQ(Baslik(), "Onay");
  // The confirmation keeps both buttons, so the user can try again or go back, and the app is not
  // closing.
  EXPECT_EQ(Dugmeler(), (std::vector<std::string>{"Onaylıyorum", "Vazgeç"}));
  EXPECT_FALSE(ShellYenidenBaslat::Kapaniyor());
}

// ---- tickets and a slow server ----------------------------------------------------

TEST_F(DestekEkraniTest, SupportTicketFromTheScreen) {
  struct Durum {
    testkit::HttpAnswer cevap;
    std::string bilgi;
  };
  // An HTTP success is not enough: the body {} has no "hata" of 0 and counts as not accepted. A
  // server error shows its status in the message.
  const Durum cases[] = {
      {{.body = R"({"hata":0,"kayitNo":"T-9"})"}, "Destek kaydı alındı. Kayıt no: T-9"},
      {{.status = 500}, "Sunucuya ulaşıldı ama işlem tamamlanamadı (500)."},
      {{.body = "{}"}, "Kayıt kabul edilmedi. Lütfen biraz sonra tekrar deneyin."},
  };
  DestekEkrani::Ac();
  for (const auto& c : cases) {
    testkit::AnswerGate kapi;
    // Held back so the sending message can be read before the answer replaces it.
    server.Answer("/api/destek/kayit", kapi.Hold(c.cevap));
    Tikla("Destek kaydı gönder");
    EXPECT_EQ(Bilgi(), "Destek kaydı gönderiliyor…");
    kapi.Open();
    ASSERT_TRUE(Bekle([&] { return Bilgi() != "Destek kaydı gönderiliyor…"; }));
    EXPECT_EQ(Bilgi(), c.bilgi);
  }
  const auto govde = nlohmann::json::parse(server.requests("/api/destek/kayit").at(0).body);
  EXPECT_EQ(govde["konu"], "yukleme_takildi");
  // The text ends with the manifest state, the same word that the recovery menu shows after "son
  // manifest".
  EXPECT_EQ(govde["aciklama"], "Yükleme ekranından gönderildi. bakilmadi");
}

TEST_F(DestekEkraniTest, AStalledServerLeavesTheScreenUsable) {
  server.Answer("/api/destek/kayit", {.stall = true});
  DestekEkrani::Ac();
  Tikla("Destek kaydı gönder");
  // These frames let the first ticket get under way before another button is pressed.
  platform.RunFrames(5);
  Tikla("Tanıyı kopyala");
  EXPECT_EQ(Bilgi(), "Tanı panoya kopyalandı.");
  Tikla("Destek kaydı gönder");  // a second press sends a second ticket
  // The server must see both tickets although neither has been answered, so the second one does
  // not wait for the first.
  ASSERT_TRUE(Bekle([&] { return server.requests("/api/destek/kayit").size() == 2; }));
  ASSERT_TRUE(Bekle([&] { return Bilgi() == kBaglantiYok; }));
}

TEST_F(DestekEkraniTest, AnswersAfterTheScreenClosedAreDropped) {
  testkit::AnswerGate kod;
  server.Answer("/api/destek/kod/dogrula",
                kod.Hold({.body = R"({"hata":0,"gecerlilikSaniye":60})"}));
  DestekEkrani::Ac();
  KodGir("ABC");
  // The user leaves while the answer is still held, so it comes back to a screen that no longer
  // exists.
  Tikla("Geri");
  Tikla("Kapat");
  kod.Open();
  // The answer has come once the client logged it.
  ASSERT_TRUE(Bekle([&] { return LogDosyalari().find("destek_kod_ok 60s") != std::string::npos; }));
  // Extra frames after the log line give a late callback the chance to show itself before the
  // checks.
  platform.RunFrames(2);
  EXPECT_FALSE(DestekEkrani::Acik());
  EXPECT_FALSE(Bul("Kart"));

  // Nor does a late answer bring buttons back once a repair is stored.
  testkit::AnswerGate kayit;
  server.Answer("/api/destek/kayit", kayit.Hold({.body = R"({"hata":0,"kayitNo":"1"})"}));
  DestekEkrani::Ac();
  Tikla("Destek kaydı gönder");
  // A repair is confirmed while the ticket is still on its way, so its answer arrives when the
  // final view is already up.
  Tikla("İndirilen paketleri temizle");
  Tikla("Onaylıyorum");
  kayit.Open();
  ASSERT_TRUE(Bekle([&] { return LogDosyalari().find("destek_kayit 1") != std::string::npos; }));
  platform.RunFrames(2);
  // Both the title and the missing grid are checked, because a late answer that redrew the view
  // would bring buttons back.
  EXPECT_EQ(Baslik(), "Kaydedildi");
  EXPECT_FALSE(Bul("Dugmeler"));
}

}  // namespace
}  // namespace zarnovel::core::test
