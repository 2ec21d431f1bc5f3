#pragma once
// The records of the update check: the package manifest the server publishes,
// the mandatory-update notice, and the decision the boot flow acts on.
//
// Both documents are read by member name: a missing (or null) member keeps its
// empty value and unknown members are ignored, so the server may add fields
// without breaking shells already in the field. A member of the wrong JSON type
// is a reading error, not a silent default.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnovel::core {

// Which platforms the package carries game code for.
struct PaketHotCode {
  bool android = false;
  bool ios = false;
};

// The content catalog: its path under the generation folder and the expected hash text.
struct PaketCatalog {
  std::optional<std::string> path;
  std::optional<std::string> hash;
};

// One package file: path relative to the generation folder, SHA-256 in hex, size in bytes.
// A null entry of the file list reads as an entry with no path.
struct PaketDosya {
  std::optional<std::string> path;
  std::optional<std::string> sha256;
  std::int64_t size = 0;
};

class PaketManifest {
 public:
  // The highest schema this shell understands.
  static constexpr int DesteklenenSchema = 1;

  int schema = 0;
  std::optional<std::string> version;
  int shellBuild = 0;
  int minApk = 0;
  std::optional<std::string> platform;
  std::optional<std::string> createdAt;
  std::optional<PaketHotCode> hotCode;
  std::optional<PaketCatalog> catalog;
  std::optional<std::vector<PaketDosya>> files;
  std::optional<std::string> storeUrl;

  // Reads and validates a manifest; nothing with `hata` set when it is unusable.
  static std::optional<PaketManifest> Parse(std::string_view json, std::string& hata);

  // `hotCode` is present and its flag for the platform ("ios" selects ios, anything else android).
  bool HotKodVar(std::string_view platformAdi) const;

  // "schema=1 version=p1-x shellBuild=1 minApk=0 platform=android dosya=3 hotCode(android)=True"
  std::string ToString() const;
};

// The platform's mandatory-update notice.
class PaketZorunlu {
 public:
  static constexpr const char* DosyaAdi = "zorunlu.json";
  static constexpr const char* ImzaAdi = "zorunlu.sig";
  static constexpr int DesteklenenSchema = 1;

  int schema = 0;
  int minKabuk = 0;
  std::optional<std::string> storeUrl;
  std::optional<std::string> createdAt;

  // Reads a notice; nothing with `hata` set when the text is not a JSON object.
  static std::optional<PaketZorunlu> Parse(std::string_view json, std::string& hata);
};

enum class PaketDurum {
  Bilinmiyor = 0,     // no check has run
  Yok = 1,            // no remote package: server unreachable or manifest missing
  Guncel = 2,         // the server's package is the installed one
  Uygun = 3,          // a package to install
  MagazaGerekli = 4,  // this app is too old: store update required
  Hatali = 5,         // the manifest was refused
};

// "Bilinmiyor", "Yok", "Guncel", "Uygun", "MagazaGerekli", "Hatali".
std::string_view PaketDurumAdi(PaketDurum durum);

// The decision of one update check. Its empty value is `Bilinmiyor` with nothing else.
class PaketKarar {
 public:
  PaketKarar() = default;

  static PaketKarar Yok(std::string sebep);
  static PaketKarar Hatali(std::string sebep, std::optional<PaketManifest> manifest = std::nullopt);
  static PaketKarar Guncel(PaketManifest manifest);
  static PaketKarar Magaza(PaketManifest manifest, std::string sebep);
  static PaketKarar Uygun(PaketManifest manifest, bool hotKod);

  PaketDurum Durum() const { return durum_; }
  const std::optional<std::string>& Surum() const { return surum_; }
  const std::optional<std::string>& Sebep() const { return sebep_; }
  // The manifest the decision was made on; null for none.
  const PaketManifest* Manifest() const { return manifest_.get(); }
  bool HotKod() const { return hot_kod_; }

  // The manifest's store address when it is not blank, otherwise nothing (use the default page).
  std::optional<std::string> MagazaUrl() const;

  // The state's name, then " " + version, then " — " + reason, each when present.
  std::string ToString() const;

 private:
  PaketKarar(PaketDurum durum, std::optional<PaketManifest> manifest,
             std::optional<std::string> sebep, bool hotKod);

  PaketDurum durum_ = PaketDurum::Bilinmiyor;
  std::optional<std::string> surum_;
  std::optional<std::string> sebep_;
  // Shared by every copy: the boot flow, the diagnostics and the installer
  // each keep the decision, and a manifest of thousands of files is too big
  // to hold several times. It never changes once the check has read it.
  std::shared_ptr<const PaketManifest> manifest_;
  bool hot_kod_ = false;
};

}  // namespace zarnovel::core
