/*
 * Checks a published tree against a public key and collects what is wrong as findings and what is
 * worth knowing as notes. VerifyTree runs one PlatformCheck for each platform folder present, then
 * looks for strays above the generation folders. Within a PlatformCheck, the manifest and the
 * catalog it names fill one map of expected files; the size and digest checks, the code file check
 * and the stray search then read that map. A problem in the tree is recorded and the check goes on
 * where it can, while an unusable key throws.
 */
#include "pack/verifier.hpp"

#include <algorithm>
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
#include "pack/publish_journal.hpp"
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

// An absent value and one of nothing but whitespace count as the same.
bool Blank(const std::optional<std::string>& s) {
  return !s || text::Trim(*s).empty();
}

// One file the tree must hold with this size and digest.
struct Expected {
  std::int64_t size = 0;
  std::string sha256;
  std::string source;  // who expects it, for the messages
};

// Checks one platform folder, and is meant for a single Run. It keeps references to the tree path
// and the report, so both must outlive it.
class PlatformCheck {
 public:
  PlatformCheck(const fs::path& tree, std::string folder, std::string key, VerifyReport& report)
      : tree_(tree), folder_(std::move(folder)), key_(std::move(key)), report_(report) {}

  // Manifest has to come before the three steps after it: it fills expected_, manifest_ and
  // catalogHashPath_, which they read. If it finds no readable manifest, CheckFiles has no items
  // and CodeFiles returns at once.
  void Run(unsigned jobs) {
    Notice();
    Manifest();
    CheckFiles(jobs);
    CodeFiles();
    Strays();
  }

 private:
  // Turns a path inside the generation folder into one relative to the tree: for Android,
  // "content/a" becomes "Android/p1/content/a". Findings and Read use this longer form, expected_
  // the short one.
  std::string Rel(std::string_view inGeneration) const {
    return folder_ + "/" + GenerationFolder() + "/" + std::string(inGeneration);
  }
  // Takes no lock of its own; the parallel part of CheckFiles calls it while holding its mutex.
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
    // The bytes are checked as read from disk. Callers turn them into text with MetinOku only for
    // parsing, never before this.
    if (!PaketImza::VerifyWithKey(key_, bytes, *sig, kod)) {
      Fault(rel, "signature refused (" + kod.value_or("?") +
                     "): not signed by this key, or changed after signing; " + consequence);
      return false;
    }
    return true;
  }

  // The notice is optional, so a missing file is no finding. One with a bad signature is not
  // parsed, because its content would have no effect in the shell.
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
    // With shell build 1, minKabuk 2 is noted as "must update", and 1 or less as "may run".
    report_.notes.push_back(rel + ": minKabuk " + std::to_string(notice->minKabuk) +
                            (notice->minKabuk > kShellBuild ? " (this shell build must update)"
                                                            : " (this shell build may run)"));
  }

  // Reads the signed manifest, compares its head with what this shell build expects, and turns its
  // usable file entries into expected files. Faults in the head do not stop it, so one run lists
  // as many problems as it can.
  void Manifest() {
    const std::string rel = Rel(PaketImza::ManifestFile);
    const auto json = Read(rel);
    if (!json) {
      Fault(rel, "missing: the shell finds no package");
      return;
    }
    // The result is left unused on purpose: the fault is recorded, and the rest of the manifest is
    // still worth checking.
    SignatureHolds(rel, *json, Rel(PaketImza::SignatureFile), "the shell refuses the package");
    std::string hata;
    auto parsed = PaketManifest::Parse(PaketIndirici::MetinOku(*json), hata);
    if (!parsed) {
      Fault(rel, "refused by the shell: " + hata);
      return;
    }
    // Kept even when the checks below find faults, since CodeFiles still needs it.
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
    // version, files and catalog are dereferenced without a test, so this method counts on Parse
    // to refuse a manifest that lacks one of them.
    const std::string& version = *m.version;
    if (!core::PaketDepo::SurumGuvenli(version) ||
        core::PaketDepo::SurumKusagi(version) != kShellBuild) {
      Fault(rel, "version '" + version + "' is not p" + std::to_string(kShellBuild) +
                     "-... usable as a folder name");
    }
    report_.notes.push_back(rel + ": " + m.ToString());

    // Detects repeats by the exact text of the path. The first entry stands; a second one is
    // reported and its size and digest are not looked at.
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
      // No continue here: the file is in the wrong folder, but it is still listed, so its size and
      // digest are checked as well.
      if (path.starts_with(core::PaketDepo::HotOnek) && !path.starts_with(hotPrefix)) {
        Fault(Rel(path), "code file outside " + hotPrefix + ": the shell would never load it");
      }
      if (Blank(f.sha256) || !content::IsSha256Hex(text::Trim(*f.sha256))) {
        Fault(Rel(path), "the manifest gives no valid SHA-256 for it");
        continue;
      }
      // Zero is allowed, as an empty file has a valid digest too.
      if (f.size < 0) {
        Fault(Rel(path), "the manifest gives a negative size");
        continue;
      }
      Expect(path, {f.size, text::Trim(*f.sha256), "manifest"});
    }
    Catalog(m);
  }

  // Records what a path must hold. The manifest and the catalog may both name a file; if they
  // disagree, the first entry stays and the file is later checked against that one. With 100 bytes
  // from the manifest and 120 from the catalog, the conflict is reported and 100 is used.
  void Expect(const std::string& path, Expected e) {
    // e is copied in, not moved, because the message below still reads it.
    auto [it, added] = expected_.emplace(path, e);
    if (!added &&
        (it->second.size != e.size || !core::PaketDepo::AyniSha256(it->second.sha256, e.sha256))) {
      Fault(Rel(path), "the " + it->second.source + " and the " + e.source +
                           " give different sizes or digests for it");
    }
  }

  // Compares three things that must agree: the hash in the manifest, the hash file beside the
  // catalog, and the hash of the catalog's own bytes. It then adds the bundles that lie in this
  // tree to the expected files. It runs after the manifest's own entries, so those win in Expect.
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
    // Remembered before the file is read, so that Strays knows the hash file even if its content
    // is stale.
    catalogHashPath_ = content::HashFilePath(*path);
    const std::string hashRel = Rel(*catalogHashPath_);
    const auto hashText = Read(hashRel);
    if (!hashText) {
      Fault(hashRel, "missing: the shell cannot check the catalog and skips content updates");
    } else if (!content::SameHash(*hashText, expected)) {
      Fault(hashRel, "stale catalog hash: says " + text::Trim(*hashText) + ", the manifest says " +
                         text::Trim(expected) + "; the shell skips content updates");
    }
    // Checked apart from the hash file, so the findings show whether the catalog, its hash file or
    // both differ from the manifest.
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
    // Ends in "/", so cutting it off a bundle's address leaves a path inside the generation
    // folder, such as "content/a.bundle", in the same form as the manifest's paths.
    const std::string base =
        std::string(AppConfig::CanliPaket) + "/" + folder_ + "/" + GenerationFolder() + "/";
    std::size_t outside = 0;
    for (const auto& bundle : catalog.bundles) {
      if (!content::IsRemote(bundle.location)) continue;  // shipped inside the app
      // A remote bundle at another address cannot be looked up in this tree; it is only counted,
      // for the note below.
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
        rel + ": " + std::to_string(catalog.bundles.size()) +
        (catalog.bundles.size() == 1 ? " bundle" : " bundles") +
        (outside ? ", " + std::to_string(outside) + " of them outside this tree (not checked)"
                 : ""));
  }

  void CheckFiles(unsigned jobs) {
    // Copied into a vector because the workers pick items by index, which a map does not offer.
    std::vector<std::pair<std::string, Expected>> items(expected_.begin(), expected_.end());
    std::int64_t total = 0;
    // Manifest refuses negative sizes, but a bundle's size comes from the catalog without such a
    // test; the clamp keeps it from lowering the total.
    for (const auto& item : items) total += std::max<std::int64_t>(item.second.size, 0);
    Progress progress("verify " + folder_, items.size(), total);
    std::mutex mutex;
    // Workers read and hash files in parallel without the lock and take it only to touch the
    // report. Findings are added as files finish, so their order can differ between runs.
    ParallelFor(items.size(), jobs, [&](std::size_t i) {
      const auto& [path, e] = items[i];
      const fs::path file = tree_ / Rel(path);
      std::optional<std::string> problem;
      std::error_code ec;
      const auto size = fs::file_size(file, ec);
      // Stays 0 for a missing file or one of the wrong size, as nothing of it is hashed.
      std::int64_t checked = 0;
      if (ec) {
        // The cheap size test comes first, so a file of the wrong size is not read at all.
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
      progress.Done(checked);
      std::lock_guard lock(mutex);
      ++report_.filesChecked;
      report_.bytesChecked += checked;
      if (problem) Fault(Rel(path), *problem);
    });
    progress.Finish();
  }

  // Files in the generation folder that no device ever asks for: left over by
  // a publish that did not finish, or put there by hand. Files of earlier
  // versions (their code folders, bundles named by digest) stay on purpose.
  void Strays() {
    const fs::path gen = tree_ / folder_ / GenerationFolder();
    std::size_t earlier = 0;
    std::int64_t earlierBytes = 0;
    std::error_code ec;
    // If the generation folder does not exist, ec is set and the loop is skipped; Manifest has
    // then already reported the missing manifest.
    fs::recursive_directory_iterator it(gen, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      // Relative to the generation folder and with "/" as separator, which is the form of the keys
      // in expected_.
      const std::string rel = it->path().lexically_relative(gen).generic_string();
      const std::string name = it->path().filename().string();
      const bool folder = it->is_directory();
      // Depth 0 means directly in the generation folder. A file of this name further down gets no
      // special treatment.
      if (!folder && it.depth() == 0 && name == kJournalFile) {
        Fault(Rel(rel),
              "a publish into this tree did not finish: the next publish (of any version) clears "
              "what it left");
        continue;
      }
      // Tested before expected_, so a temporary name is reported even if the manifest lists it. A
      // folder gets one finding and is not entered, which avoids one for each file in it.
      if (const auto temporary = TemporaryName(name)) {
        Fault(Rel(rel) + (folder ? "/" : ""), "stray: " + *temporary + "; remove it");
        if (folder) it.disable_recursion_pending();
        continue;
      }
      if (folder) continue;
      if (expected_.contains(rel) || rel == PaketImza::ManifestFile ||
          rel == PaketImza::SignatureFile || (catalogHashPath_ && rel == *catalogHashPath_))
        continue;
      // The file must lie in a folder below the code prefix: "hot/p1-2/list.txt" has a second
      // slash and passes, "hot/note.txt" has none and goes on to the stray finding.
      const bool earlierCode =
          rel.starts_with(core::PaketDepo::HotOnek) &&
          rel.find('/', std::string_view(core::PaketDepo::HotOnek).size()) != std::string::npos;
      if (earlierCode || EarlierBundle(rel)) {
        ++earlier;
        // A file whose size cannot be read still counts, but adds no bytes.
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        if (!sizeError) earlierBytes += static_cast<std::int64_t>(size);
        continue;
      }
      Fault(Rel(rel), "stray: no device asks for it (not listed, not a file of an earlier " +
                          std::string("version); remove it"));
    }
    if (earlier > 0) {
      report_.notes.push_back(folder_ + "/" + GenerationFolder() + ": " + std::to_string(earlier) +
                              " files of earlier versions kept (" + SizeText(earlierBytes) +
                              "), not listed by this manifest");
    }
  }

  // content/<...>/<stem>-<16 hex digits>.<ext>: how publish names a bundle.
  static bool EarlierBundle(const std::string& rel) {
    if (!rel.starts_with(std::string(kContentFolder) + "/")) return false;
    // For "content/main-menu-0123456789abcdef.bundle" the stem is 26 characters long and its last
    // dash is at 9, so 26 - 9 - 1 = 16 characters follow. Taking the last dash lets the name
    // itself hold dashes. Capital hex digits do not match.
    const std::string stem = fs::path(rel).stem().string();
    const std::size_t dash = stem.rfind('-');
    if (dash == std::string::npos || stem.size() - dash - 1 != 16) return false;
    return stem.find_first_not_of("0123456789abcdef", dash + 1) == std::string::npos;
  }

  // The files the loader opens for a package with code for this platform.
  void CodeFiles() {
    if (!manifest_) return;
    const std::string platformName = folder_ == "iOS" ? "ios" : "android";
    if (!manifest_->HotKodVar(platformName)) return;
    const std::string prefix = std::string(core::PaketDepo::HotOnek) + *manifest_->version + "/";
    // Only entries that passed the checks in Manifest or Catalog are in expected_, so a code file
    // listed with a bad digest is reported here as not listed too.
    auto listed = [&](const std::string& path) { return expected_.contains(path); };
    const std::string rel = Rel(PaketImza::ManifestFile);
    for (const std::string_view name : {kCodeFile, kListFile}) {
      if (!listed(prefix + std::string(name))) {
        Fault(rel, "hotCode is on but " + prefix + std::string(name) +
                       " is not listed: the shell cannot load the code");
      }
    }
    // The loop above has already reported this, and without the list there are no names to follow.
    if (!listed(prefix + std::string(kListFile))) return;
    const auto list = Read(Rel(prefix + std::string(kListFile)));
    if (!list) return;  // already reported as missing
    std::string line;
    // Handles the line gathered so far and empties it for the next one. With prefix "hot/p1-3/", a
    // line "Foo" requires "hot/p1-3/aot/Foo.dll.bytes" to be listed.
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
      // Either character ends a line. A CR LF pair therefore gives an extra empty line, which
      // check skips.
      if (c == '\n' || c == '\r') {
        check();
      } else {
        line += c;
      }
    }
    // The last line may have no line feed after it.
    check();
  }

  const fs::path& tree_;
  std::string folder_;
  std::string key_;
  VerifyReport& report_;
  // Empty until Manifest has parsed the file.
  std::optional<PaketManifest> manifest_;
  // Keyed by the path inside the generation folder, without the platform folder or "p1".
  std::map<std::string, Expected> expected_;
  std::optional<std::string> catalogHashPath_;
};

// Files of the tree outside the generation folders that no device asks for.
void TopLevelStrays(const fs::path& tree, VerifyReport& report) {
  std::error_code ec;
  for (fs::directory_iterator top(tree, ec), end; !ec && top != end; top.increment(ec)) {
    const std::string name = top->path().filename().string();
    if (top->is_directory() && (name == "Android" || name == "iOS")) {
      // A separate error code, so that trouble in one platform folder does not end the outer loop.
      std::error_code innerError;
      for (fs::directory_iterator it(top->path(), innerError); !innerError && it != end;
           it.increment(innerError)) {
        const std::string inner = it->path().filename().string();
        const std::string rel = name + "/" + inner;
        if (const auto temporary = TemporaryName(inner)) {
          // A folder passes if its name is "p" and digits: "p1" and "p12" do, "p" and "p1a" do
          // not. A plain file passes only as the notice or its signature.
          report.findings.push_back({rel, "stray: " + *temporary + "; remove it"});
        } else if (it->is_directory()
                       ? !(inner.size() > 1 && inner[0] == 'p' &&
                           inner.find_first_not_of("0123456789", 1) == std::string::npos)
                       : inner != PaketZorunlu::DosyaAdi && inner != PaketZorunlu::ImzaAdi) {
          report.findings.push_back({rel, "stray: not part of a package tree; remove it"});
        }
      }
      continue;
    }
    report.findings.push_back({name,
                               "stray: not part of a package tree (only Android/ and iOS/ "
                               "are); remove it"});
  }
}

}  // namespace

VerifyReport VerifyTree(const fs::path& tree, std::string_view publicKeyBase64, unsigned jobs) {
  // Trimmed because the key may come with the line feed of its file; the trimmed text is also what
  // the comparison with the development key needs.
  const std::string key = text::Trim(publicKeyBase64);
  // A bad key is the caller's mistake, not a fault of the tree, so it throws before any file is
  // read.
  if (!PaketImza::PublicKeyFrom(key)) {
    throw PackError("the public key must be 44 characters of Base64 (32 bytes)");
  }
  VerifyReport report;
  report.notes.push_back("key " + key +
                         (key == PaketImza::GelistirmeAnahtari()
                              ? " (the development key: its private half is in keys/dev/)"
                              : ""));
  bool any = false;
  // A tree may hold just one platform; the absent one is passed over without a finding.
  for (const char* folder : {"Android", "iOS"}) {
    if (!fs::is_directory(tree / folder)) continue;
    any = true;
    PlatformCheck(tree, folder, key, report).Run(WorkerCount(jobs));
  }
  // With neither folder there is one finding for the whole tree, instead of one for each entry in
  // what is probably the wrong folder.
  if (!any) {
    report.findings.push_back({".", "no Android/ or iOS/ folder: not a package tree"});
  } else {
    TopLevelStrays(tree, report);
  }
  return report;
}

}  // namespace zarnovel::pack
