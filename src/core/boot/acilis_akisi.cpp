#include "core/boot/acilis_akisi.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/boot/game_loader.hpp"
#include "core/boot/patch_screen.hpp"
#include "core/package/icerik_indirme.hpp"
#include "core/package/kurtarma_istek.hpp"
#include "core/package/paket_depo.hpp"
#include "core/package/paket_indirici.hpp"
#include "core/package/paket_katalog.hpp"
#include "core/package/paket_kurulum.hpp"
#include "core/package/paket_manifest.hpp"
#include "core/package/paket_saglik.hpp"
#include "core/package/paket_telemetri.hpp"
#include "core/support/destek_ekrani.hpp"
#include "core/support/shell_log.hpp"
#include "core/support/shell_tani.hpp"
#include "platform/content/content_system.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "shell/device_info_writer.hpp"
#include "shell/shell.hpp"
#include "shell/shell_runtime.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel::core {
namespace {

constexpr const char* kGomulu = GameLoader::EmbeddedPackageVersion;
constexpr const char* kGeriAlindi = "Güncelleme geri alındı, uygulama sürümüyle açılıyor…";

struct State {
  bool basladi = false;
  bool kurtarildi = false;
  bool kuruldu = false;
  EventToken basariToken;
};

State& S() {
  static State state;
  return state;
}

// The loader's reset drops the success watcher with the rest of its handlers.
const platform::ResetHook kReset{[] { S() = State{}; }};

platform::Console& Console() {
  return platform::Engine::Current().console;
}

std::string Kusak(int build) {
  return "p" + std::to_string(build);
}

void KatalogOnbellegiSil() {
  try {
    const auto klasor = AcilisAkisi::KatalogOnbellekKlasor();
    if (std::filesystem::exists(klasor)) {
      std::filesystem::remove_all(klasor);
      Console().Log("[Acilis] uzak katalog önbelleği silindi: " + klasor.string());
    }
  } catch (const std::exception& e) {
    Console().Warning("[Acilis] katalog önbelleği silinemedi: " + InnermostMessage(e));
  }
}

void BundleOnbellegiSil() {
  try {
    const bool temizlendi = platform::content::ContentSystem::Current().ClearBundleCache();
    Console().Log(std::string("[Acilis] Assetra bundle önbelleği temizleniyor: ") +
                  (temizlendi ? "tamam" : "meşgul, atlandı"));
  } catch (const std::exception& e) {
    Console().Warning("[Acilis] bundle önbelleği temizlenemedi: " + InnermostMessage(e));
  }
}

void TekrarDene();
void BasariyiIzle();

// An error the user must act on needs a loading screen to show it. A game that
// loaded its own scene and then failed has taken the boot scene (and its view)
// away: the boot scene comes back, and its view picks the error up when it
// attaches. The loader's first-scene watch ignores the boot scene.
// The game's own scene may also still be on its way (a scene load lands at the
// end of the frame that asked for it), so the next scene load is watched too.
// A game that runs (the one linked into the program starts before the boot flow)
// keeps its scene: the error stays on the loading screen's state only.
void BootSahnesiniGeriGetir(platform::World& world) {
  if (PatchScreen::Error() && !PatchScreen::Current() && !GameLoader::Started() &&
      world.activeSceneName() != GameLoader::BootSceneName)
    world.LoadScene(GameLoader::BootSceneName);
}

void HataGoster(const std::string& mesaj, ScreenAction retry, ScreenAction store = {}) {
  PatchScreen::ShowError(mesaj, std::move(retry), std::move(store));
  auto& world = platform::Engine::Current().world;
  BootSahnesiniGeriGetir(world);
  auto token = std::make_shared<EventToken>();
  *token = world.sceneLoaded.Add([&world, token](const std::string&) {
    world.sceneLoaded.Remove(*token);
    BootSahnesiniGeriGetir(world);
  });
}

// A new shell generation finds the package store and the content caches of
// another one: they are reset once, and the generation is remembered.
void KusakGecisi() {
  const int g = PaketSaglik::GorulenKabuk();
  if (g == ShellInfo::Build) return;
  const std::string eski = g <= 0 ? "bilinmiyor" : Kusak(g);
  const std::string yeni = Kusak(ShellInfo::Build);
  PaketTelemetri::Olay("kabuk_kusak_degisti", eski + " → " + yeni);
  Console().Warning("[Acilis] kabuk kuşağı değişti (" + eski + " → " + yeni +
                    ") → paket/içerik altyapısı bir defalık sıfırlanıyor.");
  PaketDepo::EskiKusaklariTemizle();
  PaketSaglik::Temizle();
  KatalogOnbellegiSil();
  BundleOnbellegiSil();
  PaketSaglik::KabukGoruldu(ShellInfo::Build);
  PaketTelemetri::Olay("kabuk_kusak_temizlendi", yeni);
  Console().Log("[Acilis] kuşak geçişi tamam → " + yeni + " ile normal açılış.");
}

// Crash-loop fallback: the installed version has failed to reach the success
// mark too often. It is blacklisted and deleted, and this process stays on the
// embedded build.
void Kurtar(const std::string& surum) {
  S().kurtarildi = true;
  ShellLog::Hata("cokme_kurtarma", surum + " — çökme sayacı sınıra ulaştı");
  PaketTelemetri::Olay("cokme_kurtarma", surum);
  PaketSaglik::Reddet(surum, std::to_string(PaketSaglik::Sinir) + " ardışık açılış başarısız");
  PaketDepo::ActiveSil("çökme sayacı sınıra ulaştı: " + surum);
  KatalogOnbellegiSil();
  BundleOnbellegiSil();
  PatchScreen::SetStatus(kGeriAlindi);
  Console().Error("[Acilis] paket " + surum +
                  " iki açılışta da başarısız → GÖMÜLÜ PAKETE DÖNÜLDÜ. Bu sürüm bir daha "
                  "indirilmeyecek (kara liste).");
}

void OpenStore(const std::optional<std::string>& url) {
  Shell::Services().OpenStore(url ? std::string_view(*url) : std::string_view());
}

// This app version is too old to run: the game is not started.
void MagazaEkrani(const PaketKarar& karar) {
  const std::optional<std::string> url = karar.MagazaUrl();
  const std::string sebep = karar.Sebep().value_or("");
  ShellLog::Hata("magaza_gerekli", sebep);
  Console().Error("[Acilis] oyun açılmıyor: " + sebep + " → mağaza " +
                  url.value_or("(varsayılan)"));
  PaketTelemetri::Gonder();
  HataGoster("Bu sürüm artık desteklenmiyor.\nDevam etmek için uygulamayı güncelleyin.", TekrarDene,
             [url] { OpenStore(url); });
}

// The code of `surum` did not load or start. A downloaded package is given up
// for the embedded build within the same run; when that fails too, the error stays.
Routine YuklemeHatasi(std::string surum, std::string hata) {
  if (surum != kGomulu) {
    const std::string sebep = "hot yükleme başarısız: " + hata;
    PaketSaglik::Reddet(surum, sebep);
    PaketDepo::ActiveSil(sebep);
    KatalogOnbellegiSil();
    GameLoader::GomuluyeDon();
    GameLoader::SetProgressRange(0, 1);
    PatchScreen::SetStatus(kGeriAlindi);
    co_await GameLoader::LoadHot();
    if (GameLoader::Started()) co_return;
    if (auto son = GameLoader::LastError()) hata = *son;
  }
  ShellLog::Hata("gomulu_de_acilmadi", hata);
  PaketTelemetri::Olay("gomulu_de_acilmadi", hata);
  PaketTelemetri::Gonder();
  HataGoster("Oyun açılamadı\n" + hata, TekrarDene, [] { OpenStore(std::nullopt); });
}

void BasariOlayi() {
  if (GameLoader::LoadedPackageVersion() != kGomulu) {
    PaketTelemetri::Olay("heartbeat");
    return;
  }
  std::string sebep;
  if (S().kurtarildi) {
    sebep = "kurtarma";
  } else {
    const PaketDurum d = PaketIndirici::SonKarar().Durum();
    sebep = (d == PaketDurum::Bilinmiyor || d == PaketDurum::Yok) ? "hic_uzak" : "hot_yok";
  }
  PaketTelemetri::Olay("gomulu_ok", sebep);
}

Routine BasariBekle() {
  double gecen = 0;
  while (gecen < AcilisAkisi::BasariGraceSaniye) {
    gecen += platform::Engine::Current().time.UnscaledDeltaTime();
    co_await NextFrame();
  }
  // A game that loaded its first scene and then failed in its start is no
  // success: its counter stays, and nothing reports it as running.
  if (!GameLoader::Started()) {
    Console().Warning("[Acilis] ilk sahne açıldı ama oyun başlamadı → başarı işareti yazılmadı.");
    co_return;
  }
  PaketSaglik::Basarili();
  ShellLog::Boot("acilis_basarili",
                 GameLoader::LoadedPackageVersion() + " (" + ShellTani::Kaynak() + ")");
  BasariOlayi();
  PaketTelemetri::Gonder();
}

void BasariyiIzle() {
  auto& s = S();
  GameLoader::FirstSceneLoaded().Remove(s.basariToken);
  s.basariToken = {};
  ShellRuntime::Calistir(BasariBekle());
}

Routine Akis() {
  auto& s = S();

  // Start: the success watcher is armed once however often the sequence runs.
  GameLoader::FirstSceneLoaded().Remove(s.basariToken);
  s.basariToken = GameLoader::FirstSceneLoaded().Add(BasariyiIzle);
  const std::string kok = PaketDepo::KusakKok().string();
  Console().Log("[Acilis] kabuk " + Kusak(ShellInfo::Build) + " · paket klasörü: " + kok);
  ShellLog::Boot("zincir_basladi", "kusak " + Kusak(ShellInfo::Build) + " · " + kok);
  PatchScreen::ShowSupportButton([] { DestekEkrani::Ac(); });

  // A recovery request chosen in the last run.
  const KurtarmaSonuc kurtarma = KurtarmaIstek::Uygula();
  if (kurtarma.Var()) {
    if (kurtarma.UzagiAtla) s.kurtarildi = true;
    PatchScreen::SetStatus("Kurtarma uygulandı, uygulama sürümüyle açılıyor…");
  }

  // A new shell generation.
  KusakGecisi();

  // The installed package and the crash-loop guard.
  PaketYuklu yuklu = PaketDepo::Yuklu();
  if (yuklu.Var()) {
    const int n = PaketSaglik::Sayac(*yuklu.Surum);
    if (n > 0)
      PaketTelemetri::Olay("onceki_yarim",
                           std::to_string(n) + "/" + std::to_string(PaketSaglik::Sinir));
    if (PaketSaglik::Cokuyor(*yuklu.Surum)) {
      Kurtar(*yuklu.Surum);
      yuklu = PaketYuklu{};
    }
  }
  if (yuklu.Var()) {
    Console().Log("[Acilis] yüklü paket: " + yuklu.ToString());
    GameLoader::IndirileniKullan(yuklu);
  }

  if (!s.kurtarildi) {
    // The update check.
    co_await PaketIndirici::ManifestKontrol();
    PaketKarar karar = PaketIndirici::SonKarar();
    ShellLog::Paket("manifest", karar.ToString());

    switch (karar.Durum()) {
      case PaketDurum::Guncel:
        if (karar.Manifest()) co_await PaketKatalog::Guncelle(*karar.Manifest(), [](bool) {});
        break;
      case PaketDurum::MagazaGerekli:
        MagazaEkrani(karar);
        co_return;
      case PaketDurum::Uygun: {
        // Install. An installer that never reports counts as a network failure.
        KurulumDurum durum = KurulumDurum::Ag;
        co_await PaketKurulum::Kur(karar, [&durum](KurulumDurum d) { durum = d; });
        const std::string surum = karar.Surum().value_or("");
        ShellLog::Paket("kurulum", surum + " → " + std::string(KurulumDurumAdi(durum)));
        if (durum == KurulumDurum::Tamam) {
          if (karar.Manifest()) co_await PaketKatalog::Guncelle(*karar.Manifest(), [](bool) {});
          const PaketYuklu yeni = PaketDepo::Yuklu();
          if (yeni.Var() && *yeni.Surum == surum) {
            GameLoader::IndirileniKullan(yeni);
            s.kuruldu = true;
            PaketTelemetri::Olay("kuruldu");
          } else {
            PaketTelemetri::Olay("takas_okunamadi", surum);
            Console().Error("[Acilis] takas sonrası paket okunamadı → gömülü/yüklü paketle devam.");
          }
        }
        break;
      }
      case PaketDurum::Bilinmiyor:
      case PaketDurum::Yok:
      case PaketDurum::Hatali:
        break;
    }
  }

  // Content.
  bool icerikTamam = false;
  std::optional<std::string> icerikHata;
  co_await IcerikIndirme::Indir([&](bool ok, const std::optional<std::string>& sebep) {
    icerikTamam = ok;
    icerikHata = sebep;
  });
  if (!icerikTamam) {
    const std::string sebep = icerikHata.value_or("");
    ShellLog::Hata("icerik_indirilemedi", sebep);
    PaketTelemetri::Olay("icerik_indirilemedi", sebep);
    PaketTelemetri::Gonder();
    Console().Error("[Acilis] oyun içeriği indirilemedi: " + sebep);
    HataGoster("Oyun içeriği indirilemedi.\nİnternet bağlantınızı kontrol edip tekrar deneyin.",
               TekrarDene);
    co_return;
  }

  // Code. The attempt of a downloaded version is counted and stored
  // before its code loads, so a crash while loading still counts.
  GameLoader::SetProgressRange(std::min(PatchScreen::Progress(), AcilisAkisi::YuklemeBarTavan), 1);
  const std::string acilanSurum = GameLoader::LoadedPackageVersion();
  int deneme = 0;
  if (acilanSurum != kGomulu) co_await PaketSaglik::DenemeKaydet(acilanSurum, deneme);
  if (acilanSurum != kGomulu && deneme == 0) {
    // The crash counter could not be stored: a crash of that code would never
    // blacklist it. This start opens the embedded build instead.
    Console().Error("[Acilis] " + acilanSurum +
                    " için deneme sayacı kaydedilemedi → bu açılış gömülü paketle.");
    GameLoader::GomuluyeDon();
  }
  if (!GameLoader::Started() && GameLoader::NeedsHot()) {
    co_await GameLoader::LoadHot();
    if (!GameLoader::Started())
      co_await YuklemeHatasi(acilanSurum, GameLoader::LastError().value_or(""));
  }

  // End.
  if (GameLoader::Started()) {
    if (!ShellDeviceInfoWriter::Record().PackageVersion())
      ShellDeviceInfoWriter::SetPackageVersion(GameLoader::LoadedPackageVersion());
  }
  PaketTelemetri::Gonder();
}

void TekrarDene() {
  Console().Log("[Acilis] Tekrar dene → açılış zinciri baştan.");
  PatchScreen::ClearError();
  PaketIndirici::Sifirla();
  auto& s = S();
  s.kuruldu = false;
  s.basladi = false;
  // A failed code load used up the loader's attempt. Without a fresh one the new
  // run could not load anything, and would blacklist a package it installs
  // without ever having tried it; the run picks its package again from the store.
  if (!GameLoader::Started() && GameLoader::LastError()) GameLoader::GomuluyeDon();
  AcilisAkisi::Baslat();
}

}  // namespace

std::filesystem::path AcilisAkisi::KatalogOnbellekKlasor() {
  return platform::Engine::Current().folders.persistentData /
         platform::content::kCatalogCacheFolderName;
}

void AcilisAkisi::Baslat() {
  auto& s = S();
  if (s.basladi) return;
  s.basladi = true;
  ShellRuntime::Calistir(Akis());
}

void AcilisAkisi::OnbellekleriSil() {
  KatalogOnbellegiSil();
  BundleOnbellegiSil();
}

bool AcilisAkisi::Kurtarildi() {
  return S().kurtarildi;
}
bool AcilisAkisi::Kuruldu() {
  return S().kuruldu;
}
bool AcilisAkisi::Basladi() {
  return S().basladi;
}

}  // namespace zarnovel::core
