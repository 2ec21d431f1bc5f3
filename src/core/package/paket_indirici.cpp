#include "core/package/paket_indirici.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_depo.hpp"
#include "core/package/paket_imza.hpp"
#include "core/package/paket_saglik.hpp"
#include "core/package/paket_telemetri.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/java.hpp"
#include "platform/web.hpp"
#include "shell/app_config.hpp"
#include "shell/arkaplan.hpp"
#include "shell/text.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel::core {
namespace {

// What outlives a single check. The version code has its own flag because 0 is also a valid cached
// result, meaning that the read failed.
struct State {
  bool kontrolEdildi = false;
  PaketKarar sonKarar;
  bool apkOkundu = false;  // read once per process; a failed read caches 0
  int apkKodu = 0;
};

// A function-local static is built on first use, so it is ready whichever static initialiser asks
// for it first.
State& S() {
  static State state;
  return state;
}

// The process-wide reset also forgets the cached version code, which Sifirla leaves in place.
const platform::ResetHook kReset{[] { S() = State{}; }};

// Null when there is no engine; the three helpers below then drop their line.
platform::Console* Konsol() {
  auto* engine = platform::Engine::TryCurrent();
  return engine ? &engine->console : nullptr;
}
void Log(const std::string& metin) {
  if (auto* k = Konsol()) k->Log(metin);
}
void Uyari(const std::string& metin) {
  if (auto* k = Konsol()) k->Warning(metin);
}
void Hata(const std::string& metin) {
  if (auto* k = Konsol()) k->Error(metin);
}

// Without an engine the answer is false, so the folder and platform names fall back to the Android
// ones.
bool AppleTelefon() {
  const auto* engine = platform::Engine::TryCurrent();
  return engine && engine->app.platform == "ios";
}

const std::string kKabuk = std::to_string(ShellInfo::Build);

// The check's end: the decision is kept and said once on the console.
void Bitir(PaketKarar karar) {
  // The decision is stored before anything is logged, and the lines below read it from the stored
  // copy because the parameter has been moved from.
  auto& s = S();
  s.sonKarar = std::move(karar);
  const PaketKarar& k = s.sonKarar;
  const std::string surum = k.Surum().value_or("");
  const std::string sebep = k.Sebep().value_or("");
  switch (k.Durum()) {
    case PaketDurum::Guncel:
      Log("[Paket] sunucu " + surum + " = yüklü sürüm \u2192 yapılacak iş yok.");
      break;
    case PaketDurum::Uygun:
      Log("[Paket] sunucu " + surum + ", yüklü " + PaketDepo::YukluSurum() +
          " \u2192 indiriliyor (hot kod " + (k.HotKod() ? "açık" : "KAPALI, yalnız içerik") + ").");
      break;
    case PaketDurum::MagazaGerekli:
      Uyari("[Paket] paket " + surum + " bu APK'yı aşıyor (" + sebep +
            ") \u2192 mağazadan güncellenmeli: " + k.MagazaUrl().value_or("(storeUrl yok)"));
      break;
    case PaketDurum::Hatali:
      // The installed version is read from the store at this moment, so the line names the package
      // that the validation in YukluSurum leaves in place.
      Hata("[Paket] paket REDDEDİLDİ: " + sebep + " \u2192 " + PaketDepo::YukluSurum() +
           " paketiyle devam.");
      break;
    case PaketDurum::Bilinmiyor:
    case PaketDurum::Yok:
      Log("[Paket] uzak paket yok (" + sebep + ") \u2192 " + PaketDepo::YukluSurum() +
          " paketiyle devam.");
      break;
  }
}

// A document request on its way. Sending fails only for an address the web
// layer refuses outright, which counts as no answer at all.
struct Belge {
  std::unique_ptr<platform::WebRequest> istek;
  IndirmeSonuc sonuc;
};

// Sends at once and returns without waiting. If sending throws, the request is null, Kod stays 0
// and Hata holds the reason, so Bekle returns immediately and the caller sees the same result as
// with no network.
Belge Gonder(std::string url, std::uint64_t sinir) {
  Belge b;
  try {
    b.istek = platform::Engine::Current().web().Get(std::move(url));
    // The time-out, size bound and header are all set before Send, so they are in force from the
    // start of the transfer.
    b.istek->SetTimeout(PaketIndirici::TimeoutSaniye);
    b.istek->SetMaxBytes(sinir);
    b.istek->SetRequestHeader("Cache-Control", "no-cache");
    b.istek->Send();
  } catch (...) {
    b.istek.reset();
    b.sonuc.Hata = std::string(platform::WebResultName(platform::WebResult::ConnectionError)) +
                   " 0 " + InnermostMessage(std::current_exception());
  }
  return b;
}

// Waits for the answer and reads it; the request is released afterwards.
Routine Bekle(Belge& b) {
  if (!b.istek) co_return;
  co_await *b.istek;
  // Taking the request out of the Belge frees it when this routine ends and leaves a null behind,
  // so waiting again on the same Belge returns at once.
  auto istek = std::move(b.istek);
  IndirmeSonuc& sonuc = b.sonuc;
  sonuc.Kod = istek->responseCode();
  if (istek->result() == platform::WebResult::Success) {
    // An empty body on a successful answer gives no Veri but keeps the status in Kod, which lets
    // Kontrol tell it from an absent network.
    if (!istek->text().empty())
      sonuc.Veri = istek->text();
    else
      sonuc.Hata = "boş cevap";
  } else {
    sonuc.Hata = std::string(platform::WebResultName(istek->result())) + " " +
                 std::to_string(istek->responseCode()) + " " + istek->error();
  }
}

Routine Kontrol() {
  PatchScreen::Step(PaketIndirici::AramaProgress, "Güncelleme aranıyor…");

  // All four documents are asked for at once, so the check waits for the
  // slowest answer instead of four in a row; they are still judged one after
  // the other in the order below, and a document the decision does not reach is
  // never read.
  const std::string platformKok = PaketIndirici::PlatformKokUrl();
  const std::string paketKok = PaketIndirici::PaketKokUrl();
  constexpr auto kBelge = PaketIndirici::BelgeSiniri;
  constexpr auto kImza = PaketIndirici::KisaBelgeSiniri;
  Belge zorunluBelge = Gonder(platformKok + "/" + PaketZorunlu::DosyaAdi, kBelge);
  Belge zorunluImza = Gonder(platformKok + "/" + PaketZorunlu::ImzaAdi, kImza);
  Belge manifestBelge = Gonder(paketKok + "/" + PaketImza::ManifestFile, kBelge);
  Belge manifestImza = Gonder(paketKok + "/" + PaketImza::SignatureFile, kImza);

  co_await Bekle(zorunluBelge);
  const IndirmeSonuc& zorunlu = zorunluBelge.sonuc;
  if (zorunlu.Veri) {
    co_await Bekle(zorunluImza);
    const IndirmeSonuc& imza = zorunluImza.sonuc;
    auto karar = PaketIndirici::ZorunluDegerlendir(*zorunlu.Veri, imza.Veri.value_or(""));
    if (karar) {
      Bitir(std::move(*karar));
      co_return;
    }
  } else if (zorunlu.Kod == 0) {
    // Not even an answer: the manifest would not come either.
    Bitir(PaketKarar::Yok("ağ yok — " + zorunlu.Hata.value_or("")));
    co_return;
  }
  // An answer without a body (404 and the like): no notice is published.

  co_await Bekle(manifestBelge);
  const IndirmeSonuc& manifest = manifestBelge.sonuc;
  if (!manifest.Veri) {
    Bitir(PaketKarar::Yok("manifest alınamadı — " + manifest.Hata.value_or("")));
    co_return;
  }

  co_await Bekle(manifestImza);
  const IndirmeSonuc& imza = manifestImza.sonuc;
  if (!imza.Veri) {
    const std::string hata = imza.Hata.value_or("");
    PaketTelemetri::Olay("imza_dosyasi_yok", hata);
    Bitir(PaketKarar::Hatali("imza dosyası alınamadı — " + hata));
    co_return;
  }

  // The signature covers the bytes exactly as they came; only then are they read.
  std::optional<std::string> kod;
  if (!PaketImza::Verify(*manifest.Veri, text::ValidUtf8(*imza.Veri), kod)) {
    PaketTelemetri::Olay("imza_gecersiz", kod);
    Bitir(PaketKarar::Hatali("imza doğrulanamadı"));
    co_return;
  }

  // A manifest of many files takes longer to read than a frame lasts: it is
  // read on a worker, and judged on the main thread once it is in records.
  struct Okunan {
    std::optional<PaketManifest> manifest;
    std::string hata;
  };
  Arkaplan<Okunan> okuma([&veri = *manifest.Veri](std::stop_token) {
    Okunan o;
    o.manifest = PaketManifest::Parse(PaketIndirici::MetinOku(veri), o.hata);
    return o;
  });
  co_await okuma;
  Okunan& okunan = okuma.Sonuc();
  if (!okunan.manifest) {
    PaketTelemetri::Olay("manifest_parse", okunan.hata);
    Bitir(PaketKarar::Hatali(okunan.hata));
    co_return;
  }
  Bitir(PaketIndirici::Degerlendir(std::move(*okunan.manifest)));
}

}  // namespace

// The folder is spelt "iOS" while PlatformAdi gives "ios"; the two are not interchangeable in an
// address.
std::string PaketIndirici::PlatformKlasoru() {
  return AppleTelefon() ? "iOS" : "Android";
}
std::string PaketIndirici::PlatformAdi() {
  return AppleTelefon() ? "ios" : "android";
}
std::string PaketIndirici::KabukKlasoru() {
  return "p" + kKabuk;
}

std::string PaketIndirici::PlatformKokUrl() {
  // Every trailing slash goes, so a base ending in "//" still yields a single slash before the
  // platform folder.
  std::string base = AppConfig::Instance().paketBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + PlatformKlasoru();
}

std::string PaketIndirici::PaketKokUrl() {
  return PlatformKokUrl() + "/" + KabukKlasoru();
}

std::string PaketIndirici::MetinOku(std::string_view bytes) {
  // The byte-order mark is itself well-formed UTF-8, so it survives the conversion and can be
  // matched as three bytes afterwards.
  std::string metin = text::ValidUtf8(bytes);
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (metin.starts_with(kBom)) metin.erase(0, kBom.size());
  return metin;
}

// The caller's sonuc is held by reference across the wait, so it must outlive the routine. It is
// overwritten as a whole at the end and is untouched until then.
Routine PaketIndirici::Indir(std::string url, IndirmeSonuc& sonuc, std::uint64_t sinir) {
  Belge b = Gonder(std::move(url), sinir);
  co_await Bekle(b);
  sonuc = std::move(b.sonuc);
}

Routine PaketIndirici::ManifestKontrol() {
  auto& s = S();
  if (s.kontrolEdildi) co_return;
  // Set before the wait, so a second call made while the first is still running ends at once. That
  // caller can still see the previous decision in SonKarar.
  s.kontrolEdildi = true;
  co_await Kontrol();
}

// The version code stays cached, since it belongs to the process and not to one check.
void PaketIndirici::Sifirla() {
  auto& s = S();
  s.kontrolEdildi = false;
  s.sonKarar = PaketKarar{};
}

PaketKarar PaketIndirici::SonKarar() {
  return S().sonKarar;
}

// Tests signature presence, signature validity, readability and finally the generation. The first
// three failures report to telemetry and return nothing, which to Kontrol looks the same as a
// notice this app satisfies.
std::optional<PaketKarar> PaketIndirici::ZorunluDegerlendir(std::string_view json,
                                                            std::string_view imza) {
  if (imza.empty()) {
    PaketTelemetri::Olay("zorunlu_imza_yok", std::string(PaketZorunlu::ImzaAdi));
    Hata("[Paket] zorunlu.json var ama imzası yok \u2192 yok sayıldı.");
    return std::nullopt;
  }
  std::optional<std::string> kod;
  if (!PaketImza::Verify(json, text::ValidUtf8(imza), kod)) {
    PaketTelemetri::Olay("zorunlu_imza_gecersiz", kod);
    Hata("[Paket] zorunlu.json imzası geçersiz (" + kod.value_or("") + ") \u2192 yok sayıldı.");
    return std::nullopt;
  }
  std::string hata;
  // Parsed only after the signature held over the raw bytes; MetinOku may alter the text, so its
  // output must not be what is verified.
  const auto zorunlu = PaketZorunlu::Parse(MetinOku(json), hata);
  if (!zorunlu) {
    PaketTelemetri::Olay("zorunlu_parse", hata);
    return std::nullopt;
  }
  const std::string minKabuk = std::to_string(zorunlu->minKabuk);
  // The minimum itself is accepted: with minKabuk 13, a build of 12 is sent to the store and a
  // build of 13 passes.
  if (zorunlu->minKabuk > ShellInfo::Build) {
    PaketTelemetri::Olay("min_kabuk", "minKabuk " + minKabuk + ", APK p" + kKabuk);
    // Only the store address travels: the decision names no package version.
    PaketManifest yalnizMagaza;
    yalnizMagaza.storeUrl = zorunlu->storeUrl;
    return PaketKarar::Magaza(std::move(yalnizMagaza),
                              "minKabuk " + minKabuk + ", bu APK kabuk p" + kKabuk);
  }
  Log("[Paket] zorunlu güncelleme: minKabuk " + minKabuk + ", bu APK p" + kKabuk +
      " \u2192 geçer.");
  return std::nullopt;
}

// The manifest moves into the decision: a list of thousands of files is not copied.
PaketKarar PaketIndirici::Degerlendir(PaketManifest manifest) {
  const std::string surum = manifest.version.value_or("");
  const std::string platform = manifest.platform.value_or("");
  const std::string cihaz = PlatformAdi();

  if (manifest.schema > PaketManifest::DesteklenenSchema) {
    const std::string sema = std::to_string(manifest.schema);
    const std::string enCok = std::to_string(PaketManifest::DesteklenenSchema);
    PaketTelemetri::Olay("sema", "paket " + sema + ", APK " + enCok);
    return PaketKarar::Hatali("şema " + sema + ", bu APK en çok " + enCok + " anlıyor",
                              std::move(manifest));
  }
  if (!text::EqualsIgnoreCaseOrdinal(platform, cihaz)) {
    const std::string fark = "paket " + platform + ", cihaz " + cihaz;
    PaketTelemetri::Olay("platform", fark);
    return PaketKarar::Hatali("platform uyuşmuyor (" + fark + ")", std::move(manifest));
  }
  if (manifest.shellBuild != ShellInfo::Build) {
    const std::string paketKabuk = std::to_string(manifest.shellBuild);
    PaketTelemetri::Olay("shell_build", "paket p" + paketKabuk + ", APK p" + kKabuk);
    return PaketKarar::Hatali("paket kabuk p" + paketKabuk + " için, bu APK kabuk p" + kKabuk,
                              std::move(manifest));
  }
  const int apkKodu = CihazApkKodu();
  if (PaketDepo::ApkdanEski(manifest.createdAt, apkKodu)) {
    PaketTelemetri::Olay("paket_apkdan_eski",
                         "sunucu " + surum + ", versionCode " + std::to_string(apkKodu));
    return PaketKarar::Hatali("paket (" + surum + ") bu APK'dan eski, gömülü ile devam",
                              std::move(manifest));
  }
  const PaketYuklu yuklu = PaketDepo::Yuklu();
  const std::string yukluSurum = yuklu.Surum.value_or("embedded");
  if (surum == yukluSurum) return PaketKarar::Guncel(std::move(manifest));
  // Every signed manifest stays valid for ever, so an old one served again (a
  // replay) would take the device back to an older build. One created before
  // the installed package is refused; a deliberate rollback publishes the
  // older build again, which signs a fresh createdAt.
  if (const auto sunucu = PaketDepo::ZamanUtc(manifest.createdAt),
      yerel = PaketDepo::ZamanUtc(yuklu.Var() ? PaketDepo::ActiveOlusturma() : std::nullopt);
      yuklu.Var() && sunucu && yerel && *sunucu < *yerel) {
    const std::string fark = "sunucu " + surum + " (" + manifest.createdAt.value_or("") +
                             "), yüklü " + yukluSurum + " (" +
                             PaketDepo::ActiveOlusturma().value_or("") + ")";
    PaketTelemetri::Olay("manifest_eski", fark);
    return PaketKarar::Hatali("manifest yüklü paketten eski: " + fark, std::move(manifest));
  }
  if (PaketSaglik::Kara(surum)) {
    PaketTelemetri::Olay("kara_liste_atla", surum);
    return PaketKarar::Hatali("bu sürüm cihazda açılamadı, kara listede", std::move(manifest));
  }
  if (manifest.minApk > 0 && apkKodu > 0 && apkKodu < manifest.minApk) {
    const std::string fark = "minApk " + std::to_string(manifest.minApk) + ", cihaz versionCode " +
                             std::to_string(apkKodu);
    PaketTelemetri::Olay("min_apk", "minApk " + std::to_string(manifest.minApk) + ", versionCode " +
                                        std::to_string(apkKodu));
    return PaketKarar::Magaza(std::move(manifest), fark);
  }
  const bool hotKod = manifest.HotKodVar(cihaz);
  return PaketKarar::Uygun(std::move(manifest), hotKod);
}

int PaketIndirici::CihazApkKodu() {
  auto& s = S();
  if (s.apkOkundu) return s.apkKodu;
  // Marked first: the telemetry of a failed read asks for the code again.
  s.apkOkundu = true;
  try {
    const auto& java = platform::Engine::Current().java();
    // Goes from the player's current activity to its package manager and asks for this app's own
    // package record. The flags value 0 requests no optional details, as versionCode is present
    // without them.
    const platform::JavaObject activity = java.FindClass(platform::kPlayerActivityClass)
                                              .GetStatic<platform::JavaObject>("currentActivity");
    const auto manager = activity.Call<platform::JavaObject>("getPackageManager");
    const auto ad = activity.Call<std::string>("getPackageName");
    const auto bilgi = manager.Call<platform::JavaObject>("getPackageInfo", ad, std::int32_t{0});
    s.apkKodu = bilgi.Get<std::int32_t>("versionCode");
  } catch (...) {
    // Any exception along the chain ends as 0, which stays cached for the process, so the warning
    // and the event are not repeated by later calls.
    s.apkKodu = 0;
    const std::string mesaj = InnermostMessage(std::current_exception());
    Uyari("[Paket] versionCode okunamadı: " + mesaj);
    PaketTelemetri::Olay("version_code_okunamadi", mesaj);
  }
  return s.apkKodu;
}

}  // namespace zarnovel::core
