/*
 * Runs the catalog update as one chain of awaited steps: the hash gate, then Assetra's
 * initialization, its catalog check and the update itself. Each step starts only after the one
 * before it succeeded, and an early ending reports through the same callback. Operation handles
 * are recorded in a holder owned by the routine's frame and also released explicitly once their
 * status and result have been read. The hash confirmed by the gate lives in process-wide state,
 * where later log lines pick it up.
 */
#include "core/package/paket_katalog.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_adres.hpp"
#include "core/package/paket_indirici.hpp"
#include "core/package/paket_telemetri.hpp"
#include "platform/content/catalog_format.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/url_path.hpp"
#include "platform/web.hpp"
#include "shell/text.hpp"

namespace zarnovel::core {
namespace {

namespace content = platform::content;
using content::OperationStatus;

constexpr std::string_view kEtiket = "[PaketKatalog]";

struct State {
  std::optional<std::string> sonHash;
};

// The state is a function-local static, built on first use, so the reset hook and other callers do
// not depend on initialization order.
State& S() {
  static State state;
  return state;
}

const platform::ResetHook kReset{[] { S() = State{}; }};

platform::Console& Konsol() {
  return platform::Engine::Current().console;
}

}  // namespace

// Exceptions are swallowed for each operation: one leaving a destructor would end the process, and
// one failed release must not keep the remaining operations from being released.
IslemTutucu::~IslemTutucu() {
  auto* sistem = content::ContentSystem::TryCurrent();
  if (!sistem) return;  // a system that is gone took its operations with it
  for (const auto& islem : islemler_) {
    if (!islem.IsValid()) continue;
    try {
      sistem->Release(islem);
    } catch (...) {
    }
  }
}

// Stores a copy but returns the caller's own reference, so later growth of the vector cannot
// invalidate what was returned. When given a temporary, the result must be copied within the same
// expression, as Guncelle does.
const content::Operation& IslemTutucu::Tut(const content::Operation& islem) {
  islemler_.push_back(islem);
  return islem;
}

std::optional<std::string> PaketKatalog::HashYolu(const std::optional<std::string>& katalogYolu) {
  if (text::IsNullOrWhiteSpace(katalogYolu)) return std::nullopt;
  return content::HashFilePath(*katalogYolu);
}

std::optional<std::string> PaketKatalog::SonHash() {
  return S().sonHash;
}

// Guncelle calls this before IslemBirak, because the failure can be read only while the handle is
// valid; an invalid one gives the placeholder text.
std::string PaketKatalog::IslemHata(const content::Operation& islem) {
  std::string mesaj;
  if (islem.IsValid()) mesaj = InnermostMessage(islem.OperationException());
  return mesaj.empty() ? "(sebep yok)" : mesaj;
}

void PaketKatalog::IslemBirak(const content::Operation& islem, std::string_view etiket) {
  if (!islem.IsValid()) return;
  try {
    content::ContentSystem::Current().Release(islem);
  } catch (...) {
    Konsol().Warning(std::string(etiket) +
                     " handle bırakılamadı: " + InnermostMessage(std::current_exception()));
  }
}

Routine PaketKatalog::HashKapisi(PaketManifest manifest, KapiSonuc sonuc) {
  // The callback is emptied before it is invoked, so a second call to bitir does nothing. An empty
  // callback is accepted too.
  auto bitir = [&sonuc](bool gecti, std::optional<std::string> sebep) {
    if (sonuc) std::exchange(sonuc, {})(gecti, sebep);
  };
  // A missing catalog and a blank hash end alike here. Past the check below, manifest.catalog is
  // known to be present, which is why the path can be read without another test.
  const std::optional<std::string> beklenen =
      manifest.catalog ? manifest.catalog->hash : std::optional<std::string>{};
  if (text::IsNullOrWhiteSpace(beklenen)) {
    bitir(false, "manifest'te katalog hash'i yok");
    co_return;
  }
  const auto hashYolu = HashYolu(manifest.catalog->path);
  if (!hashYolu) {
    // A parsed manifest always names its catalog; this guards hand-made ones.
    bitir(false, "manifest'te katalog yolu yok");
    co_return;
  }

  std::unique_ptr<platform::WebRequest> istek;
  const std::string adres = PaketIndirici::PaketKokUrl() + "/" + platform::EncodeUrlPath(*hashYolu);
  try {
    istek = platform::Engine::Current().web().Get(adres);
    // Asks caches on the way to revalidate, since an old stored hash would make a newly published
    // catalog look mismatched.
    istek->SetRequestHeader("Cache-Control", "no-cache");
    istek->SetTimeout(TimeoutSaniye);
    istek->SetMaxBytes(PaketIndirici::KisaBelgeSiniri);
    istek->Send();
  } catch (...) {
    // An address the web layer refuses outright is as good as no connection.
    istek.reset();
  }
  if (istek) co_await *istek;

  const auto sonucTuru = istek ? istek->result() : platform::WebResult::ConnectionError;
  // No connection counts as a pass, but with a reason, and sonHash keeps its former value. Any
  // other unsuccessful result falls through to the end and refuses the update.
  if (sonucTuru == platform::WebResult::ConnectionError) {
    bitir(true, "hash okunamadı (ağ) — Assetra kendi yoluna bırakıldı");
    co_return;
  }
  if (sonucTuru == platform::WebResult::Success) {
    // Both sides are trimmed and compared without regard to case, so a served "AB12" followed by a
    // newline matches "ab12" in the manifest.
    const std::string sunucu = text::Trim(istek->text());
    const std::string manifestte = text::Trim(*beklenen);
    if (text::EqualsIgnoreCaseOrdinal(sunucu, manifestte)) {
      S().sonHash = sunucu;
      // Assetra's check that follows reads the same file: it takes this answer
      // instead of asking again a moment later.
      content::ContentSystem::Current().NoteFreshAnswer(adres, istek->text());
      bitir(true, std::nullopt);
    } else {
      bitir(false, "katalog hash'i manifest'le uyuşmuyor (manifest " + manifestte + ", sunucu " +
                       sunucu + ") — yayın yarım olabilir");
    }
    co_return;
  }
  bitir(false, *hashYolu + " alınamadı — " + std::string(platform::WebResultName(sonucTuru)) + " " +
                   std::to_string(istek->responseCode()));
}

Routine PaketKatalog::Guncelle(PaketManifest manifest, Sonuc sonuc) {
  auto bitir = [&sonuc](bool ok) {
    if (sonuc) std::exchange(sonuc, {})(ok);
  };
  PatchScreen::Step(BaslaProgress, "İçerik güncelleniyor…");

  // Starts as false, so the update goes ahead only if the gate explicitly reports a pass. The
  // callback writes into these locals by reference, which works because this frame stays alive
  // while it awaits the gate.
  bool gecti = false;
  std::optional<std::string> sebep;
  co_await HashKapisi(std::move(manifest), [&](bool g, const std::optional<std::string>& s) {
    gecti = g;
    sebep = s;
  });
  if (!gecti) {
    PaketTelemetri::Olay("katalog_hash", sebep);
    Konsol().Error(std::string(kEtiket) + " içerik güncellemesi ATLANDI: " + sebep.value_or(""));
    bitir(false);
    co_return;
  }
  if (sebep) Konsol().Log(std::string(kEtiket) + " " + *sebep);

  // Declared ahead of the first operation, so that destroying the frame while it is suspended at a
  // later co_await still releases what was started.
  IslemTutucu tutucu;
  content::ContentSystem* sistem = nullptr;
  content::Operation baslat;
  try {
    // Kur comes before initialization and shares its try block: an exception from either is
    // reported as an "init: " failure, just like an operation that finishes unsuccessfully below.
    PaketAdres::Kur();
    sistem = &content::ContentSystem::Current();
    baslat = tutucu.Tut(sistem->InitializeAsync());
  } catch (...) {
    const std::string hata = InnermostMessage(std::current_exception());
    PaketTelemetri::Olay("katalog_guncelleme", "init: " + hata);
    Konsol().Warning(std::string(kEtiket) + " Assetra başlatılamadı: " + hata);
    bitir(false);
    co_return;
  }
  co_await baslat;
  if (baslat.Status() != OperationStatus::Succeeded) {
    const std::string hata = IslemHata(baslat);
    PaketTelemetri::Olay("katalog_guncelleme", "init: " + hata);
    Konsol().Warning(std::string(kEtiket) + " Assetra başlatılamadı: " + hata);
    IslemBirak(baslat, kEtiket);
    bitir(false);
    co_return;
  }
  IslemBirak(baslat, kEtiket);

  content::CatalogListOperation kontrol = sistem->CheckForCatalogUpdates();
  tutucu.Tut(kontrol);
  co_await kontrol;
  if (kontrol.Status() != OperationStatus::Succeeded) {
    const std::string hata = IslemHata(kontrol);
    PaketTelemetri::Olay("katalog_guncelleme", "kontrol: " + hata);
    Konsol().Log(std::string(kEtiket) + " katalog kontrolü yapılamadı: " + hata +
                 " → yüklü/önbellekli katalogla devam.");
    IslemBirak(kontrol, kEtiket);
    bitir(false);
    co_return;
  }
  // The list is copied out before the release, so it no longer depends on the operation's handle.
  std::vector<std::string> liste = kontrol.Result();
  IslemBirak(kontrol, kEtiket);
  // An empty list is a success with nothing to do. The hash logged may be one confirmed earlier,
  // or blank, when the gate passed without a connection.
  if (liste.empty()) {
    Konsol().Log(std::string(kEtiket) + " katalog zaten güncel (hash " + S().sonHash.value_or("") +
                 ").");
    bitir(true);
    co_return;
  }

  content::CatalogListOperation guncelle = sistem->UpdateCatalogs(std::move(liste));
  tutucu.Tut(guncelle);
  co_await guncelle;
  if (guncelle.Status() != OperationStatus::Succeeded) {
    const std::string hata = IslemHata(guncelle);
    PaketTelemetri::Olay("katalog_guncelleme", "update: " + hata);
    Konsol().Error(std::string(kEtiket) + " katalog güncellenemedi: " + hata +
                   " → eski katalogla devam (içerik yerleşik kalır).");
    IslemBirak(guncelle, kEtiket);
    bitir(false);
    co_return;
  }
  // Counted from the operation's result and before its release; liste was moved into the update
  // call and no longer holds the names.
  const std::size_t sayi = guncelle.Result().size();
  Konsol().Log(std::string(kEtiket) + " " + std::to_string(sayi) + " katalog güncellendi (hash " +
               S().sonHash.value_or("") + "); " +
               "bundle'lar gerekince Assetra tarafından indirilecek.");
  IslemBirak(guncelle, kEtiket);
  PatchScreen::SetProgress(BitisProgress);
  bitir(true);
}

}  // namespace zarnovel::core
