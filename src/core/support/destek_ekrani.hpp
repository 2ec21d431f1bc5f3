#pragma once
// The support screen, shown above anything (the loading screen or the running
// game): the diagnostics text, copying it, sending a support ticket, two
// self-service repairs, and a recovery menu behind a support agent's answer code.
// The user reads a 4-digit device code to the agent and types the answer code;
// the API server checks the pair (the device compares nothing). The recovery
// menu lists the package folders, offers four repairs and clearing the logs, and
// closes itself when its time is up. A repair is confirmed, stored as a recovery
// request and applied at the next start after a controlled shutdown.
//
// One screen at most is open. It is a component on its own object, which
// survives scene loads; its UI lives on a canvas drawn above everything. Main
// thread only; button actions never let a failure escape.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui.hpp"
#include "platform/world.hpp"

namespace zarnovel::core {

class DestekEkrani final : public platform::Component {
 public:
  using Color = platform::ui::Color;

  static constexpr int ChallengeBasamak = 4;
  static constexpr int PuntoBaslik = 46;
  static constexpr int PuntoBolum = 32;
  static constexpr int PuntoMetin = 28;
  static constexpr int PuntoDugme = 30;
  static constexpr int PuntoGiris = 34;
  static constexpr int UzaktanMenuVarsayilanSaniye = 300;
  static constexpr int UzaktanMenuEnAzSaniye = 30;
  static constexpr int UzaktanMenuEnCokSaniye = 1800;
  static constexpr float KartGenislik = 1320;
  static constexpr float KartYukseklik = 840;
  static constexpr float IcPay = 32;
  static constexpr float SatirGenislik = 1256;
  static constexpr float BaslikYukseklik = 48;
  static constexpr float TaniYukseklik = 400;
  static constexpr float BilgiYukseklik = 90;
  static constexpr float DugmeAlaniYukseklik = 216;
  static constexpr int SiralamaSirasi = 5000;
  // Most characters the answer code input takes.
  static constexpr std::size_t GirisEnCok = 16;

  static constexpr Color Perde{0.03f, 0.05f, 0.04f, 0.94f};
  static constexpr Color Kart{0.09f, 0.14f, 0.11f, 1};
  static constexpr Color Krem{0.95f, 0.91f, 0.84f, 1};
  static constexpr Color Altin{0.91f, 0.75f, 0.39f, 1};
  static constexpr Color Kirmizi{0.90f, 0.28f, 0.30f, 1};
  static constexpr Color DugmeYuz{0.16f, 0.24f, 0.18f, 1};
  static constexpr Color DugmeYikici{0.30f, 0.13f, 0.13f, 1};
  static constexpr Color TaniZemin{0, 0, 0, 0.22f};
  static constexpr Color GirisZemin{0.05f, 0.08f, 0.06f, 1};
  static constexpr Color GirisIpucu{0.95f, 0.91f, 0.84f, 0.4f};

  // Name of the screen's object and of its canvas.
  static constexpr const char* KokAdi = "DestekEkrani";

  explicit DestekEkrani(std::optional<std::string> font);
  ~DestekEkrani() override;

  // Opens the screen when none is open; otherwise does nothing. No font: the
  // engine's built-in one.
  static void Ac(const std::optional<std::string>& font = std::nullopt);
  // Opens the screen when needed and goes straight to the recovery menu for
  // `sureSaniye` (0 or less: 300; then held to 30..1800). True when a screen is open.
  static bool KurtarmaMenusuAc(int sureSaniye);
  static bool Acik();
  // The open screen, or null.
  static DestekEkrani* Open();
  // A new device code: 4 decimal digits, leading zeros included.
  static std::string ChallengeUret();
  // A size for the recovery menu: "bilinmiyor", "512 B", "1.5 KB", "2.0 MB".
  static std::string Boyut(std::int64_t bayt);

  // Closes this screen.
  void Kapat();
  // The screen's canvas (null once closed).
  const platform::ui::NodePtr& Canvas() const { return _canvas.get(); }

  void Update() override;
  void OnDestroy() override;

 private:
  using Eylem = std::function<void()>;

  void Kur();
  void Baslik(const std::string& metin);
  void TaniYaz(const std::optional<std::string>& metin);
  void Bilgi(const std::string& metin);
  void DugmeAlani();
  void DugmeleriKaldir();
  void Dugme(const std::string& etiket, Eylem tikla, bool yikici);
  void Giris(const std::string& ipucu);
  void Guvenli(const Eylem& eylem);
  // Taken when a request starts; its reply may touch the screen only while this
  // holds: the screen is still open and not shutting down.
  std::function<bool()> Hala();

  void AnaMenu(const std::string& bilgi);
  void TaniKopyala();
  void DestekKaydi();
  void KodEkrani();
  void KodDogrula();
  void KurtarmaMenusu(int sure);
  void Onay(const std::string& mesaj, Eylem evet);
  void Geri();
  void KurtarmaBaslat(const std::string& tur, const std::string& sebep);
  void MenuyuAc(int sure);
  int KalanSaniye() const;

  std::string _font;
  platform::ui::ScopedNode _canvas;
  platform::ui::NodePtr _kart;
  platform::ui::NodePtr _baslik;
  platform::ui::NodePtr _tani;
  platform::ui::NodePtr _icerik;
  platform::ui::NodePtr _bilgi;
  platform::ui::NodePtr _dugmeler;
  platform::ui::NodePtr _giris;
  std::optional<std::string> _challenge;
  bool _menuAcik = false;
  double _menuBitis = 0;
  // "Kaydedildi" is shown and the app is shutting down: no view comes back.
  bool _kaydedildi = false;
  bool _kapandi = false;
  // Expires with the screen; replies that arrive later check it.
  std::shared_ptr<int> _canli = std::make_shared<int>(0);
};

}  // namespace zarnovel::core
