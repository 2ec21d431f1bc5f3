#include "pack/verifier.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/package/paket_depo.hpp"
#include "core/package/paket_imza.hpp"
#include "core/package/paket_indirici.hpp"
#include "core/package/paket_kurulum.hpp"
#include "core/package/paket_manifest.hpp"
#include "pack/file_work.hpp"
#include "pack/signing_key.hpp"
#include "pack/tree_layout.hpp"
#include "platform/content/catalog_format.hpp"
#include "platform/file_util.hpp"
#include "shell/app_config.hpp"
#include "shell/text.hpp"

namespace zarnovel::pack {
namespace fs = std::filesystem;
namespace content = platform::content;
using core::PaketImza;
using core::PaketIndirici;
using core::PaketManifest;
using core::PaketZorunlu;

namespace {

bool Blank(const std::optional<std::string>& s) {
  return !s || text::Trim(*s).empty();
}

// One file the tree must hold with this size and digest.
struct Expected {
  std::int64_t size = 0;
  std::string sha256;
  std::string source;  // who expects it, for the messages
};

class PlatformCheck {
 public:
  PlatformCheck(const fs::path& tree, std::string folder, std::string key, VerifyReport& report)
      : tree_(tree), folder_(std::move(folder)), key_(std::move(key)), report_(report) {}

  void Run(unsigned jobs) {
    Notice();
    Manifest();
    CheckFiles(jobs);
    CodeFiles();
  }

 private:
  std::string Rel(std::string_view inGeneration) const {
    return folder_ + "/" + GenerationFolder() + "/" + std::string(inGeneration);
  }
  void Fault(std::string file, std::string problem) {
    report_.findings.push_back({std::move(file), std::move(problem)});
  }
  std::optional<std::string> Read(const std::string& rel) const {
    return platform::ReadFile(tree_ / rel);
  }

  // A signature file next to `rel`, checked with the key over the file's exact bytes.
  bool SignatureHolds(const std::string& rel, const std::string& bytes, const std::string& sigRel,
                      const std::string& consequence) {
    const auto sig = Read(sigRel);
    if (!sig) {
      Fault(sigRel, "missing: " + consequence);
      return false;
    }
    std::optional<std::string> kod;
    if (!PaketImza::VerifyWithKey(key_, bytes, *sig, kod)) {
      Fault(rel, "signature refused (" + kod.value_or("?") +
                     "): not signed by this key, or changed after signing; " + consequence);
      return false;
    }
    return true;
  }

  void Notice() {
    const std::string rel = folder_ + "/" + PaketZorunlu::DosyaAdi;
    const auto json = Read(rel);
    if (!json) return;
    if (!SignatureHolds(rel, *json, folder_ + "/" + PaketZorunlu::ImzaAdi,
                        "the shell ignores the notice")) {
      return;
    }
    std::string hata;
    const auto notice = PaketZorunlu::Parse(PaketIndirici::MetinOku(*json), hata);
    if (!notice) {
      Fault(rel, "unreadable (" + hata + "): the shell ignores the notice");
      return;
    }
    report_.notes.push_back(rel + ": minKabuk " + std::to_string(notice->minKabuk) +
                            (notice->minKabuk > kShellBuild ? " (this shell build must update)"
                                                            : " (this shell build may run)"));
  }

  void Manifest() {
    const std::string rel = Rel(PaketImza::ManifestFile);
    const auto json = Read(rel);
    if (!json) {
      Fault(rel, "missing: the shell finds no package");
      return;
    }
    SignatureHolds(rel, *json, Rel(PaketImza::SignatureFile), "the shell refuses the package");
    std::string hata;
    auto parsed = PaketManifest::Parse(PaketIndirici::MetinOku(*json), hata);
    if (!parsed) {
      Fault(rel, "refused by the shell: " + hata);
      return;
    }
    manifest_ = std::move(parsed);
    const PaketManifest& m = *manifest_;
    const std::string platformName = folder_ == "iOS" ? "ios" : "android";
    if (m.schema > PaketManifest::DesteklenenSchema) {
      Fault(rel, "schema " + std::to_string(m.schema) + " is above what the shell reads (" +
                     std::to_string(PaketManifest::DesteklenenSchema) + ")");
    }
    if (!m.platform || !text::EqualsIgnoreCaseOrdinal(*m.platform, platformName)) {
      Fault(rel, "platform '" + m.platform.value_or("") + "' does not match the folder " + folder_ +
                     " (" + platformName + ")");
    }
    if (m.shellBuild != kShellBuild) {
      Fault(rel, "shellBuild " + std::to_string(m.shellBuild) + ", the shell expects " +
                     std::to_string(kShellBuild));
    }
    const std::string& version = *m.version;
    if (!core::PaketDepo::SurumGuvenli(version) ||
        core::PaketDepo::SurumKusagi(version) != kShellBuild) {
      Fault(rel, "version '" + version + "' is not p" + std::to_string(kShellBuild) +
                     "-... usable as a folder name");
    }
    report_.notes.push_back(rel + ": " + m.ToString());

    std::set<std::string> seen;
    const std::string hotPrefix = std::string(core::PaketDepo::HotOnek) + version + "/";
    for (std::size_t i = 0; i < m.files->size(); ++i) {
      const auto& f = (*m.files)[i];
      const std::string label = "files[" + std::to_string(i) + "]";
      if (Blank(f.path)) {
        Fault(rel, label + " has no path");
        continue;
      }
      const std::string& path = *f.path;
      if (!core::PaketKurulum::YolGuvenli(path)) {
        Fault(Rel(path), "unsafe path: the shell refuses to install it");
        continue;
      }
      if (!seen.insert(path).second) {
        Fault(Rel(path), "listed twice in the manifest");
        continue;
      }
      if (path.starts_with(core::PaketDepo::HotOnek) && !path.starts_with(hotPrefix)) {
        Fault(Rel(path), "code file outside " + hotPrefix + ": the shell would never load it");
      }
      if (Blank(f.sha256) || !content::IsSha256Hex(text::Trim(*f.sha256))) {
        Fault(Rel(path), "the manifest gives no valid SHA-256 for it");
        continue;
      }
      if (f.size < 0) {
        Fault(Rel(path), "the manifest gives a negative size");
        continue;
      }
      Expect(path, {f.size, text::Trim(*f.sha256), "manifest"});
    }
    Catalog(m);
  }

  void Expect(const std::string& path, Expected e) {
    auto [it, added] = expected_.emplace(path, e);
    if (!added &&
        (it->second.size != e.size || !core::PaketDepo::AyniSha256(it->second.sha256, e.sha256))) {
      Fault(Rel(path), "the " + it->second.source + " and the " + e.source +
                           " give different sizes or digests for it");
    }
  }

  void Catalog(const PaketManifest& m) {
    const auto& path = m.catalog->path;
    if (!core::PaketKurulum::YolGuvenli(path)) {
      Fault(Rel(path.value_or("")), "unsafe catalog path");
      return;
    }
    const std::string rel = Rel(*path);
    const auto bytes = Read(rel);
    if (!bytes) {
      Fault(rel, "missing: the catalog the manifest names");
      return;
    }
    const std::string expected = m.catalog->hash.value_or("");
    if (text::Trim(expected).empty()) Fault(rel, "the manifest gives no catalog hash");
    const std::string hashRel = Rel(content::HashFilePath(*path));
    const auto hashText = Read(hashRel);
    if (!hashText) {
      Fault(hashRel, "missing: the shell cannot check the catalog and skips content updates");
    } else if (!content::SameHash(*hashText, expected)) {
      Fault(hashRel, "stale catalog hash: says " + text::Trim(*hashText) + ", the manifest says " +
                         text::Trim(expected) + "; the shell skips content updates");
    }
    const std::string actual = content::CatalogHash(*bytes);
    if (!content::SameHash(actual, expected)) {
      Fault(rel, "catalog changed after the manifest was made: its hash is " + actual +
                     ", the manifest says " + text::Trim(expected));
    }
    content::Catalog catalog;
    try {
      catalog = content::ParseCatalog(*bytes);
    } catch (const content::FormatError& e) {
      Fault(rel, std::string("not a valid catalog: ") + e.what());
      return;
    }
    const std::string base =
        std::string(AppConfig::CanliPaket) + "/" + folder_ + "/" + GenerationFolder() + "/";
    std::size_t outside = 0;
    for (const auto& bundle : catalog.bundles) {
      if (!content::IsRemote(bundle.location)) continue;  // shipped inside the app
      if (!bundle.location.starts_with(base)) {
        ++outside;
        continue;
      }
      const std::string inTree = bundle.location.substr(base.size());
      if (!core::PaketKurulum::YolGuvenli(inTree)) {
        Fault(rel, "bundle " + bundle.name + " has an unsafe location " + bundle.location);
        continue;
      }
      Expect(inTree, {bundle.size, bundle.sha256, "catalog"});
    }
    report_.notes.push_back(
        rel + ": " + std::to_string(catalog.bundles.size()) + " bundles" +
        (outside ? ", " + std::to_string(outside) + " of them outside this tree (not checked)"
                 : ""));
  }

  void CheckFiles(unsigned jobs) {
    std::vector<std::pair<std::string, Expected>> items(expected_.begin(), expected_.end());
    std::mutex mutex;
    ParallelFor(items.size(), jobs, [&](std::size_t i) {
      const auto& [path, e] = items[i];
      const fs::path file = tree_ / Rel(path);
      std::optional<std::string> problem;
      std::error_code ec;
      const auto size = fs::file_size(file, ec);
      std::int64_t checked = 0;
      if (ec) {
        problem = "missing (" + e.source + " lists it)";
      } else if (static_cast<std::int64_t>(size) != e.size) {
        problem = "wrong size: " + std::to_string(size) + " bytes, the " + e.source + " says " +
                  std::to_string(e.size);
      } else {
        std::string hata;
        const auto sum = core::PaketDepo::DosyaSha256(file, hata);
        checked = static_cast<std::int64_t>(size);
        if (!sum) {
          problem = "unreadable: " + hata;
        } else if (!core::PaketDepo::AyniSha256(*sum, e.sha256)) {
          problem = "wrong SHA-256: " + *sum + ", the " + e.source + " says " + e.sha256;
        }
      }
      std::lock_guard lock(mutex);
      ++report_.filesChecked;
      report_.bytesChecked += checked;
      if (problem) Fault(Rel(path), *problem);
    });
  }

  // The files the loader opens for a package with code for this platform.
  void CodeFiles() {
    if (!manifest_) return;
    const std::string platformName = folder_ == "iOS" ? "ios" : "android";
    if (!manifest_->HotKodVar(platformName)) return;
    const std::string prefix = std::string(core::PaketDepo::HotOnek) + *manifest_->version + "/";
    auto listed = [&](const std::string& path) { return expected_.contains(path); };
    const std::string rel = Rel(PaketImza::ManifestFile);
    for (const std::string_view name : {kCodeFile, kListFile}) {
      if (!listed(prefix + std::string(name))) {
        Fault(rel, "hotCode is on but " + prefix + std::string(name) +
                       " is not listed: the shell cannot load the code");
      }
    }
    if (!listed(prefix + std::string(kListFile))) return;
    const auto list = Read(Rel(prefix + std::string(kListFile)));
    if (!list) return;  // already reported as missing
    std::string line;
    auto check = [&] {
      const std::string name = text::Trim(line);
      line.clear();
      if (name.empty()) return;
      const std::string aot = prefix + "aot/" + name + ".dll.bytes";
      if (!listed(aot)) {
        Fault(Rel(prefix + std::string(kListFile)),
              "names " + name + " but " + aot + " is not listed: the loader stops there");
      }
    };
    for (const char c : *list) {
      if (c == '\n' || c == '\r') {
        check();
      } else {
        line += c;
      }
    }
    check();
  }

  const fs::path& tree_;
  std::string folder_;
  std::string key_;
  VerifyReport& report_;
  std::optional<PaketManifest> manifest_;
  std::map<std::string, Expected> expected_;
};

}  // namespace

VerifyReport VerifyTree(const fs::path& tree, std::string_view publicKeyBase64, unsigned jobs) {
  const std::string key = text::Trim(publicKeyBase64);
  if (!PaketImza::PublicKeyFrom(key)) {
    throw PackError("the public key must be 44 characters of Base64 (32 bytes)");
  }
  VerifyReport report;
  report.notes.push_back("key " + key +
                         (key == PaketImza::GelistirmeAnahtari()
                              ? " (the development key: its private half is in keys/dev/)"
                              : ""));
  bool any = false;
  for (const char* folder : {"Android", "iOS"}) {
    if (!fs::is_directory(tree / folder)) continue;
    any = true;
    PlatformCheck(tree, folder, key, report).Run(WorkerCount(jobs));
  }
  if (!any) report.findings.push_back({".", "no Android/ or iOS/ folder: not a package tree"});
  return report;
}

}  // namespace zarnovel::pack
