#pragma once
// The support screen's two requests to the API server: a support ticket (topic,
// the user's description and the diagnostics report; answered with a ticket
// number) and the check of a support agent's answer code against the device code
// shown on screen (answered with how long the recovery menu may stay open). The
// server alone judges the code: the device holds none and compares nothing.
//
// Both are single JSON POSTs without an authorization header, run as stepped
// routines that the caller starts on the shell runner; each ends in its callback,
// with a message ready to show on failure. Nothing here throws or retries, and the
// code and device code never reach a log line. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zarnovel/routine.hpp"

namespace zarnovel::core {

class DestekSunucu {
 public:
  static constexpr const char* KayitYol = "/destek/kayit";
  static constexpr const char* KodYol = "/destek/kod/dogrula";
  static constexpr double TimeoutSaniye = 10;
  static constexpr int SemaSurum = 1;
  static constexpr const char* KonuAcilmiyor = "acilmiyor";
  static constexpr const char* KonuYuklemeTakildi = "yukleme_takildi";
  static constexpr const char* KonuIndirmeHatasi = "indirme_hatasi";
  static constexpr const char* KonuCokme = "cokme";
  static constexpr const char* KonuDiger = "diger";
  static constexpr int VarsayilanGecerlilikSaniye = 300;
  // Description cut, in UTF-16 units.
  static constexpr std::size_t AciklamaEnCok = 1000;

  // (accepted, ticket number, message to show on failure)
  using KayitSonucu = std::function<void(bool ok, std::optional<std::string> kayitNo,
                                         std::optional<std::string> mesaj)>;
  // (accepted, seconds the recovery menu may stay open, message to show on failure)
  using KodSonucu =
      std::function<void(bool ok, int gecerlilikSaniye, std::optional<std::string> mesaj)>;

  static Routine KayitGonder(std::optional<std::string> konu, std::optional<std::string> aciklama,
                             KayitSonucu sonuc = {});
  static Routine KodDogrula(std::optional<std::string> challenge, std::optional<std::string> kod,
                            KodSonucu sonuc = {});

  static std::string KayitGovdesi(const std::optional<std::string>& konu,
                                  const std::optional<std::string>& aciklama);
  static std::string KodGovdesi(const std::optional<std::string>& challenge,
                                const std::optional<std::string>& kod);
  // The topic when it is exactly one of the four known ones, otherwise "diger".
  static std::string KonuNormalize(const std::optional<std::string>& konu);
  // The configured API base address without trailing "/".
  static std::string Kok();
  // The message for a request that got no usable answer.
  static std::string AgHatasi(long responseCode);
};

}  // namespace zarnovel::core
