#pragma once
// Short events about the boot and the package update, kept in a small in-memory
// queue and sent on request in one JSON body to the API server's "/paket/olay".
// Nothing is stored on disk: events not sent before the process ends are lost,
// and a failed send is not retried. Also owns the install id, a random id of this
// installation kept in the preference store.
//
// Main thread only (stepped routines included); the send runs as a routine on the
// shell runner and never makes the caller wait. Nothing here throws.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarnovel::core {

class PaketTelemetri {
 public:
  static constexpr std::string_view Yol = "/paket/olay";
  static constexpr int SemaSurum = 1;
  static constexpr double TimeoutSaniye = 5;
  static constexpr std::size_t EnCokOlay = 20;
  static constexpr std::size_t EnCokBayt = 16384;
  static constexpr std::size_t SebepEnCok = 300;
  static constexpr std::size_t PathEnCok = 200;
  static constexpr std::string_view InstallIdAnahtar = "paketInstallId";

  // One queued event, fields in the order they are sent.
  struct Olayi {
    std::string Kod;
    std::string Ts;  // UTC, yyyy-MM-ddTHH:mm:ssZ
    std::optional<std::string> Surum;
    int Apk = 0;
    int ShellBuild = 0;
    std::optional<std::string> Platform;
    std::optional<std::string> Sebep;  // trimmed, at most 300 characters
    std::optional<std::string> Path;   // trimmed, at most 200 characters
  };

  // Queues one event (the oldest goes once 20 are held) and writes a console line.
  // A blank code is ignored.
  static void Olay(const std::string& kod, const std::optional<std::string>& sebep = std::nullopt,
                   const std::optional<std::string>& path = std::nullopt);
  // Sends the whole queue in one request, or discards it when sending is off.
  static void Gonder();
  // Empties the queue without sending.
  static void Temizle();

  // Created, stored and saved on first use when the preference is missing.
  static std::string InstallId();
  static int Bekleyen();
  // "kapalı", "ok <status>" or "<failure kind> <status> <error text>"; nothing
  // until the first flush that had events.
  static std::optional<std::string> SonSonuc();
  // Sending is on when the configured API base address is not blank.
  static bool Acik();
};

}  // namespace zarnovel::core
