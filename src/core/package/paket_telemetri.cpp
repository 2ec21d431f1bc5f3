/*
 * Collects boot and update events in memory and posts them as one JSON body. Olay stamps an event
 * with time, version and device data and queues it; Gonder turns the queue into a body with Govde,
 * empties it and starts Yolla on the shell runner, or discards the body when no API address is
 * configured. The queue, the install id and the last result share one State, which the reset hook
 * empties. Olay, Gonder, InstallId and Acik catch whatever is thrown inside them, so callers need
 * no handler.
 */
#include "core/package/paket_telemetri.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "core/boot/game_loader.hpp"
#include "core/package/paket_indirici.hpp"
#include "core/package/tercih_kaydet.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/utc_time.hpp"
#include "platform/web.hpp"
#include "shell/app_config.hpp"
#include "shell/json_escape.hpp"
#include "shell/shell_runtime.hpp"
#include "shell/text.hpp"
#include "zarnovel/routine.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel::core {
namespace {

struct State {
  std::deque<PaketTelemetri::Olayi> kuyruk;
  std::string installId;
  std::optional<std::string> sonSonuc;
};

State& S() {
  static State state;
  return state;
}

const platform::ResetHook kReset{[] { S() = State{}; }};

void Konsol(const std::string& metin) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Log(metin);
}

// Blank text becomes nothing, so OlayJson leaves the member out. Trimming comes before the cut, so
// surrounding blanks do not use up the limit.
std::optional<std::string> Temiz(const std::optional<std::string>& s, std::size_t enCok) {
  if (text::IsNullOrWhiteSpace(s)) return std::nullopt;
  return text::CutUtf16(text::Trim(*s), enCok);
}

std::string Metin(std::string_view s) {
  return JsonQuote(s);
}

// A missing surum or platform is sent as an empty string, while a missing sebep or path is left
// out altogether.
std::string OlayJson(const PaketTelemetri::Olayi& o) {
  std::string j = "{\"kod\":" + Metin(o.Kod);
  j += ",\"ts\":" + Metin(o.Ts);
  j += ",\"surum\":" + Metin(o.Surum.value_or(""));
  j += ",\"apk\":" + std::to_string(o.Apk);
  j += ",\"shellBuild\":" + std::to_string(o.ShellBuild);
  j += ",\"platform\":" + Metin(o.Platform.value_or(""));
  if (o.Sebep) j += ",\"sebep\":" + Metin(*o.Sebep);
  if (o.Path) j += ",\"path\":" + Metin(*o.Path);
  j += '}';
  return j;
}

// The whole queue when it fits in EnCokBayt; otherwise the newest events that fit,
// always at least the newest one.
std::string Govde(const std::deque<PaketTelemetri::Olayi>& olaylar) {
  // Built before the events are walked: a new install id may fail to save, and that failure queues
  // another event into this same deque.
  const std::string bas = "{\"v\":" + std::to_string(PaketTelemetri::SemaSurum) +
                          ",\"installId\":" + Metin(PaketTelemetri::InstallId()) + ",\"olaylar\":[";
  const std::string son = "]}";
  std::vector<std::string> parcalar;
  parcalar.reserve(olaylar.size());
  std::size_t toplam = bas.size() + son.size();
  for (const auto& o : olaylar) {
    parcalar.push_back(OlayJson(o));
    toplam += parcalar.back().size();
  }
  if (parcalar.size() > 1) toplam += parcalar.size() - 1;  // separators

  std::size_t ilk = 0;
  // Dropping an event also frees its comma, hence the extra 1. With a 70-byte envelope, three
  // events of 6000 bytes make 70 + 18000 + 2 = 18072; without the oldest it is 12071, which fits
  // in 16384.
  while (toplam > PaketTelemetri::EnCokBayt && parcalar.size() - ilk > 1) {
    toplam -= parcalar[ilk].size() + 1;
    ++ilk;
  }
  std::string govde = bas;
  for (std::size_t i = ilk; i < parcalar.size(); ++i) {
    if (i > ilk) govde += ',';
    govde += parcalar[i];
  }
  govde += son;
  return govde;
}

std::string RastgeleKimlik() {
  unsigned char bayt[16];
  if (RAND_bytes(bayt, sizeof bayt) != 1) {
    // The system's generator stays as good a source of 128 bits when OpenSSL's fails.
    std::random_device rd;
    for (auto& b : bayt) b = static_cast<unsigned char>(rd());
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  // High half first: the byte 0x3f becomes "3f", so 16 bytes give 32 characters.
  for (const unsigned char b : bayt) {
    id += hex[b >> 4];
    id += hex[b & 0x0f];
  }
  return id;
}

// Yol begins with a slash, so those at the end of the base go first: a base ending in "/api//"
// gives "/api/paket/olay".
std::string Adres() {
  std::string taban = AppConfig::Instance().apiBaseUrl.value_or("");
  while (!taban.empty() && taban.back() == '/') taban.pop_back();
  return taban + std::string(PaketTelemetri::Yol);
}

// Takes its arguments by value because it goes on after Gonder has returned. The count is passed
// in for the console line, since the queue has been emptied by then.
Routine Yolla(std::string url, std::string govde, std::size_t sayi) {
  std::unique_ptr<platform::WebRequest> istek;
  std::string sonuc;
  try {
    istek = platform::Engine::Current().web().Post(url);
    istek->SetUploadRaw(std::move(govde), "application/json");
    istek->SetRequestHeader("Content-Type", "application/json");
    istek->SetTimeout(PaketTelemetri::TimeoutSaniye);
    istek->Send();
  } catch (...) {
    // The request could not be started, so the result carries status 0 and the wait below is
    // skipped.
    istek.reset();
    sonuc = std::string(platform::WebResultName(platform::WebResult::ConnectionError)) + " 0 " +
            InnermostMessage(std::current_exception());
  }
  if (istek) {
    co_await *istek;
    if (istek->result() == platform::WebResult::Success)
      sonuc = "ok " + std::to_string(istek->responseCode());
    else
      sonuc = std::string(platform::WebResultName(istek->result())) + " " +
              std::to_string(istek->responseCode()) + " " + istek->error();
    istek.reset();
  }
  S().sonSonuc = sonuc;
  Konsol("[Telemetri] " + std::to_string(sayi) + " olay \u2192 " + url + ": " + sonuc);
}

}  // namespace

void PaketTelemetri::Olay(const std::string& kod, const std::optional<std::string>& sebep,
                          const std::optional<std::string>& path) {
  try {
    if (text::IsWhiteSpace(std::string_view(kod))) return;
    auto& s = S();
    Olayi o;
    o.Kod = kod;
    o.Ts = platform::UtcSimdi();
    const std::string surum = GameLoader::LoadedPackageVersion();
    if (!surum.empty()) o.Surum = surum;
    o.Apk = PaketIndirici::CihazApkKodu();
    o.ShellBuild = ShellInfo::Build;
    o.Platform = PaketIndirici::PlatformKlasoru();
    o.Sebep = Temiz(sebep, SebepEnCok);
    o.Path = Temiz(path, PathEnCok);

    while (s.kuyruk.size() >= EnCokOlay) s.kuyruk.pop_front();
    s.kuyruk.push_back(std::move(o));

    // The console line gets the full texts; only the queued copies are trimmed and cut.
    std::string satir = "[Telemetri] " + kod;
    if (sebep) satir += " \u2014 " + *sebep;
    if (path) satir += " (" + *path + ")";
    Konsol(satir);
  } catch (...) {
    // Telemetry never takes its caller down with it.
  }
}

void PaketTelemetri::Gonder() {
  try {
    auto& s = S();
    if (s.kuyruk.empty()) return;
    const std::size_t sayi = s.kuyruk.size();
    std::string govde = Govde(s.kuyruk);
    // Emptied before sending, so events queued while the request is under way wait for the next
    // Gonder.
    s.kuyruk.clear();
    if (Acik()) {
      ShellRuntime::Calistir(Yolla(Adres(), std::move(govde), sayi));
      return;
    }
    s.sonSonuc = "kapalı";
    Konsol("[Telemetri] gönderim kapalı (Editor / apiBaseUrl boş) \u2014 " + std::to_string(sayi) +
           " olay atıldı: " + govde);
  } catch (...) {
    // Same as a failed request: the events are gone, the caller carries on.
  }
}

void PaketTelemetri::Temizle() {
  S().kuyruk.clear();
}

// Looks in the cache, then in the preferences, and makes an id only when both are empty. Without
// an engine the result is empty and is not cached, so a later call can still succeed.
std::string PaketTelemetri::InstallId() {
  auto& s = S();
  if (!s.installId.empty()) return s.installId;
  try {
    auto& prefs = platform::Engine::Current().prefs();
    const std::string anahtar(InstallIdAnahtar);
    std::string id = prefs.GetString(anahtar, "");
    if (id.empty()) {
      id = RastgeleKimlik();
      prefs.SetString(anahtar, id);
      // Unsaved, the next start makes another id: this run's events still carry this one.
      TercihKaydet(prefs, "[Telemetri]", anahtar);
      Konsol("[Telemetri] yeni installId üretildi: " + id);
    }
    s.installId = std::move(id);
  } catch (...) {
    // Without an engine there is nothing to keep an id in; try again next time.
  }
  return s.installId;
}

int PaketTelemetri::Bekleyen() {
  return static_cast<int>(S().kuyruk.size());
}

std::optional<std::string> PaketTelemetri::SonSonuc() {
  return S().sonSonuc;
}

bool PaketTelemetri::Acik() {
  try {
    const auto& taban = AppConfig::Instance().apiBaseUrl;
    return !text::IsNullOrWhiteSpace(taban);
  } catch (...) {
    return false;
  }
}

}  // namespace zarnovel::core
