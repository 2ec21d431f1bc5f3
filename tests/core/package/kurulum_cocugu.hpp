#pragma once
// An install run in a child process: this test binary started again with a
// filter that picks the child's entry test, which installs the manifest it is
// given into the data folder it is given and writes a small report. Tests use
// it to kill an install at any moment and to measure one without the test
// server's memory in the same process.

#include <filesystem>
#include <optional>
#include <string>

#include "kit/child_test.hpp"

namespace zarnovel::core::test {

struct CocukAyar {
  std::filesystem::path veri;      // persistent data folder (the store lives under it)
  std::string paketBaseUrl;        // the configured package base address
  std::filesystem::path manifest;  // manifest.json to install
  std::filesystem::path rapor;     // where the child writes its report
};

struct CocukRaporu {
  std::string durum;        // "Tamam", "Ag", "Bozuk", "Guncel" (nothing to do) or "Zaman" (ran out)
  double enUzunKareMs = 0;  // the longest frame while installing
  long tepeRssKb = 0;       // the child's peak resident set size
};

// A running child; a child still running when this goes away is killed.
class KurulumCocugu {
 public:
  explicit KurulumCocugu(const CocukAyar& ayar);

  // SIGKILL, then reaps it.
  void Oldur();
  // Waits for the end; the exit status (-1 when it did not exit normally).
  int Bekle();

 private:
  testkit::ChildTest child_;
};

std::optional<CocukRaporu> RaporOku(const std::filesystem::path& rapor);

// Runs a child to its end and reads its report.
std::optional<CocukRaporu> SonunaKadarCalistir(const CocukAyar& ayar);

}  // namespace zarnovel::core::test
