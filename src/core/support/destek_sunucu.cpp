/*
 * Builds the JSON bodies for a support ticket and for an answer code, posts them and turns each
 * outcome into a callback. Both routines take the same path: the body is built, Gonder fills a
 * Yanit held in the caller's frame, and the caller then looks for "0" in the reply's `hata` field,
 * which means accepted. They part on error statuses: the ticket needs a successful exchange first,
 * while the code check reads the body of any reply that has a status. A throw while building or
 * sending ends as a failure message.
 */
#include "core/support/destek_sunucu.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "core/boot/game_loader.hpp"
#include "core/package/paket_indirici.hpp"
#include "core/package/paket_telemetri.hpp"
#include "core/support/shell_log.hpp"
#include "core/support/shell_tani.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/web.hpp"
#include "shell/json_escape.hpp"
#include "shell/json_mini.hpp"
#include "shell/shell.hpp"
#include "shell/text.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel::core {
namespace {

constexpr const char* kKayitRed = "Kayıt kabul edilmedi. Lütfen biraz sonra tekrar deneyin.";
constexpr const char* kKodRed = "Kod geçersiz ya da süresi dolmuş.";

// What one exchange brought back; `kod` is 0 when no answer arrived.
struct Yanit {
  bool basarili = false;
  long kod = 0;
  std::string govde;
  std::string hata;
};

}  // namespace

// The text has to be a number to its end and fit an int: " +300 " gives 300, while "", "+" and
// "12x" give nothing.
std::optional<int> TamSayi(std::string_view s) {
  auto bosluk = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && bosluk(s.front())) s.remove_prefix(1);
  while (!s.empty() && bosluk(s.back())) s.remove_suffix(1);
  bool eksi = false;
  // from_chars takes no leading '+', so the sign is removed here and applied after the digits are
  // read.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    eksi = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Read in 64 bits, so 2147483648 after a minus sign still fits before the int range is tested.
  std::int64_t deger = 0;
  const auto [son, hata] = std::from_chars(s.data(), s.data() + s.size(), deger);
  // from_chars stops at the first character it cannot use without reporting an error, so the end
  // position is compared too.
  if (hata != std::errc() || son != s.data() + s.size()) return std::nullopt;
  if (eksi) deger = -deger;
  if (deger < std::numeric_limits<int>::min() || deger > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(deger);
}

namespace {

std::string Aciklama(const std::optional<std::string>& aciklama) {
  if (text::IsNullOrWhiteSpace(aciklama)) return "";
  // Trimmed before the cut, so outer blanks do not use up the limit.
  return text::CutUtf16(text::Trim(*aciklama), DestekSunucu::AciklamaEnCok);
}

// Posts `govde` and waits for the end of the exchange. The request lives in this
// frame only, so it is released on every path, also when the routine is stopped.
Routine Gonder(std::string yol, std::string govde, Yanit& yanit) {
  // `yanit` refers into the awaiting routine's frame, so that routine must stay suspended until
  // this one ends.
  std::unique_ptr<platform::WebRequest> istek;
  try {
    istek = platform::Engine::Current().web().Post(DestekSunucu::Kok() + yol);
    istek->SetUploadRaw(std::move(govde), "application/json");
    istek->SetRequestHeader("Content-Type", "application/json");
    istek->SetTimeout(DestekSunucu::TimeoutSaniye);
    istek->Send();
  } catch (...) {
    // `kod` stays 0, so the callers treat a request that could not be sent like one without an
    // answer.
    yanit.hata = InnermostMessage(std::current_exception());
    co_return;
  }
  co_await *istek;
  yanit.basarili = istek->result() == platform::WebResult::Success;
  yanit.kod = istek->responseCode();
  yanit.govde = istek->text();
  yanit.hata = istek->error();
}

}  // namespace

std::string DestekSunucu::Kok() {
  return Shell::Services().Config().ApiBaseUrl();
}

std::string DestekSunucu::KonuNormalize(const std::optional<std::string>& konu) {
  static constexpr std::array<std::string_view, 4> kBilinen{KonuAcilmiyor, KonuYuklemeTakildi,
                                                            KonuIndirmeHatasi, KonuCokme};
  // The match is case-sensitive; an absent topic falls through to the default as well.
  if (konu)
    for (auto k : kBilinen)
      if (*konu == k) return std::string(k);
  return KonuDiger;
}

std::string DestekSunucu::KayitGovdesi(const std::optional<std::string>& konu,
                                       const std::optional<std::string>& aciklama) {
  std::string g = "{";
  g += "\"v\":" + std::to_string(SemaSurum);
  g += ",\"installId\":" + JsonQuote(PaketTelemetri::InstallId());
  g += ",\"apk\":" + std::to_string(PaketIndirici::CihazApkKodu());
  g += ",\"shellBuild\":" + std::to_string(ShellInfo::Build);
  g += ",\"platform\":" + JsonQuote(PaketIndirici::PlatformKlasoru());
  g += ",\"paketSurum\":" + JsonQuote(GameLoader::LoadedPackageVersion());
  g += ",\"konu\":" + JsonQuote(KonuNormalize(konu));
  g += ",\"aciklama\":" + JsonQuote(Aciklama(aciklama));
  // Inserted without quoting, so the report has to be complete JSON by itself.
  g += ",\"tani\":" + ShellTani::AlanlarJson();
  g += "}";
  return g;
}

std::string DestekSunucu::KodGovdesi(const std::optional<std::string>& challenge,
                                     const std::optional<std::string>& kod) {
  std::string g = "{";
  g += "\"installId\":" + JsonQuote(PaketTelemetri::InstallId());
  g += ",\"apk\":" + std::to_string(PaketIndirici::CihazApkKodu());
  g += ",\"shellBuild\":" + std::to_string(ShellInfo::Build);
  g += ",\"challenge\":" + JsonQuote(challenge.value_or(""));
  g += ",\"kod\":" + JsonQuote(kod.value_or(""));
  g += "}";
  return g;
}

std::string DestekSunucu::AgHatasi(long responseCode) {
  if (responseCode <= 0) return "İnternet bağlantısı yok. Bu işlem için bağlantı gerekiyor.";
  return "Sunucuya ulaşıldı ama işlem tamamlanamadı (" + std::to_string(responseCode) + ").";
}

Routine DestekSunucu::KayitGonder(std::optional<std::string> konu,
                                  std::optional<std::string> aciklama, KayitSonucu sonuc) {
  // Captures the routine's own parameter, which stays in its frame across the wait; an empty
  // callback is skipped.
  auto bildir = [&sonuc](bool ok, std::optional<std::string> no, std::optional<std::string> m) {
    if (sonuc) sonuc(ok, std::move(no), std::move(m));
  };
  std::string govde;
  try {
    govde = KayitGovdesi(konu, aciklama);
  } catch (...) {
    // The 0 stands where the status goes in the other line with this code.
    ShellLog::Boot("destek_kayit_hata", "0 " + InnermostMessage(std::current_exception()));
    bildir(false, std::nullopt, AgHatasi(0));
    co_return;
  }
  Yanit yanit;
  co_await Gonder(KayitYol, std::move(govde), yanit);
  if (yanit.basarili) {
    // A successful exchange is not yet an accepted ticket: any value but "0" is a refusal.
    if (JsonMini::String(yanit.govde, "hata") == "0") {
      std::string no = JsonMini::String(yanit.govde, "kayitNo");
      ShellLog::Boot("destek_kayit", no);
      bildir(true, std::move(no), std::nullopt);
    } else {
      ShellLog::Boot("destek_kayit_red", std::to_string(yanit.kod));
      bildir(false, std::nullopt, kKayitRed);
    }
    co_return;
  }
  // No answer logs status 0; an answered 500 logs "500 " and the error text, and the message shows
  // (500).
  ShellLog::Boot("destek_kayit_hata", std::to_string(yanit.kod) + " " + yanit.hata);
  bildir(false, std::nullopt, AgHatasi(yanit.kod));
}

Routine DestekSunucu::KodDogrula(std::optional<std::string> challenge,
                                 std::optional<std::string> kod, KodSonucu sonuc) {
  auto bildir = [&sonuc](bool ok, int sure, std::optional<std::string> m) {
    if (sonuc) sonuc(ok, sure, std::move(m));
  };
  std::string govde;
  try {
    govde = KodGovdesi(challenge, kod);
  } catch (...) {
    bildir(false, 0, AgHatasi(0));
    co_return;
  }
  Yanit yanit;
  co_await Gonder(KodYol, std::move(govde), yanit);
  // An error status still carries the server's verdict in its body.
  if (yanit.kod <= 0) {
    bildir(false, 0, AgHatasi(yanit.kod));
    co_return;
  }
  if (JsonMini::String(yanit.govde, "hata") == "0") {
    // "600" gives 600 seconds; text that is no number, a value beyond int, 0 or a negative one
    // gives 300. No upper limit is applied here.
    int sure = TamSayi(JsonMini::String(yanit.govde, "gecerlilikSaniye")).value_or(0);
    if (sure <= 0) sure = VarsayilanGecerlilikSaniye;
    ShellLog::Boot("destek_kod_ok", std::to_string(sure) + "s");
    bildir(true, sure, std::nullopt);
    co_return;
  }
  ShellLog::Boot("destek_kod_red", std::to_string(yanit.kod));
  bildir(false, 0, kKodRed);
}

}  // namespace zarnovel::core
