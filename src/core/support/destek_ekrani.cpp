/*
 * Runs the support screen as views that share one card: each sets the title, body text and info
 * line, then replaces the button area. Clicks pass through Guvenli, which turns a failure into a
 * log entry and a message on the info line. Server requests run as routines whose replies ask Hala
 * before touching the screen. The open screen is one static pointer, set after building succeeds,
 * and Update watches the recovery menu's deadline. A confirmed repair is stored first; only then
 * is the screen frozen and the shutdown started.
 */
#include "core/support/destek_ekrani.hpp"

#include <algorithm>
#include <exception>
#include <random>
#include <utility>

#include "core/boot/game_loader.hpp"
#include "core/package/kurtarma_istek.hpp"
#include "core/package/paket_telemetri.hpp"
#include "core/support/destek_sunucu.hpp"
#include "core/support/shell_log.hpp"
#include "core/support/shell_tani.hpp"
#include "core/support/shell_yeniden_baslat.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "shell/shell_runtime.hpp"
#include "shell/text.hpp"

namespace zarnovel::core {
namespace ui = platform::ui;

namespace {

constexpr const char* kRemoteBilgi =
    "Menü destek ekibi tarafından uzaktan açıldı. Her işlem ayrı onay ister ve uygulamayı "
    "yeniden başlatır.";
constexpr const char* kMenuBilgi = "Her işlem ayrı onay ister ve uygulamayı yeniden başlatır.";
// These two go into the stored request as its reason and tell whether the repair was confirmed
// from the main view or from the recovery menu.
constexpr const char* kSebepEkran = "destek ekranı";
constexpr const char* kSebepMenu = "kurtarma menüsü";

struct State {
  DestekEkrani* acik = nullptr;  // the one open screen
};

State& S() {
  static State state;
  return state;
}

// Only forgets the pointer; the screen itself is not destroyed here. A destructor that runs later
// finds another value and changes nothing.
const platform::ResetHook kReset{[] { S() = State{}; }};

// Seconds on the engine's real-time clock. _menuBitis is set and compared on this same clock, so
// the two must not be mixed with another time source.
double Simdi() {
  return platform::Engine::Current().time.RealtimeSinceStartup();
}

// Holds a menu duration to the allowed range: 10 becomes 30, 600 stays 600, 4000 becomes 1800.
int Sinirla(int sure) {
  return std::clamp(sure, DestekEkrani::UzaktanMenuEnAzSaniye,
                    DestekEkrani::UzaktanMenuEnCokSaniye);
}

ui::NodePtr YaziEkle(const ui::NodePtr& ust, std::string ad, ui::Rect rect, int punto,
                     ui::Color renk, ui::Alignment hiza, const std::string& font) {
  auto n = ust->AddChild(std::move(ad));
  n->rect = rect;
  n->text.emplace();
  n->text->fontSize = punto;
  n->text->color = renk;
  n->text->alignment = hiza;
  n->text->wrap = true;
  // The text takes no pointer hits, so a label covering its whole button does not catch the click
  // meant for the button.
  n->text->raycastTarget = false;
  n->text->font = font;
  return n;
}

}  // namespace

DestekEkrani::DestekEkrani(std::optional<std::string> font) : _font(font.value_or("")) {}

DestekEkrani::~DestekEkrani() {
  // A screen torn down with its world (no OnDestroy) must not stay registered.
  if (S().acik == this) S().acik = nullptr;
}

// ---- opening and closing ----

void DestekEkrani::Ac(const std::optional<std::string>& font) {
  platform::World* world = nullptr;
  platform::GameObject* obj = nullptr;
  DestekEkrani* ekran = nullptr;
  try {
    // A screen that is already open keeps its current view and its font.
    if (S().acik) return;
    world = &platform::Engine::Current().world;
    obj = &world->CreateObject(KokAdi);
    obj->DontDestroyOnLoad();
    ekran = &obj->AddComponent<DestekEkrani>(font);
    ekran->Kur();
    ekran->AnaMenu("");
    // Registered only once built: a half-built screen left as the open one
    // would keep every later opening away.
    S().acik = ekran;
    ShellLog::Boot("destek_ekrani_acildi");
  } catch (...) {
    ShellLog::Hata("destek_ekrani_hata", InnermostMessage(std::current_exception()));
    // The component goes before its object, and both pointers are tested because the failure may
    // have come before either was created.
    if (ekran) world->DestroyImmediate(*ekran);
    if (obj) world->Destroy(*obj);
  }
}

// Ac reports nothing, so the static pointer is read afterwards to learn whether a screen exists. A
// duration of 0 or less becomes 300 before clamping; without that step it would end up as 30.
bool DestekEkrani::KurtarmaMenusuAc(int sureSaniye) {
  Ac();
  DestekEkrani* ekran = S().acik;
  if (!ekran) return false;
  const int sure = Sinirla(sureSaniye <= 0 ? UzaktanMenuVarsayilanSaniye : sureSaniye);
  // A screen already saying goodbye keeps its last view: nothing opened, and the
  // caller is told so.
  if (ekran->_kaydedildi) return false;
  ekran->Guvenli([&] {
    ekran->MenuyuAc(sure);
    // Must follow MenuyuAc, since drawing the menu writes its own text to the info line.
    ekran->Bilgi(kRemoteBilgi);
  });
  const std::string ayrinti = std::to_string(sure) + "s";
  ShellLog::Boot("kurtarma_menusu_uzaktan", ayrinti);
  PaketTelemetri::Olay("kurtarma_menusu_uzaktan", ayrinti);
  return true;
}

bool DestekEkrani::Acik() {
  return S().acik != nullptr;
}

DestekEkrani* DestekEkrani::Open() {
  return S().acik;
}

void DestekEkrani::Kapat() {
  // The comparison keeps an older screen from unregistering a newer one. Clearing the pointer
  // first lets Ac open a new screen even before this object is gone.
  if (S().acik == this) S().acik = nullptr;
  _kapandi = true;
  // Expires the weak pointers held by pending replies, so they stop before using this screen.
  _canli.reset();
  _canvas.Reset();
  if (!destroyed()) gameObject().world().Destroy(gameObject());
}

// Repeats the cleanup of Kapat for an object destroyed by other means. After Kapat it finds
// everything already cleared, so running both is harmless.
void DestekEkrani::OnDestroy() {
  if (S().acik == this) S().acik = nullptr;
  _kapandi = true;
  _canli.reset();
  _canvas.Reset();
}

// The deadline also runs while a confirmation opened from the menu is showing; when it passes,
// that view gives way to the main menu too. Once a repair is stored, nothing is redrawn.
void DestekEkrani::Update() {
  if (_kapandi || !_menuAcik || _kaydedildi) return;
  if (Simdi() < _menuBitis) return;
  // Cleared before the view is drawn, so the expiry runs once even if AnaMenu fails.
  _menuAcik = false;
  _challenge.reset();
  Guvenli([this] { AnaMenu("Sistem kurtarma menüsünün süresi doldu."); });
}

// ---- building blocks ----

void DestekEkrani::Kur() {
  auto& screen = platform::Engine::Current().ui();
  _canvas.Reset(screen.CreateCanvas(KokAdi, SiralamaSirasi, {1920, 940}));
  const auto& kok = _canvas.get();

  // An existing event system is kept. A new one gets its own root, apart from this screen's
  // canvas.
  if (!screen.HasEventSystem()) screen.CreateRoot("DestekEventSystem")->eventSystem.emplace();

  auto perde = kok->AddChild("Perde");
  perde->rect = ui::Rect::Fill();
  perde->image.emplace();
  perde->image->color = Perde;

  _kart = kok->AddChild("Kart");
  _kart->rect = ui::Rect::Centered(KartGenislik, KartYukseklik);
  _kart->image.emplace();
  _kart->image->color = Kart;

  _baslik = YaziEkle(_kart, "Baslik", ui::Rect::TopLeft(IcPay, 24, SatirGenislik, BaslikYukseklik),
                     PuntoBaslik, Altin, ui::Alignment::UpperLeft, _font);
  _baslik->text->text = "Destek ve tanı";

  _tani = _kart->AddChild("TaniAlani");
  _tani->rect = ui::Rect::TopLeft(IcPay, 84, SatirGenislik, TaniYukseklik);
  _tani->image.emplace();
  _tani->image->color = TaniZemin;
  _tani->scrollView.emplace();
  _tani->scrollView->horizontal = false;
  _tani->scrollView->vertical = true;
  _tani->scrollView->clamped = true;
  _tani->scrollView->clip = true;
  _tani->scrollView->scrollSensitivity = 40;

  // Hangs from the top of the text area, 16 inside each side, and grows with its text.
  ui::Rect icerikRect;
  icerikRect.anchorMin = {0, 1};
  icerikRect.anchorMax = {1, 1};
  icerikRect.pivot = {0.5f, 1};
  icerikRect.position = {0, 0};
  icerikRect.size = {-32, 0};
  _icerik =
      YaziEkle(_tani, "Icerik", icerikRect, PuntoMetin, Krem, ui::Alignment::UpperLeft, _font);
  _icerik->sizeFit = ui::SizeFit{false, true};
  _tani->scrollView->content = _icerik;

  _bilgi = YaziEkle(_kart, "Bilgi", ui::Rect::TopLeft(IcPay, 496, SatirGenislik, BilgiYukseklik),
                    PuntoBolum, Altin, ui::Alignment::UpperLeft, _font);
}

void DestekEkrani::Baslik(const std::string& metin) {
  if (_baslik) _baslik->text->text = metin;
}

void DestekEkrani::TaniYaz(const std::optional<std::string>& metin) {
  if (!_icerik) return;
  _icerik->text->text = metin.value_or("");
  // Returns to the top, so a new text does not open at the scroll position of the previous one.
  _tani->scrollView->verticalNormalizedPosition = 1;
}

void DestekEkrani::Bilgi(const std::string& metin) {
  if (_bilgi) _bilgi->text->text = metin;
}

void DestekEkrani::DugmeleriKaldir() {
  if (_dugmeler) _dugmeler->Destroy();
  _dugmeler.reset();
  // The input field was a child of the removed area; dropping the pointer keeps KodDogrula from
  // reading a field of an earlier view.
  _giris.reset();
}

// Call this before Dugme or Giris, which do nothing without an area. Children fill the grid in the
// order they are added.
void DestekEkrani::DugmeAlani() {
  DugmeleriKaldir();
  if (!_kart) return;
  _dugmeler = _kart->AddChild("Dugmeler");
  ui::Rect r;
  r.anchorMin = {0, 0};
  r.anchorMax = {1, 0};
  r.pivot = {0.5f, 0};
  r.position = {0, 24};
  r.size = {-2 * IcPay, DugmeAlaniYukseklik};
  _dugmeler->rect = r;
  _dugmeler->grid.emplace();
  // Three columns take 3 * 400 + 2 * 18 = 1236 of the 1256 available, and two rows take 2 * 100 +
  // 14 = 214 of 216. A seventh cell would start a third row that does not fit.
  _dugmeler->grid->cellSize = {400, 100};
  _dugmeler->grid->spacing = {18, 14};
  _dugmeler->grid->columns = 3;
  _dugmeler->grid->childAlignment = ui::Alignment::UpperLeft;
}

void DestekEkrani::Dugme(const std::string& etiket, Eylem tikla, bool yikici) {
  if (!_dugmeler) return;
  auto d = _dugmeler->AddChild(etiket);
  d->image.emplace();
  d->image->color = yikici ? DugmeYikici : DugmeYuz;
  d->button.emplace();
  // The action is moved into the handler, which owns it from then on, and runs inside Guvenli so
  // that an exception does not leave the click.
  d->button->onClick.Add([this, tikla = std::move(tikla)] { Guvenli(tikla); });
  auto label = YaziEkle(d, "Label", ui::Rect::Fill(), PuntoDugme, yikici ? Kirmizi : Krem,
                        ui::Alignment::MiddleCenter, _font);
  label->text->text = etiket;
}

void DestekEkrani::Giris(const std::string& ipucu) {
  if (!_dugmeler) return;
  _giris = _dugmeler->AddChild("KodGiris");
  _giris->image.emplace();
  _giris->image->color = GirisZemin;
  _giris->inputField.emplace();
  _giris->inputField->characterLimit = GirisEnCok;
  _giris->inputField->contentType = ui::ContentType::LettersAndDigits;
  _giris->inputField->multiLine = false;
  auto yazi = YaziEkle(_giris, "Text", ui::Rect::Fill(12), PuntoGiris, Krem,
                       ui::Alignment::MiddleLeft, _font);
  yazi->text->richText = false;
  auto ipucuNode = YaziEkle(_giris, "Placeholder", ui::Rect::Fill(12), PuntoGiris, GirisIpucu,
                            ui::Alignment::MiddleLeft, _font);
  ipucuNode->text->text = ipucu;
  _giris->inputField->BindViews(yazi, ipucuNode);
}

// Reports the innermost message of whatever was thrown. The view stays as far as it had been
// built, with the failure on its info line.
void DestekEkrani::Guvenli(const Eylem& eylem) {
  try {
    eylem();
  } catch (...) {
    const std::string mesaj = InnermostMessage(std::current_exception());
    ShellLog::Hata("destek_ekrani_hata", mesaj);
    Bilgi("İşlem yapılamadı: " + mesaj);
  }
}

// The weak pointer is tested first: once it has expired the screen may be destroyed, and
// short-circuiting keeps the members behind `this` from being read.
std::function<bool()> DestekEkrani::Hala() {
  return [this, canli = std::weak_ptr<int>(_canli)] {
    return !canli.expired() && !_kapandi && !_kaydedildi;
  };
}

// ---- views ----

void DestekEkrani::AnaMenu(const std::string& bilgi) {
  Baslik("Destek ve tanı");
  TaniYaz(ShellTani::Metin());
  Bilgi(bilgi);
  DugmeAlani();
  Dugme(
      "Tanıyı kopyala", [this] { TaniKopyala(); }, false);
  Dugme(
      "Destek kaydı gönder", [this] { DestekKaydi(); }, false);
  Dugme(
      "İndirilen paketleri temizle",
      [this] {
        Onay(
            "İndirilen güncelleme paketleri silinecek ve uygulama uygulamayla gelen sürümle "
            "açılacak.\nHesabınız, ayarlarınız ve satın alımlarınız SİLİNMEZ.",
            [this] { KurtarmaBaslat(KurtarmaIstek::TurPaketTemizle, kSebepEkran); });
      },
      true);
  Dugme(
      "Uygulama sürümüyle aç",
      [this] {
        Onay(
            "Bu açılışta indirilen güncelleme kullanılmayacak ve o sürüm bir daha "
            "denenmeyecek.\nHesabınız ve ayarlarınız SİLİNMEZ.",
            [this] { KurtarmaBaslat(KurtarmaIstek::TurEmbedded, kSebepEkran); });
      },
      true);
  Dugme(
      "Sistem kurtarma (kod)", [this] { KodEkrani(); }, false);
  Dugme(
      "Kapat", [this] { Kapat(); }, false);
}

// Catches its own failures to show a copy-specific message; Guvenli would show the general one and
// log it.
void DestekEkrani::TaniKopyala() {
  try {
    platform::Engine::Current().system.SetClipboard(ShellTani::Metin());
    Bilgi("Tanı panoya kopyalandı.");
  } catch (...) {
    Bilgi("Kopyalanamadı: " + InnermostMessage(std::current_exception()));
  }
}

void DestekEkrani::DestekKaydi() {
  // Written before the routine starts, so it cannot overwrite a reply that comes quickly.
  Bilgi("Destek kaydı gönderiliyor…");
  auto cevap = [this, hala = Hala()](bool ok, std::optional<std::string> no,
                                     std::optional<std::string> mesaj) {
    if (!hala()) return;
    Guvenli([&] {
      if (ok)
        Bilgi("Destek kaydı alındı. Kayıt no: " + no.value_or(""));
      else
        Bilgi(mesaj.value_or("Kayıt gönderilemedi."));
    });
  };
  ShellRuntime::Calistir(DestekSunucu::KayitGonder(
      std::string(DestekSunucu::KonuYuklemeTakildi),
      "Yükleme ekranından gönderildi. " + ShellTani::SonManifest(), cevap));
}

std::string DestekEkrani::ChallengeUret() {
  std::random_device kaynak;
  std::uniform_int_distribution<int> basamak(0, 9);
  std::string kod;
  // Digits are drawn one by one into a string, so a code such as "0042" keeps its zeros, which a
  // number would lose.
  for (int i = 0; i < ChallengeBasamak; ++i) kod += static_cast<char>('0' + basamak(kaynak));
  return kod;
}

void DestekEkrani::KodEkrani() {
  // Each visit to this view makes a new code, replacing the one read out before.
  _challenge = ChallengeUret();
  Baslik("Sistem kurtarma");
  TaniYaz(
      "Destek görevlisine aşağıdaki kodu okuyun, size söylenen yanıt kodunu girin.\n\nCihaz "
      "kodu:  " +
      *_challenge + "\nKurulum:  " + PaketTelemetri::InstallId() +
      "\n\nBu kod yalnız uygulama açık kaldığı sürece geçerlidir. Yanıt kodu doğrulanırsa "
      "kurtarma menüsü kısa bir süre açılır; hiçbir işlem kendiliğinden başlamaz.\nBu adım "
      "için internet bağlantısı gerekir.");
  Bilgi("");
  DugmeAlani();
  Giris("Yanıt kodu");
  Dugme(
      "Doğrula", [this] { KodDogrula(); }, false);
  Dugme(
      "Geri", [this] { AnaMenu(""); }, false);
}

void DestekEkrani::KodDogrula() {
  const std::string kod =
      _giris && _giris->inputField ? text::Trim(_giris->inputField->text()) : "";
  // Covers an empty or blank field, a view without an input, and a missing device code; no request
  // is sent then.
  if (kod.empty() || !_challenge) {
    Bilgi("Yanıt kodunu girin.");
    return;
  }
  Bilgi("Doğrulanıyor…");
  auto cevap = [this, hala = Hala()](bool ok, int sure, std::optional<std::string> mesaj) {
    if (!hala()) return;
    Guvenli([&] {
      if (!ok) {
        Bilgi(mesaj.value_or("Kod geçersiz."));
        return;
      }
      // The server's duration is only clamped, so 0 gives 30 seconds here, not the 300 of
      // KurtarmaMenusuAc.
      MenuyuAc(Sinirla(sure));
    });
  };
  ShellRuntime::Calistir(DestekSunucu::KodDogrula(*_challenge, kod, cevap));
}

// Starts the menu's time and drops the device code, so a further answer needs a new one. Geri
// calls KurtarmaMenusu directly instead, which leaves the deadline where it was.
void DestekEkrani::MenuyuAc(int sure) {
  _challenge.reset();
  _menuAcik = true;
  _menuBitis = Simdi() + sure;
  KurtarmaMenusu(sure);
}

// Draws the menu from a snapshot: folder sizes and the remaining seconds do not change until it is
// drawn again.
void DestekEkrani::KurtarmaMenusu(int sure) {
  Baslik("Sistem kurtarma menüsü");
  std::string m = "Menü " + std::to_string(sure) + " saniye açık.\n\n";
  for (const auto& k : ShellTani::PaketListesi()) {
    m += k.Ad + (k.BuKusak ? " (bu sürüm)" : " (eski kuşak)") + "\n";
    m += "   active: " + k.ActiveSurum.value_or("yok") + " · " + Boyut(k.ActiveBayt) + "\n";
    std::string staging;
    for (const auto& s : k.Staging) staging += (staging.empty() ? "" : ", ") + s;
    m += "   staging: " + (staging.empty() ? std::string("yok") : staging) + " · " +
         Boyut(k.StagingBayt) + "\n";
  }
  m +=
      "\nçalışan paket: " + GameLoader::LoadedPackageVersion() + " (" + ShellTani::Kaynak() + ")\n";
  m += "son manifest: " + ShellTani::SonManifest() + "\n";
  const std::string son = KurtarmaIstek::SonUygulanan();
  if (!son.empty()) m += "son kurtarma: " + son + "\n";
  TaniYaz(m);
  Bilgi(kMenuBilgi);

  struct Onarim {
    const char* etiket;
    const char* onay;
    const char* tur;
  };
  static constexpr Onarim kOnarimlar[] = {
      {"İçerik önbelleğini temizle", "Assetra içerik önbelleği silinecek; içerik yeniden inecek.",
       KurtarmaIstek::TurCacheTemizle},
      {"Aktif paketi sil",
       "Yüklü güncelleme paketi silinecek. Sonraki açılışta yeniden indirilebilir.",
       KurtarmaIstek::TurAktifPaketSil},
      {"Tüm paketleri temizle",
       "İndirilen tüm paketler ve içerik önbelleği silinecek.\nHesap ve ayarlar SİLİNMEZ.",
       KurtarmaIstek::TurPaketTemizle},
      {"Uygulama sürümüne dön",
       "Uygulamayla gelen sürümle açılacak; yüklü güncelleme bir daha denenmeyecek.",
       KurtarmaIstek::TurEmbedded},
  };
  DugmeAlani();
  for (const auto& o : kOnarimlar) {
    Dugme(
        o.etiket,
        [this, o] {
          Onay(o.onay, [this, tur = std::string(o.tur)] { KurtarmaBaslat(tur, kSebepMenu); });
        },
        true);
  }
  Dugme(
      "Logları temizle",
      [this] {
        ShellLog::Temizle();
        Bilgi("Log dosyaları silindi.");
      },
      false);
  Dugme(
      "Kapat", [this] { Kapat(); }, false);
}

// A negative size means it is not known. Units step at 1024 and 1048576: 1023 stays in bytes, 1536
// gives 1536 / 1024 = 1.5 KB.
std::string DestekEkrani::Boyut(std::int64_t bayt) {
  if (bayt < 0) return "bilinmiyor";
  if (bayt < 1024) return std::to_string(bayt) + " B";
  if (bayt < 1048576) return text::FormatOneDecimal(static_cast<double>(bayt) / 1024.0) + " KB";
  return text::FormatOneDecimal(static_cast<double>(bayt) / 1048576.0) + " MB";
}

// `evet` runs only on the confirming button. The earlier view is not remembered; Geri picks it
// from _menuAcik.
void DestekEkrani::Onay(const std::string& mesaj, Eylem evet) {
  Baslik("Onay");
  TaniYaz(mesaj);
  // A controlled shutdown is always available here, so the wording never changes.
  static_assert(ShellYenidenBaslat::Destekleniyor);
  Bilgi("Onaylarsanız uygulama kapanır; işlem bir sonraki açılışta uygulanır.");
  DugmeAlani();
  Dugme("Onaylıyorum", std::move(evet), true);
  Dugme(
      "Vazgeç", [this] { Geri(); }, false);
}

void DestekEkrani::Geri() {
  if (_menuAcik)
    KurtarmaMenusu(KalanSaniye());
  else
    AnaMenu("");
}

// Rounds to the nearest second, halves to the even one: 12.5 left gives 12, 13.5 gives 14. A
// deadline that has just passed gives 0, not a negative number.
int DestekEkrani::KalanSaniye() const {
  return static_cast<int>(std::max(0L, text::RoundHalfEven(_menuBitis - Simdi())));
}

void DestekEkrani::KurtarmaBaslat(const std::string& tur, const std::string& sebep) {
  // Stored before anything else changes. If that fails, the confirmation stays open with its
  // buttons and the user can try again.
  if (!KurtarmaIstek::Yaz(tur, sebep)) {
    Bilgi("İstek kaydedilemedi.");
    return;
  }
  // From here Hala is false and Update returns early, so neither a late reply nor the deadline can
  // replace this last view.
  _kaydedildi = true;
  _menuAcik = false;
  _challenge.reset();
  Baslik("Kaydedildi");
  TaniYaz("İşlem kaydedildi ve bir sonraki açılışta uygulanacak.");
  // With the buttons gone, no second request can be made while the app closes.
  DugmeleriKaldir();
  ShellYenidenBaslat::Kapat("Kurtarma işlemi uygulanacak. Uygulama kapanıyor…");
}

}  // namespace zarnovel::core
