/*
 * Brings the bundles of one label into the local cache as a coroutine that takes four steps: start
 * the content system, look for the label in its catalogs, ask how many bytes are missing, and
 * download them. Each step waits on an operation or checks a result, and can end the run early. An
 * operation's result or error text is read first and the operation released after that. The
 * outcome goes to the caller's callback, while progress goes to PatchScreen.
 */
#include "core/package/icerik_indirme.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_adres.hpp"
#include "core/package/paket_katalog.hpp"
#include "core/support/shell_log.hpp"
#include "platform/content/content_system.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "shell/text.hpp"

namespace zarnovel::core {
namespace {

namespace content = platform::content;
using content::OperationStatus;

constexpr std::string_view kEtiket = "[Icerik]";
constexpr std::string_view kIndiriliyor = "Oyun içeriği indiriliyor… ";

platform::Console& Konsol() {
  return platform::Engine::Current().console;
}

// The label counts as present as soon as one loaded catalog has a location for it.
bool EtiketVar(const content::ContentSystem& sistem) {
  const std::string etiket(IcerikIndirme::Etiket);
  for (const auto& katalog : sistem.ResourceLocators()) {
    std::vector<content::Location> yerler;
    // A catalog that answers yes but lists no location does not count.
    if (katalog->Locate(etiket, yerler) && !yerler.empty()) return true;
  }
  return false;
}

}  // namespace

std::string IcerikIndirme::Mb(std::int64_t bayt) {
  return text::FormatOneDecimal(static_cast<double>(bayt) / 1024.0 / 1024.0) + " MB";
}

Routine IcerikIndirme::Indir(Sonuc sonuc) {
  // Empties the callback before calling it, so it can run only once; a missing callback is
  // allowed. The captured reference stays valid across waits because the parameter lives in the
  // coroutine's frame.
  auto bitir = [&sonuc](bool ok, std::optional<std::string> sebep) {
    if (sonuc) std::exchange(sonuc, {})(ok, sebep);
  };

  IslemTutucu tutucu;
  content::ContentSystem* sistem = nullptr;
  content::Operation baslat;
  // Catches only what is thrown while starting; an operation that starts and then fails shows it
  // in its status after the wait.
  try {
    PaketAdres::Kur();
    sistem = &content::ContentSystem::Current();
    baslat = tutucu.Tut(sistem->InitializeAsync());
  } catch (...) {
    bitir(false, "Assetra başlatılamadı: " + InnermostMessage(std::current_exception()));
    co_return;
  }
  co_await baslat;
  if (baslat.Status() != OperationStatus::Succeeded) {
    const std::string hata = PaketKatalog::IslemHata(baslat);
    PaketKatalog::IslemBirak(baslat, kEtiket);
    bitir(false, "Assetra başlatılamadı: " + hata);
    co_return;
  }
  PaketKatalog::IslemBirak(baslat, kEtiket);

  // Needs the catalogs that initialisation loaded. A missing label counts as success, so such a
  // catalog does not hold up the boot.
  if (!EtiketVar(*sistem)) {
    Konsol().Warning(std::string(kEtiket) +
                     " 'icerik' etiketi katalogda yok → toplu indirme atlandı.");
    bitir(true, std::nullopt);
    co_return;
  }

  content::SizeOperation boyutIslem = sistem->GetDownloadSizeAsync(std::string(Etiket));
  // The typed handle stays in its own variable because Result is read from it below.
  tutucu.Tut(boyutIslem);
  co_await boyutIslem;
  if (boyutIslem.Status() != OperationStatus::Succeeded) {
    const std::string hata = PaketKatalog::IslemHata(boyutIslem);
    PaketKatalog::IslemBirak(boyutIslem, kEtiket);
    bitir(false, "indirme boyutu alınamadı: " + hata);
    co_return;
  }
  const std::int64_t toplam = boyutIslem.Result();
  PaketKatalog::IslemBirak(boyutIslem, kEtiket);
  // Nothing is missing, so the loading screen is left as it was.
  if (toplam <= 0) {
    Konsol().Log(std::string(kEtiket) + " içerik önbellekte, indirme yok.");
    bitir(true, std::nullopt);
    co_return;
  }

  // The cap leaves the download at least 0.3 of the bar, from 0.4 to 0.7.
  const float baslangic = std::min(PatchScreen::Progress(), BaslaTavan);
  const std::string toplamMetin = Mb(toplam);
  Konsol().Log(std::string(kEtiket) + " indirilecek: " + toplamMetin);
  ShellLog::Paket("icerik_indirme", toplamMetin);
  PatchScreen::Step(baslangic, std::string(kIndiriliyor) + "0 / " + toplamMetin);

  content::Operation indirme = tutucu.Tut(sistem->DownloadDependenciesAsync(std::string(Etiket)));
  // Polled frame by frame instead of awaited, so that progress can be drawn meanwhile.
  while (!indirme.IsDone()) {
    const content::DownloadStatus durum = indirme.GetDownloadStatus();
    const float f = std::clamp(durum.Percent(), 0.0f, 1.0f);
    // From a start of 0.25, half the download gives 0.25 + 0.45 * 0.5 = 0.475.
    PatchScreen::Step(baslangic + (BitisProgress - baslangic) * f,
                      std::string(kIndiriliyor) + Mb(durum.downloadedBytes) + " / " + toplamMetin);
    co_await NextFrame();
  }
  const bool basarili = indirme.Status() == OperationStatus::Succeeded;
  const std::string hata = basarili ? std::string() : PaketKatalog::IslemHata(indirme);
  PaketKatalog::IslemBirak(indirme, kEtiket);
  if (!basarili) {
    bitir(false, "indirme başarısız: " + hata);
    co_return;
  }
  // The loop draws only while the download is unfinished, so the end of the band is set here.
  PatchScreen::Step(BitisProgress, "Oyun içeriği hazır.");
  Konsol().Log(std::string(kEtiket) + " indirildi: " + toplamMetin);
  bitir(true, std::nullopt);
}

}  // namespace zarnovel::core
