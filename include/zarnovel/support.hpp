#pragma once
// Support functions: diagnostics, the shell's log channels, the package folders
// on disk, recovery requests, controlled shutdown and the support screen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarnovel {

// One shell generation's folder in the package store.
struct PaketKlasorBilgi {
  std::string Ad;
  bool BuKusak = false;  // the current generation's folder
  std::optional<std::string> ActiveSurum;
  std::int64_t ActiveBayt = -1;  // -1 when absent or unknown
  std::vector<std::string> Staging;
  std::int64_t StagingBayt = -1;
};

class IShellSupport {
 public:
  virtual ~IShellSupport() = default;
  virtual std::string TaniJson() = 0;
  virtual std::string TaniMetni() = 0;
  // "boot", "package", "crash".
  virtual std::vector<std::string> LogKanallari() const = 0;
  // The last lines of a channel, oldest first; empty for an unknown channel.
  virtual std::vector<std::string> LogSatirlari(std::string_view kanal, int satirSayisi) = 0;
  // Bytes on disk per channel, in channel order; channels with nothing are left out.
  virtual std::vector<std::pair<std::string, std::int64_t>> LogBoyutlari() = 0;
  virtual std::string SonHata() const = 0;
  virtual std::string SonHataKod() const = 0;
  virtual std::vector<PaketKlasorBilgi> PaketListesi() = 0;
  // Stores a recovery request applied at the next start; true when stored.
  virtual bool KurtarmaIstegiYaz(std::string_view tur, std::string_view sebep) = 0;
  virtual std::string BekleyenKurtarma() const = 0;
  virtual std::string SonKurtarma() const = 0;
  virtual bool KapatmaDestekleniyor() const = 0;
  virtual void KontrolluKapat(std::string_view mesaj) = 0;
  virtual void DestekEkraniniAc() = 0;
};

}  // namespace zarnovel
