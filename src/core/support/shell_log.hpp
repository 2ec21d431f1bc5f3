#pragma once
// The shell's own log: three small text files under <persistent data>/logs, one
// per channel ("boot", "package", "crash"), each capped at 256 KiB with one
// rotated generation beside it. Every line is "yyyy-MM-dd HH:mm:ss code detail"
// in UTC, folded to one line, stripped of secrets and cut to 2,000 characters.
//
// Callable from any thread. Writes take one short lock around rotation and the
// append; reading back and measuring take none. Nothing here throws: a lost line
// only counts in YazilamayanSatir, read-back and clearing failures become console
// warnings.
//
// Kur() also hooks the engine console, so every error, assertion and exception
// line of the run lands in the crash channel (up to 500 of them), and keeps the
// last error as a short text and a code.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarnovel::core {

class ShellLog {
 public:
  static constexpr std::string_view KanalBoot = "boot";
  static constexpr std::string_view KanalPaket = "package";
  static constexpr std::string_view KanalCokme = "crash";
  static constexpr std::array<std::string_view, 3> Kanallar{KanalBoot, KanalPaket, KanalCokme};

  static constexpr long long DosyaEnCokBayt = 262144;
  static constexpr std::size_t SatirEnCokKarakter = 2000;
  static constexpr long long KuyrukEnCokBayt = 65536;
  static constexpr int SatirIstekTavan = 300;
  static constexpr int CokmeSatirTavan = 500;
  static constexpr std::size_t SonHataEnCokKarakter = 300;
  static constexpr std::size_t SonHataKodEnCokKarakter = 64;

  // Searched in this order; each hit cuts the line after the key.
  static constexpr std::array<std::string_view, 17> HassasAnahtarlar{
      "token",          "jwt",    "authorization", "bearer",     "password",    "passwd",
      "parola",         "secret", "apikey",        "api_key",    "internalkey", "internal-key",
      "x-internal-key", "cookie", "credential",    "privatekey", "sifre"};

  // One-time set-up: log folder, the previous run's last error, the console hook
  // and the first line of the run. Later calls do nothing. When it fails, logging
  // stays off for the rest of the process.
  static void Kur();

  static void Boot(std::string_view kod, std::string_view ayrinti = {});
  static void Paket(std::string_view kod, std::string_view ayrinti = {});
  // Records the last error, then writes to the crash channel.
  static void Hata(std::string_view kod, std::string_view ayrinti = {});
  // Appends one line to a channel. A blank channel or code writes nothing.
  static void Yaz(std::string_view kanal, std::string_view kod, std::string_view ayrinti = {});

  // The last lines of a channel, oldest first, reaching into the rotated file when
  // the current one holds too few. The count is clamped to 1..300.
  static std::vector<std::string> SonSatirlar(std::string_view kanal, int satirSayisi);
  // Bytes on disk per channel (current + rotated), in channel order; channels with
  // nothing on disk or whose size cannot be read are left out.
  static std::vector<std::pair<std::string, long long>> Boyutlar();
  // True for the three channel names in any letter case.
  static bool KanalGecerli(std::optional<std::string_view> kanal);
  // Deletes every log file and forgets the last error.
  static void Temizle();
  // Replaces encoded tokens ("eyJ...") with "***" and cuts the text after the first
  // sensitive key, keeping the key as written and appending "=***".
  static std::string Maskele(std::string_view satir);

  static std::filesystem::path Klasor();

  // Last error of this run (or, until the first one, the previous run's last crash
  // line); "" when there is none.
  static std::string SonHata();
  static std::string SonHataKod();
  static long long YazilamayanSatir();
  static bool Yazilabilir();

  // The pieces of line building, exposed for the diagnostics that reuse them.
  static std::string TekSatir(std::string_view s);
  static std::string Kirp(std::string_view s, std::size_t enCok);
};

}  // namespace zarnovel::core
