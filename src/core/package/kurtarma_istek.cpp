#include "core/package/kurtarma_istek.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/boot/acilis_akisi.hpp"
#include "core/package/paket_depo.hpp"
#include "core/package/paket_saglik.hpp"
#include "core/package/paket_telemetri.hpp"
#include "core/package/tercih_kaydet.hpp"
#include "core/support/shell_log.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/utc_time.hpp"
#include "shell/text.hpp"

namespace zarnovel::core {
namespace {
namespace fs = std::filesystem;

void Konsol(platform::LogType tur, const std::string& metin) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Write(tur, metin);
}

platform::Prefs& Tercihler() {
  return platform::Engine::Current().prefs();
}

// Throws when the store could not be made durable: a request that only lives in
// memory would be lost with the shutdown that follows, so it must not count as
// stored.
void Kaydet(platform::Prefs& p) {
  if (!p.Save()) throw std::runtime_error("tercih deposu kaydedilemedi");
}

void GeriAl(const char* anahtar, const std::optional<std::string>& onceki) {
  auto* engine = platform::Engine::TryCurrent();
  if (!engine) return;
  if (onceki)
    engine->prefs().SetString(anahtar, *onceki);
  else
    engine->prefs().DeleteKey(anahtar);
}

// Every folder directly under the package root goes, every generation and any
// leftovers; files lying in the root stay. One folder failing does not stop the
// others.
void PaketleriSil() {
  const fs::path kok = PaketDepo::Kok();
  std::vector<fs::path> klasorler;
  try {
    std::error_code ec;
    if (!fs::exists(kok, ec)) return;
    for (const auto& giris : fs::directory_iterator(kok)) {
      // A link is not a folder of ours; it is left like a file.
      if (giris.symlink_status().type() == fs::file_type::directory)
        klasorler.push_back(giris.path());
    }
  } catch (...) {
    ShellLog::Hata("kurtarma_taranamadi", InnermostMessage(std::current_exception()));
    return;
  }
  std::sort(klasorler.begin(), klasorler.end());
  for (const auto& klasor : klasorler) {
    const std::string ad = klasor.filename().string();
    try {
      fs::remove_all(klasor);
      Konsol(platform::LogType::Log, "[Kurtarma] paket klasörü silindi: " + ad);
    } catch (...) {
      ShellLog::Hata("kurtarma_silinemedi", ad + ": " + InnermostMessage(std::current_exception()));
    }
  }
}

}  // namespace

std::string KurtarmaIstek::Bekleyen() {
  auto* engine = platform::Engine::TryCurrent();
  return engine ? engine->prefs().GetString(AnahtarIstek, "") : std::string();
}

std::string KurtarmaIstek::SonUygulanan() {
  auto* engine = platform::Engine::TryCurrent();
  return engine ? engine->prefs().GetString(AnahtarSon, "") : std::string();
}

bool KurtarmaIstek::TurGecerli(std::string_view tur) {
  return tur == TurPaketTemizle || tur == TurEmbedded || tur == TurAktifPaketSil ||
         tur == TurCacheTemizle;
}

bool KurtarmaIstek::Yaz(std::string_view tur, const std::optional<std::string>& sebep) {
  const std::string t(tur);
  if (!TurGecerli(tur)) {
    Konsol(platform::LogType::Warning, "[Kurtarma] bilinmeyen istek türü: " + t);
    return false;
  }
  // What was pending before: a request that could not be saved must not linger in
  // memory, where a later save by anyone else would make it durable after all.
  std::optional<std::string> oncekiIstek, oncekiSebep;
  try {
    const std::string tamSebep = sebep.value_or("");
    auto& p = Tercihler();
    if (p.HasKey(AnahtarIstek)) oncekiIstek = p.GetString(AnahtarIstek);
    if (p.HasKey(AnahtarSebep)) oncekiSebep = p.GetString(AnahtarSebep);
    p.SetString(AnahtarIstek, t);
    p.SetString(AnahtarSebep, text::CutUtf16(tamSebep, SebepEnCok));
    Kaydet(p);
    // The log keeps the whole reason; only the stored copy is cut.
    ShellLog::Boot("kurtarma_istek", tamSebep.empty() ? t : t + " — " + tamSebep);
    PaketTelemetri::Olay("kurtarma_istek", t);
    Konsol(platform::LogType::Warning, "[Kurtarma] istek kaydedildi: " + t + " (" + tamSebep +
                                           ") \u2192 yeniden başlatmada uygulanacak.");
    return true;
  } catch (...) {
    Konsol(platform::LogType::Error,
           "[Kurtarma] istek yazılamadı: " + InnermostMessage(std::current_exception()));
    GeriAl(AnahtarIstek, oncekiIstek);
    GeriAl(AnahtarSebep, oncekiSebep);
    return false;
  }
}

void KurtarmaIstek::Iptal() {
  auto* engine = platform::Engine::TryCurrent();
  if (!engine) return;
  auto& p = engine->prefs();
  p.DeleteKey(AnahtarIstek);
  p.DeleteKey(AnahtarSebep);
  TercihKaydet(p, "[Kurtarma]", AnahtarIstek);
}

KurtarmaSonuc KurtarmaIstek::Uygula() {
  const std::string tur = Bekleyen();
  if (tur.empty()) return {};
  const std::string sebep = Tercihler().GetString(AnahtarSebep, "");

  Konsol(platform::LogType::Warning, "[Kurtarma] istek uygulanıyor: " + tur + " (" + sebep + ")");
  ShellLog::Boot("kurtarma_uygula", tur);
  PaketTelemetri::Olay("kurtarma_uygula", tur);

  std::string mesaj;
  bool uzagiAtla = false;
  bool silindi = false;  // the deletions are through: the remote update must not
                         // bring them back
  try {
    if (tur == TurPaketTemizle) {
      PaketleriSil();
      AcilisAkisi::OnbellekleriSil();
      silindi = true;
      PaketSaglik::SayaciSifirla();
      mesaj = "indirilen paketler ve içerik önbelleği silindi";
      uzagiAtla = true;
    } else if (tur == TurEmbedded) {
      const PaketYuklu y = PaketDepo::Yuklu();
      const bool vardi = y.Surum && !y.Surum->empty();
      if (vardi) PaketSaglik::Reddet(*y.Surum, "kullanıcı/destek isteği: uygulama sürümüyle aç");
      PaketDepo::ActiveSil("kurtarma: embedded'a dön");
      AcilisAkisi::OnbellekleriSil();
      silindi = true;
      mesaj = "uygulama sürümüne dönüldü";
      if (vardi) mesaj += " (" + *y.Surum + " kara listede)";
      uzagiAtla = true;
    } else if (tur == TurAktifPaketSil) {
      PaketDepo::ActiveSil("kurtarma: aktif paket sil");
      AcilisAkisi::OnbellekleriSil();
      silindi = true;
      PaketSaglik::SayaciSifirla();
      mesaj = "aktif paket silindi";
      uzagiAtla = true;
    } else if (tur == TurCacheTemizle) {
      AcilisAkisi::OnbellekleriSil();
      mesaj = "içerik önbelleği temizlendi";
    } else {
      // Written by another build, perhaps: consumed without doing anything.
      mesaj = "bilinmeyen istek yok sayıldı";
    }
  } catch (...) {
    mesaj = "hata: " + InnermostMessage(std::current_exception());
    ShellLog::Hata("kurtarma_hata", tur + ": " + mesaj);
    uzagiAtla = silindi && tur != TurCacheTemizle;
  }

  try {
    auto& p = Tercihler();
    p.DeleteKey(AnahtarIstek);
    p.DeleteKey(AnahtarSebep);
    p.SetString(AnahtarSon, tur + "|" + platform::UtcSimdi() + "|" + mesaj);
    // Unsaved, the applied request would be applied again at the next start.
    TercihKaydet(p, "[Kurtarma]", AnahtarIstek);
  } catch (...) {
    // The result still reaches the boot flow; the record is only for support.
  }

  ShellLog::Boot("kurtarma_sonuc", tur + " — " + mesaj);
  PaketTelemetri::Olay("kurtarma_sonuc", tur + ": " + mesaj);
  return KurtarmaSonuc{tur, uzagiAtla, mesaj};
}

}  // namespace zarnovel::core
