#include "core/package/paket_saglik.hpp"

#include <chrono>
#include <future>
#include <utility>

#include "core/package/paket_telemetri.hpp"
#include "core/package/tercih_kaydet.hpp"
#include "platform/engine.hpp"
#include "shell/future_ready.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::core {
namespace {

struct State {
  std::optional<std::string> denenen;
};

State& S() {
  static State state;
  return state;
}

const platform::ResetHook kReset{[] { S() = State{}; }};

platform::Prefs* Tercihler() {
  auto* engine = platform::Engine::TryCurrent();
  return engine ? &engine->prefs() : nullptr;
}

void Konsol(platform::LogType tur, const std::string& metin) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Write(tur, metin);
}

void Kaydet(platform::Prefs& p, std::string_view ne) {
  TercihKaydet(p, "[PaketSaglik]", ne);
}

void SayaciSil(platform::Prefs& p) {
  p.DeleteKey(PaketSaglik::AnahtarSayi);
  p.DeleteKey(PaketSaglik::AnahtarSurum);
}

}  // namespace

int PaketSaglik::GorulenKabuk() {
  const auto* p = Tercihler();
  return p ? p->GetInt(AnahtarKabuk, 0) : 0;
}

void PaketSaglik::KabukGoruldu(int build) {
  auto* p = Tercihler();
  if (!p) return;
  p->SetInt(AnahtarKabuk, build);
  Kaydet(*p, AnahtarKabuk);
}

std::string PaketSaglik::KaraSurum() {
  const auto* p = Tercihler();
  return p ? p->GetString(AnahtarKara, "") : std::string();
}

bool PaketSaglik::Kara(std::string_view surum) {
  // An empty version never matches, although "" is also what an empty blacklist reads as.
  return !surum.empty() && surum == KaraSurum();
}

int PaketSaglik::Sayac(std::string_view surum) {
  const auto* p = Tercihler();
  if (surum.empty() || !p) return 0;
  if (p->GetString(AnahtarSurum, "") != surum) return 0;
  return p->GetInt(AnahtarSayi, 0);
}

bool PaketSaglik::Cokuyor(std::string_view surum) {
  return Sayac(surum) >= Sinir;
}

namespace {

// A counted attempt before it is known to be on disk: what the entries held.
struct DenemeOncesi {
  int yeni = 0;
  std::optional<std::string> surum;
  bool sayiVardi = false;
  int sayi = 0;
};

DenemeOncesi DenemeYaz(platform::Prefs& p, std::string_view surum) {
  DenemeOncesi o;
  // Another version's count starts over at 1.
  o.yeni = PaketSaglik::Sayac(surum) + 1;
  if (p.HasKey(PaketSaglik::AnahtarSurum)) o.surum = p.GetString(PaketSaglik::AnahtarSurum);
  o.sayiVardi = p.HasKey(PaketSaglik::AnahtarSayi);
  o.sayi = p.GetInt(PaketSaglik::AnahtarSayi, 0);
  p.SetString(PaketSaglik::AnahtarSurum, std::string(surum));
  p.SetInt(PaketSaglik::AnahtarSayi, o.yeni);
  return o;
}

int DenemeBitir(platform::Prefs& p, std::string_view surum, const DenemeOncesi& o,
                bool kaydedildi) {
  if (!kaydedildi) {
    // Not counted, so not to be run: the entries go back to what the disk holds,
    // and a later save cannot record a start that never happened.
    TercihKaydedilemedi("[PaketSaglik]", PaketSaglik::AnahtarSayi);
    if (o.surum)
      p.SetString(PaketSaglik::AnahtarSurum, *o.surum);
    else
      p.DeleteKey(PaketSaglik::AnahtarSurum);
    if (o.sayiVardi)
      p.SetInt(PaketSaglik::AnahtarSayi, o.sayi);
    else
      p.DeleteKey(PaketSaglik::AnahtarSayi);
    return 0;
  }
  S().denenen = std::string(surum);
  Konsol(platform::LogType::Log, "[PaketSaglik] uzak paket " + std::string(surum) +
                                     " açılıyor — deneme " + std::to_string(o.yeni) + "/" +
                                     std::to_string(PaketSaglik::Sinir) + ".");
  return o.yeni;
}

// How long the start's counter save is waited for inside the frame before the
// frames go on: a small share of a frame.
constexpr std::chrono::milliseconds kKayitKisaBekleme{3};

}  // namespace

int PaketSaglik::Deneme(std::string_view surum) {
  auto* p = Tercihler();
  if (surum.empty() || !p) return 0;
  const DenemeOncesi once = DenemeYaz(*p, surum);
  // Saved before the code loads: a crash while loading must still leave the count behind.
  return DenemeBitir(*p, surum, once, p->Save());
}

Routine PaketSaglik::DenemeKaydet(std::string surum, int& sayi) {
  sayi = 0;
  auto* p = Tercihler();
  if (surum.empty() || !p) co_return;
  const DenemeOncesi once = DenemeYaz(*p, surum);
  // The sync can take hundreds of milliseconds on a busy disk: frames go on
  // while a worker does it, and the routine ends once the count is durable.
  // On a quiet disk it takes a few milliseconds, and a frame waited for it
  // would be most of the start's waiting: that long is waited for here.
  const std::shared_future<bool> kayit = p->SaveInBackground();
  kayit.wait_for(kKayitKisaBekleme);
  co_await WaitUntil([&kayit] { return Ready(kayit); });
  // The engine (and its store) may have gone while the worker saved.
  if (Tercihler() != p) co_return;
  sayi = DenemeBitir(*p, surum, once, kayit.get());
}

void PaketSaglik::Basarili() {
  auto& s = S();
  if (!s.denenen) return;
  const std::string surum = std::move(*s.denenen);
  s.denenen.reset();
  if (auto* p = Tercihler()) {
    SayaciSil(*p);
    // The game is running by now: the sync must not cost it a frame.
    KayitBekle(p->SaveInBackground(), "[PaketSaglik]", AnahtarSayi);
  }
  Konsol(platform::LogType::Log,
         "[PaketSaglik] açılış başarılı — " + surum + " sayacı sıfırlandı.");
}

void PaketSaglik::SayaciSifirla() {
  S().denenen.reset();
  if (auto* p = Tercihler()) {
    SayaciSil(*p);
    Kaydet(*p, AnahtarSayi);
  }
}

void PaketSaglik::Reddet(std::string_view surum, std::string_view sebep) {
  if (surum.empty()) return;
  S().denenen.reset();
  const std::string s(surum);
  if (auto* p = Tercihler()) {
    p->SetString(AnahtarKara, s);
    SayaciSil(*p);
    Kaydet(*p, AnahtarKara);
  }
  PaketTelemetri::Olay("kara_liste", s + ": " + std::string(sebep));
  Konsol(platform::LogType::Error,
         "[PaketSaglik] paket " + s + " KARA LİSTEYE alındı: " + std::string(sebep));
}

void PaketSaglik::Temizle() {
  S().denenen.reset();
  if (auto* p = Tercihler()) {
    p->DeleteKey(AnahtarKara);
    SayaciSil(*p);
    p->DeleteKey(AnahtarKabuk);
    Kaydet(*p, AnahtarKara);
  }
  Konsol(platform::LogType::Log, "[PaketSaglik] sayaç, kara liste ve kuşak kaydı temizlendi.");
}

std::optional<std::string> PaketSaglik::Denenen() {
  return S().denenen;
}

}  // namespace zarnovel::core
