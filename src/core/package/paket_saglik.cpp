#include "core/package/paket_saglik.hpp"

#include <utility>

#include "core/package/paket_telemetri.hpp"
#include "core/package/tercih_kaydet.hpp"
#include "platform/engine.hpp"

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

bool Kaydet(platform::Prefs& p, std::string_view ne) {
  return TercihKaydet(p, "[PaketSaglik]", ne);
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

int PaketSaglik::Deneme(std::string_view surum) {
  auto* p = Tercihler();
  if (surum.empty() || !p) return 0;
  // Another version's count starts over at 1.
  const int n = Sayac(surum) + 1;
  const std::optional<std::string> oncekiSurum =
      p->HasKey(AnahtarSurum) ? std::optional(p->GetString(AnahtarSurum)) : std::nullopt;
  const bool sayiVardi = p->HasKey(AnahtarSayi);
  const int oncekiSayi = p->GetInt(AnahtarSayi, 0);
  p->SetString(AnahtarSurum, std::string(surum));
  p->SetInt(AnahtarSayi, n);
  // Saved before the code loads: a crash while loading must still leave the count behind.
  if (!Kaydet(*p, AnahtarSayi)) {
    // Not counted, so not to be run: the entries go back to what the disk holds,
    // and a later save cannot record a start that never happened.
    if (oncekiSurum)
      p->SetString(AnahtarSurum, *oncekiSurum);
    else
      p->DeleteKey(AnahtarSurum);
    if (sayiVardi)
      p->SetInt(AnahtarSayi, oncekiSayi);
    else
      p->DeleteKey(AnahtarSayi);
    return 0;
  }
  S().denenen = std::string(surum);
  Konsol(platform::LogType::Log, "[PaketSaglik] uzak paket " + std::string(surum) +
                                     " açılıyor — deneme " + std::to_string(n) + "/" +
                                     std::to_string(Sinir) + ".");
  return n;
}

void PaketSaglik::Basarili() {
  auto& s = S();
  if (!s.denenen) return;
  const std::string surum = std::move(*s.denenen);
  s.denenen.reset();
  if (auto* p = Tercihler()) {
    SayaciSil(*p);
    Kaydet(*p, AnahtarSayi);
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
