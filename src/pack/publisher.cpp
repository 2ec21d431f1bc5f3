/*
 * Turns a build folder into a signed package inside a publish tree, and writes the separate signed
 * notice that can send apps to the store. Publish first lists and checks the source files, then
 * takes the journal on the generation folder, compares the version with what the tree already
 * holds, copies code and bundles in parallel, and builds catalog, manifest and signature from the
 * digests gathered on the way. The journal must exist before the tree is read, and must be told of
 * new files before they are made, so that a failure can take them back. A dry run follows the same
 * path without a journal and hashes where the real run copies.
 */
#include "pack/publisher.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/package/paket_imza.hpp"
#include "core/package/paket_manifest.hpp"
#include "pack/file_work.hpp"
#include "pack/publish_journal.hpp"
#include "pack/tree_layout.hpp"
#include "platform/content/catalog_format.hpp"
#include "platform/file_util.hpp"
#include "platform/url_path.hpp"
#include "platform/utc_time.hpp"
#include "shell/app_config.hpp"
#include "shell/text.hpp"

namespace zarnovel::pack {
namespace fs = std::filesystem;
namespace content = platform::content;

namespace {

constexpr std::string_view kContentDescription = "content.json";
// The key a bundle gets when nothing names its keys: no content.json at all, or an entry in it
// without "keys".
constexpr std::string_view kBulkKey = "icerik";

// Keeps the path to read from apart from the relative text that names, sorting and the manifest
// are made of. The root differs: it is the build folder for code files but content/ for bundles.
struct SourceFile {
  fs::path source;
  std::string rel;  // relative to its root, "/"-separated
};

// Works on the text of the paths alone, which is enough because the directory iterator builds its
// paths from `root`. The generic form has "/" between the parts, as addresses and the manifest
// need.
std::string RelativeText(const fs::path& file, const fs::path& root) {
  return file.lexically_relative(root).generic_string();
}

void RequireUrlSafe(const std::string& rel, const fs::path& root) {
  if (!UrlSafePath(rel)) {
    throw PackError("cannot publish " + (root / rel).string() +
                    ": file and folder names may hold only letters, digits and . _ ~ + -");
  }
}

// What a listing leaves out, and why.
struct Exclusions {
  // Matched at depth 0 only, so a folder of the same name further down is still listed. It is left
  // out silently, without an entry in `skipped`.
  std::string_view skipTop;         // a top-level folder listed elsewhere
  // Must be in weakly canonical form, because ListFiles compares it with the weakly canonical form
  // of each folder it meets.
  std::optional<fs::path> outTree;  // the output tree, when it lies inside
  std::vector<SkippedFile>* skipped = nullptr;
  std::string prefix;       // of the paths in `skipped`
  bool requireSafe = true;  // refuse names an address cannot carry
};

// Regular files under `root`, sorted by relative path, without what is not part of a build.
std::vector<SourceFile> ListFiles(const fs::path& root, const Exclusions& ex) {
  std::vector<SourceFile> files;
  std::error_code ec;
  // With no options set the walk does not descend into folders that are symbolic links, while a
  // link to a regular file counts as a file below.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) throw PackError("cannot read " + root.string() + ": " + ec.message());
  // A skipped folder is reported once, with a trailing "/", and not entered, so its files do not
  // appear one by one. With the prefix "content/", a skipped folder "maps/old" becomes
  // "content/maps/old/".
  auto skip = [&](const std::string& rel, bool folder, std::string reason) {
    if (ex.skipped)
      ex.skipped->push_back({ex.prefix + rel + (folder ? "/" : ""), std::move(reason)});
    if (folder) it.disable_recursion_pending();
  };
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw PackError("cannot read " + root.string() + ": " + ec.message());
    const std::string rel = RelativeText(it->path(), root);
    const bool folder = it->is_directory();
    if (folder && it.depth() == 0 && !ex.skipTop.empty() && rel == ex.skipTop) {
      it.disable_recursion_pending();
      continue;
    }
    if (folder && ex.outTree && fs::weakly_canonical(it->path(), ec) == *ex.outTree) {
      skip(rel, true, "the output tree");
      continue;
    }
    // Asked before the address check, so a leftover with an odd name is skipped with a reason
    // instead of stopping the publish. Entries that are neither folder nor regular file go
    // unreported.
    if (auto reason = NotPartOfBuild(it->path().filename().string())) {
      if (folder || it->is_regular_file()) skip(rel, folder, std::move(*reason));
      continue;
    }
    // Folders that passed the tests above end here too; the iterator goes into them on its next
    // step.
    if (!it->is_regular_file()) continue;
    if (ex.requireSafe) RequireUrlSafe(rel, root);
    files.push_back({it->path(), rel});
  }
  // Directory order is unspecified. Without the sort, a package without content.json could list
  // its bundles in another order on the next run, and CheckExistingContent, which compares
  // catalogs byte for byte, would refuse an unchanged build.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.rel < b.rel; });
  return files;
}

// Treats "\n" and "\r" each as a line end, so "\r\n" yields an extra empty line, which is dropped:
// "A\r\nB" gives A and B. The last flush takes in a final line that has no line end.
std::vector<std::string> ListTxtNames(const std::string& text) {
  std::vector<std::string> names;
  std::string line;
  auto flush = [&] {
    const std::string name = text::Trim(line);
    if (!name.empty()) names.push_back(name);
    line.clear();
  };
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      flush();
    } else {
      line += c;
    }
  }
  flush();
  return names;
}

// The code files of the build, checked the way the loader will read them.
std::vector<SourceFile> CodeFiles(const fs::path& build, Exclusions ex) {
  // The content folder is left to Content(), which reports its own skipped files; listing it here
  // as well would publish bundles a second time as code.
  ex.skipTop = kContentFolder;
  auto files = ListFiles(build, ex);
  std::set<std::string> present;
  for (const auto& f : files) present.insert(f.rel);
  for (const std::string_view needed : {kCodeFile, kListFile}) {
    if (!present.contains(std::string(needed))) {
      throw PackError(build.string() + " has no " + std::string(needed) +
                      " (use --no-code for a content-only package)");
    }
  }
  const auto list = platform::ReadFile(build / kListFile);
  if (!list) throw PackError("cannot read " + (build / kListFile).string());
  // Each name in the list needs its file in the build: a line "Some.Lib" asks for
  // "aot/Some.Lib.dll.bytes". The lookup uses the listing, not the disk, so a file the listing
  // left out counts as missing.
  for (const auto& name : ListTxtNames(*list)) {
    const std::string aot = "aot/" + name + ".dll.bytes";
    if (!present.contains(aot)) {
      throw PackError("list.txt names " + name + " but " + (build / aot).string() +
                      " does not exist");
    }
  }
  return files;
}

// One bundle as the build describes it. `file.rel` is relative to content/, and BundlePath later
// turns it into the published path; `keys` and `dependencies` go into the catalog as they are.
struct BundleSource {
  std::string name;
  SourceFile file;
  std::vector<std::string> keys;
  std::vector<std::string> dependencies;
};

// A missing or null member gives the fallback, but an empty array gives an empty list: "keys": []
// leaves a bundle without the default key. An item that is not a string throws a JSON exception,
// which Content() turns into a PackError.
std::vector<std::string> Strings(const nlohmann::json& j, const char* member,
                                 std::vector<std::string> fallback) {
  if (!j.contains(member) || j.at(member).is_null()) return fallback;
  std::vector<std::string> out;
  for (const auto& item : j.at(member)) out.push_back(item.get<std::string>());
  return out;
}

struct ContentSource {
  std::string id = "zarnovel";
  std::vector<BundleSource> bundles;
};

// Works in one of two ways. Without content.json each listed file becomes a bundle; with it, only
// the files it names do, and the rest are reported as skipped. A build without a content folder
// gives no bundles and the default id, which is no error.
ContentSource Content(const fs::path& build, Exclusions ex) {
  ContentSource result;
  const fs::path root = build / kContentFolder;
  if (!fs::is_directory(root)) return result;
  const fs::path description = root / kContentDescription;
  ex.prefix = std::string(kContentFolder) + "/";
  if (!fs::exists(description)) {
    for (auto& file : ListFiles(root, ex)) {
      // Only the last extension goes: "maps/forest.bin" is named "maps/forest", and "a.b.bin" is
      // named "a.b". The name is made before the push below moves `file` away.
      std::string name = fs::path(file.rel).replace_extension().generic_string();
      result.bundles.push_back({std::move(name), std::move(file), {std::string(kBulkKey)}, {}});
    }
    return result;
  }
  // Errors of the JSON library and PackErrors raised inside both leave with the path of
  // content.json in front, so messages in this block need not name it.
  try {
    const auto text = platform::ReadFile(description);
    if (!text) throw PackError("cannot read");
    const auto j = nlohmann::json::parse(*text);
    if (j.contains("id")) result.id = j.at("id").get<std::string>();
    // Serves twice: it refuses a file that two bundles claim, and it tells the listing at the end
    // which files were named.
    std::set<std::string> named;
    for (const auto& b : j.at("bundles")) {
      BundleSource bundle;
      bundle.name = b.at("name").get<std::string>();
      bundle.file.rel = b.at("file").get<std::string>();
      RequireUrlSafe(bundle.file.rel, root);
      if (const auto reason = NotPartOfBuild(fs::path(bundle.file.rel).filename().string()))
        throw PackError("bundle " + bundle.name + ": " + bundle.file.rel + " is " + *reason +
                        ", not part of a build");
      if (!named.insert(bundle.file.rel).second)
        throw PackError("bundle " + bundle.name + ": " + bundle.file.rel +
                        " is already the file of another bundle");
      bundle.file.source = root / bundle.file.rel;
      if (!fs::is_regular_file(bundle.file.source)) {
        throw PackError("bundle " + bundle.name + ": no file " + bundle.file.source.string());
      }
      bundle.keys = Strings(b, "keys", {std::string(kBulkKey)});
      bundle.dependencies = Strings(b, "dependencies", {});
      result.bundles.push_back(std::move(bundle));
    }
    // What content.json does not name is not published: say so, file by file.
    ex.requireSafe = false;
    // This listing is made for its report, so the address check is off: an unnamed file is not
    // published and its name need not fit an address. ListFiles itself adds the files that are not
    // part of a build.
    for (const auto& file : ListFiles(root, ex)) {
      if (file.rel != kContentDescription && !named.contains(file.rel) && ex.skipped)
        ex.skipped->push_back({ex.prefix + file.rel, "not named by content.json"});
    }
  } catch (const PackError& e) {
    throw PackError(description.string() + ": " + e.what());
  } catch (const std::exception& e) {
    throw PackError(description.string() + ": " + e.what());
  }
  return result;
}

// "content/maps/forest.bin" with digest "ab12..." -> "content/maps/forest-ab12....bin".
std::string BundlePath(const std::string& rel, const std::string& sha256) {
  // The first 16 hex digits of the digest go between stem and extension, so changed bytes normally
  // get a new path and earlier bundles stay where they are. A file without an extension gets
  // ".bundle": "maps/forest" becomes "content/maps/forest-<16 digits>.bundle". Of "a.b.bin" only
  // ".bin" counts as the extension.
  fs::path p(rel);
  std::string ext = p.extension().string();
  if (ext.empty()) ext = ".bundle";
  const std::string stem = p.stem().string() + "-" + sha256.substr(0, 16) + ext;
  const fs::path parent = p.parent_path();
  return std::string(kContentFolder) + "/" + (parent.empty() ? "" : parent.generic_string() + "/") +
         stem;
}

// A file as the manifest lists it, with its path relative to the generation folder.
struct Listed {
  std::string path;
  FileDigest digest;
};

void RequireWritten(const fs::path& file, std::string_view data) {
  if (!platform::WriteFileAtomic(file, data)) throw PackError("cannot write " + file.string());
}

// Refuses to change a version that is already published: its files may be in
// caches and on devices. Files it lacks may be added (a publish that stopped
// half way is run again).
void CheckExistingVersion(const fs::path& versionRoot, const std::vector<SourceFile>& code,
                          unsigned jobs, const StopCheck& stop, std::vector<bool>& alreadyThere) {
  // Sized before the early return, because Publish reads an entry for each code file even when the
  // version folder does not exist yet.
  alreadyThere.assign(code.size(), false);
  if (!fs::exists(versionRoot)) return;
  std::set<std::string> sourceNames;
  for (const auto& f : code) sourceNames.insert(f.rel);
  // The first of two checks: a published file that the build lacks is refused. The reverse, a
  // build file not yet published, is allowed and gets copied later.
  for (const auto& existing : ListFiles(versionRoot, {})) {
    if (!sourceNames.contains(existing.rel)) {
      throw PackError("version already published with other files (" +
                      (versionRoot / existing.rel).string() +
                      " is not in the build); publish under a new version");
    }
  }
  // The workers write their own entries at the same time. That is sound for char, but
  // std::vector<bool> packs its entries into shared words, where such writes would race; hence the
  // copy after the loop.
  std::vector<char> same(code.size(), 0);
  ParallelFor(code.size(), jobs, [&](std::size_t i) {
    const fs::path target = versionRoot / code[i].rel;
    if (!fs::exists(target)) return;
    if (HashFile(target, stop).sha256 != HashFile(code[i].source, stop).sha256) {
      throw PackError("version already published with other content (" + target.string() +
                      " differs); publish under a new version");
    }
    same[i] = 1;
  });
  for (std::size_t i = 0; i < code.size(); ++i) alreadyThere[i] = same[i] != 0;
}

// The version the tree's manifest names, if it names one.
std::optional<std::string> ManifestVersion(const fs::path& gen) {
  // A missing manifest, text that is not JSON and a version that is not a string all mean "no
  // version". The signature is not checked here.
  const auto text = platform::ReadFile(gen / core::PaketImza::ManifestFile);
  if (!text) return std::nullopt;
  try {
    const auto j = nlohmann::json::parse(*text);
    if (j.is_object() && j.contains("version") && j["version"].is_string())
      return j["version"].get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The newest version published in the tree: of its manifest and of its code
// folders, but for those of a publish that did not finish.
std::optional<std::string> NewestVersion(const fs::path& gen,
                                         const std::set<std::string>& unfinished) {
  // Both sources are needed: a content-only publish makes no folder under hot/, so its version
  // shows in the manifest alone, while a version folder may be newer than the manifest after a
  // rollback. When hot/ cannot be opened, the manifest's version stands.
  std::optional<std::string> newest = ManifestVersion(gen);
  std::error_code ec;
  for (fs::directory_iterator it(gen / "hot", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && PublishableVersion(name) && !unfinished.contains(name) &&
        (!newest || CompareVersions(name, *newest) > 0))
      newest = name;
  }
  return newest;
}

// A missing or blank address counts as none, so the member is left out of the JSON. Otherwise the
// trimmed text is both what is checked and what is published.
std::optional<std::string> CheckedStoreUrl(const std::optional<std::string>& url) {
  if (!url || text::Trim(*url).empty()) return std::nullopt;
  const std::string trimmed = text::Trim(*url);
  if (const auto problem = StoreUrlProblem(trimmed))
    throw PackError("--store-url '" + trimmed + "' is no store page address: " + *problem);
  return trimmed;
}

// The catalog of the bundles as listed (or, before they are, with stand-in
// digests, so that a catalog the content cannot make is refused before any
// file is written).
std::string CatalogJson(const ContentSource& source, const std::string& version,
                        const std::string& locationBase, const std::vector<Listed>& listed) {
  // An empty `listed` sends every bundle through the second branch, which uses the source path
  // because the published one needs a digest. Otherwise `listed` must have the same order as
  // `source.bundles`, since the two are matched by index.
  content::Catalog catalog;
  catalog.id = source.id;
  catalog.version = version;
  for (std::size_t i = 0; i < source.bundles.size(); ++i) {
    const auto& from = source.bundles[i];
    content::Bundle bundle;
    bundle.name = from.name;
    if (i < listed.size()) {
      bundle.location = locationBase + platform::EncodeUrlPath(listed[i].path);
      bundle.size = listed[i].digest.size;
      bundle.sha256 = listed[i].digest.sha256;
    } else {
      bundle.location = locationBase + platform::EncodeUrlPath(from.file.rel);
      bundle.sha256 = std::string(64, '0');
    }
    bundle.keys = from.keys;
    bundle.dependencies = from.dependencies;
    catalog.bundles.push_back(std::move(bundle));
  }
  // The id is checked inside the block so that a bad one is reported with the same opening words
  // as other format errors.
  try {
    if (!content::IsSafeId(catalog.id)) {
      throw content::FormatError("the id '" + catalog.id +
                                 "' may hold only letters, digits, '.', '_' and '-' (1 to 100, "
                                 "not starting with '.')");
    }
    return content::CatalogToJson(catalog);
  } catch (const content::FormatError& e) {
    throw PackError(std::string("the content does not make a valid catalog: ") + e.what());
  }
}

// Where a file of the generation folder is written before it is renamed into place.
fs::path IncomingPath(const fs::path& file) {
  // Stays in the folder of the final file, so the rename does not cross file systems and replaces
  // the old file in one step. With process id 4711, "content/x.json" is written as
  // "content/.incoming-4711-x.json". The same input gives the same path within a run, which
  // Publish relies on when it asks again for the rename.
  return file.parent_path() /
         (".incoming-" + std::to_string(::getpid()) + "-" + file.filename().string());
}

// Refuses other content under the version the tree's manifest names: devices
// that installed it keep its catalog, and bundles of the same names with
// other bytes would reach only some of them. The bundles are hashed as they
// are now and their catalog compared with the published one.
void CheckExistingContent(const fs::path& gen, const ContentSource& source,
                          const std::string& version, const std::string& locationBase,
                          unsigned jobs, const StopCheck& stop) {
  // Without a published catalog there is nothing to compare, and the publish goes on.
  const auto published = platform::ReadFile(gen / kCatalogPath);
  if (!published) return;
  std::vector<Listed> listed(source.bundles.size());
  ParallelFor(source.bundles.size(), jobs, [&](std::size_t i) {
    const auto& bundle = source.bundles[i];
    listed[i].digest = HashFile(bundle.file.source, stop);
    listed[i].path = BundlePath(bundle.file.rel, listed[i].digest.sha256);
  });
  // Compares whole texts, so a changed key, dependency, location or bundle order is refused just
  // as changed bytes are. What follows only looks for a clearer reason to put into the error.
  if (CatalogJson(source, version, locationBase, listed) == *published) return;
  std::string what = "the catalog differs";
  try {
    const auto before = content::ParseCatalog(*published);
    // The pointers refer into `before.bundles`, which must stay unchanged while the map is in use.
    std::map<std::string, const content::Bundle*> byName;
    for (const auto& b : before.bundles) byName[b.name] = &b;
    for (std::size_t i = 0; i < source.bundles.size(); ++i) {
      const auto& name = source.bundles[i].name;
      const auto old = byName.find(name);
      if (old == byName.end()) {
        what = "bundle " + name + " is new";
        break;
      }
      if (old->second->sha256 != listed[i].digest.sha256) {
        what = "bundle " + name + " from " + source.bundles[i].file.source.string() + " differs";
        break;
      }
      // Matched names are taken out, so what is left after the loop are bundles the build no
      // longer has. They are reported only when the loop found no new or changed bundle, that is,
      // when `what` still has its first value.
      byName.erase(old);
    }
    if (what == "the catalog differs" && !byName.empty())
      what = "bundle " + byName.begin()->first + " is gone";
  } catch (const std::exception&) {
    // A catalog this tool cannot read: "differs" is all there is to say.
  }
  throw PackError("version " + version + " already published with other content (" + what +
                  "); publish under a new version");
}

void ThrowIfStopped(const StopCheck& stop) {
  if (stop && stop()) throw Interrupted();
}

}  // namespace

// Everything up to the journal touches the source alone, so a faulty build is refused before the
// tree is locked or changed. After that, a throw destroys the journal, which undoes what it
// recorded unless Keep() was reached.
PublishResult Publish(const PublishOptions& options, const SigningKey& key) {
  if (!PublishableVersion(options.version)) {
    throw PackError("version '" + options.version + "' must be p" + std::to_string(kShellBuild) +
                    "- followed by letters, digits or . _ ~ + -");
  }
  const std::string folder = PlatformFolder(options.platform);
  std::string platformName = folder == "iOS" ? "ios" : "android";
  if (options.minApk < 0) throw PackError("--min-apk must be 0 or more");
  const std::optional<std::string> storeUrl = CheckedStoreUrl(options.storeUrl);
  if (!fs::is_directory(options.build)) {
    throw PackError("build folder " + options.build.string() + " does not exist");
  }
  const unsigned jobs = WorkerCount(options.jobs);
  const StopCheck& stop = options.stop;

  PublishResult result;
  result.generationRoot = GenerationRoot(options.out, platformName);
  const fs::path& gen = result.generationRoot;
  const std::string hotPrefix = "hot/" + options.version + "/";

  // Everything is read and checked before anything is written.
  std::error_code ec;
  Exclusions exclusions;
  exclusions.skipped = &result.skipped;
  // The weakly canonical form is used because the output tree may not exist yet. For build
  // /a/out/b and output /a/out the relative path is "b", which is refused; for build /a/b and
  // output /a/out it is "../b", which passes. An output inside the build also gives "..", and
  // passes, but is then kept out of the listings through `outTree`.
  if (const auto out = fs::weakly_canonical(options.out, ec); !ec) {
    const auto build = fs::weakly_canonical(options.build, ec);
    const auto inside = build.lexically_relative(out);
    if (!ec && (build == out || (!inside.empty() && *inside.begin() != ".."))) {
      throw PackError("--out " + options.out.string() + " is the build folder or holds it; " +
                      "publish into a tree of its own");
    }
    exclusions.outTree = out;
  }
  const std::vector<SourceFile> code =
      options.noCode ? std::vector<SourceFile>{} : CodeFiles(options.build, exclusions);
  ContentSource contentSource = Content(options.build, exclusions);
  // The entries come from separate listings of code and content, so they are put into one order
  // here.
  std::sort(result.skipped.begin(), result.skipped.end(),
            [](const SkippedFile& a, const SkippedFile& b) { return a.path < b.path; });

  // A dry run writes nothing, so it cannot clear what an unfinished publish
  // left; it only looks past it.
  std::optional<PublishJournal> journal;
  // Stays empty in a real run, because the journal's constructor has already removed those
  // folders.
  std::set<std::string> unfinished;
  if (options.dryRun) {
    unfinished = UnfinishedVersionFolders(gen);
  } else {
    journal.emplace(gen);
  }

  // Read before anything is replaced, and after the journal has cleared the tree. It also decides
  // below whether the content check applies.
  result.replaced = ManifestVersion(gen);
  if (const auto newest = NewestVersion(gen, unfinished);
      newest && CompareVersions(options.version, *newest) < 0 && !options.rollback) {
    // An equal version does not get here, so a publish that stopped can be run again without
    // --rollback.
    throw PackError("version " + options.version + " sorts below " + *newest +
                    ", the newest one published in " + options.out.string() +
                    ": devices would go back to an older build. To roll back on purpose, give "
                    "--rollback");
  }
  const std::string locationBase =
      std::string(AppConfig::CanliPaket) + "/" + folder + "/" + GenerationFolder() + "/";
  // The result is dropped; the call is made for the exception it throws.
  CatalogJson(contentSource, options.version, locationBase, {});
  std::vector<bool> alreadyThere;
  // Only a dry run gets here. A real run would have cleared this folder, so its files are counted
  // as new instead of being checked as published ones.
  if (unfinished.contains(options.version)) {
    alreadyThere.assign(code.size(), false);
  } else {
    CheckExistingVersion(gen / "hot" / options.version, code, jobs, stop, alreadyThere);
  }
  // Applies only when the manifest already names this very version. With another version the
  // catalog is meant to change.
  if (result.replaced == options.version)
    CheckExistingContent(gen, contentSource, options.version, locationBase, jobs, stop);

  std::int64_t totalBytes = 0;
  for (const auto& f : code) totalBytes += static_cast<std::int64_t>(fs::file_size(f.source));
  for (const auto& b : contentSource.bundles) {
    totalBytes += static_cast<std::int64_t>(fs::file_size(b.file.source));
  }
  Progress progress("publish " + options.version, code.size() + contentSource.bundles.size(),
                    totalBytes);

  // Code files. A dry run only reads them.
  if (journal) {
    // The set gives each folder once, however many files it holds. Files already there are left
    // out of the record, since they belong to an earlier publish and undoing this one would delete
    // them.
    std::set<std::string> folders;
    std::vector<std::string> made;
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (alreadyThere[i]) continue;
      made.push_back(hotPrefix + code[i].rel);
      folders.insert(fs::path(made.back()).parent_path().generic_string());
    }
    for (const auto& codeFolder : folders) journal->MakeFolders(codeFolder);
    journal->RecordFiles(made);
    // Needed before the bundle step, whose temporary files go straight into this folder.
    journal->MakeFolders(std::string(kContentFolder));
  }
  // Sized up front so that each worker writes only the entry of its own index and needs no lock.
  // The order of the manifest then follows the sources, not which copy ended first.
  std::vector<Listed> codeListed(code.size());
  std::vector<PlannedFile::State> codeStates(code.size(), PlannedFile::State::New);
  ParallelFor(code.size(), jobs, [&](std::size_t i) {
    const fs::path target = gen / (hotPrefix + code[i].rel);
    codeListed[i].path = hotPrefix + code[i].rel;
    if (alreadyThere[i]) {
      codeListed[i].digest = HashFile(target, stop);
      codeStates[i] = PlannedFile::State::Unchanged;
    } else {
      codeListed[i].digest = options.dryRun ? HashFile(code[i].source, stop)
                                            : CopyAndHash(code[i].source, target, stop);
    }
    progress.Done(codeListed[i].digest.size);
  });

  // Bundles: copied under a temporary name, then named after their digest.
  std::vector<Listed> bundleListed(contentSource.bundles.size());
  std::vector<PlannedFile::State> bundleStates(contentSource.bundles.size(),
                                               PlannedFile::State::New);
  const fs::path contentRoot = gen / kContentFolder;
  // The index of the bundle is added to this, so parallel copies within the process never share a
  // temporary file.
  const std::string incoming = ".incoming-" + std::to_string(::getpid()) + "-";
  ParallelFor(contentSource.bundles.size(), jobs, [&](std::size_t i) {
    const auto& bundle = contentSource.bundles[i];
    const fs::path temp = contentRoot / (incoming + std::to_string(i));
    // Set up before the copy, so that a half-written file goes too when the copy throws. When the
    // bundle turns out to be published already, the guard also removes the copy that is no longer
    // needed.
    TempFileGuard tempGuard(temp);
    FileDigest digest = options.dryRun ? HashFile(bundle.file.source, stop)
                                       : CopyAndHash(bundle.file.source, temp, stop);
    const std::string path = BundlePath(bundle.file.rel, digest.sha256);
    const fs::path target = gen / path;
    std::error_code error;
    // The path holds only 16 digits of the digest, so the file found there is hashed and compared
    // in full before it is taken as the same bundle.
    if (fs::exists(target) && HashFile(target, stop).sha256 == digest.sha256) {
      bundleStates[i] = PlannedFile::State::Unchanged;
    } else if (journal) {
      // Only a path that was free is recorded. Undoing a recorded file removes it, and one that
      // was there before is not this publish's to remove.
      if (!fs::exists(target)) {
        journal->MakeFolders(fs::path(path).parent_path().generic_string());
        journal->RecordFiles({path});
      }
      fs::rename(temp, target, error);
      if (error) throw PackError("cannot place " + target.string() + ": " + error.message());
      // The temporary name no longer exists after the rename, so the guard has nothing left to do.
      tempGuard.Keep();
    }
    bundleListed[i] = {path, digest};
    progress.Done(digest.size);
  });
  progress.Finish();
  // The last time the stop check is asked; signing and the final renames run through.
  ThrowIfStopped(stop);

  // The catalog and its hash file.
  const std::string catalogJson =
      CatalogJson(contentSource, options.version, locationBase, bundleListed);
  const std::string catalogPath(kCatalogPath);
  const std::string hashPath = content::HashFilePath(catalogPath);
  const std::string hashText = content::HashFileText(catalogJson);
  result.catalogHash = content::CatalogHash(catalogJson);
  // The catalog's hash serves as its digest in the file list too, so the manifest gives the same
  // value in both places.
  FileDigest catalogDigest{result.catalogHash, static_cast<std::int64_t>(catalogJson.size())};

  // The manifest, signed over its exact bytes.
  result.createdAt = platform::UtcSimdi();
  // The ordered type keeps the members in the order they are set here, where the plain JSON type
  // would sort them by name.
  nlohmann::ordered_json manifest;
  manifest["schema"] = kManifestSchema;
  manifest["version"] = options.version;
  manifest["shellBuild"] = kShellBuild;
  manifest["minApk"] = options.minApk;
  manifest["platform"] = platformName;
  manifest["createdAt"] = result.createdAt;
  // At most one platform is true: an Android package with code gives android true and ios false,
  // and --no-code gives false for both.
  const bool code_for_platform = !options.noCode;
  manifest["hotCode"] = {{"android", code_for_platform && platformName == "android"},
                         {"ios", code_for_platform && platformName == "ios"}};
  manifest["catalog"] = {{"path", catalogPath}, {"hash", result.catalogHash}};
  auto files = nlohmann::ordered_json::array();
  // Adds to the file list and the byte total together. The hash file, the manifest and its
  // signature do not pass through here, so `bytes` leaves them out.
  auto add = [&](const std::string& path, const FileDigest& d) {
    files.push_back({{"path", path}, {"sha256", d.sha256}, {"size", d.size}});
    result.bytes += d.size;
  };
  for (const auto& l : codeListed) add(l.path, l.digest);
  add(catalogPath, catalogDigest);
  for (const auto& l : bundleListed) add(l.path, l.digest);
  manifest["files"] = std::move(files);
  if (storeUrl) manifest["storeUrl"] = *storeUrl;
  // These exact bytes are signed, verified and later written. Formatting the JSON again after
  // signing could change them and break the signature.
  const std::string manifestJson = manifest.dump(2) + "\n";
  const std::string signature = key.SignatureFileText(manifestJson);
  std::optional<std::string> kod;
  // Checked while the published manifest is still untouched, so a signature that does not fit the
  // key's public half ends the publish and leaves the old version in place.
  if (!core::PaketImza::VerifyWithKey(key.PublicKeyBase64(), manifestJson, signature, kod)) {
    throw PackError("the signature just made does not verify (" + kod.value_or("?") + ")");
  }

  // What is written, in order: the files the manifest lists, then the catalog's
  // hash file, then the manifest and its signature, last.
  for (std::size_t i = 0; i < code.size(); ++i)
    result.files.push_back({codeListed[i].path, codeListed[i].digest.size, codeStates[i]});
  for (std::size_t i = 0; i < bundleListed.size(); ++i)
    result.files.push_back({bundleListed[i].path, bundleListed[i].digest.size, bundleStates[i]});
  // Reads the file now in the tree to tell its state, so it has to run before the renames below;
  // after them each file would look unchanged.
  auto planReplacing = [&](const std::string& path, const std::string& bytes) {
    const auto before = platform::ReadFile(gen / path);
    result.files.push_back({path, static_cast<std::int64_t>(bytes.size()),
                            !before            ? PlannedFile::State::New
                            : *before == bytes ? PlannedFile::State::Unchanged
                                               : PlannedFile::State::Replaced});
  };
  planReplacing(catalogPath, catalogJson);
  planReplacing(hashPath, hashText);
  planReplacing(core::PaketImza::ManifestFile, manifestJson);
  planReplacing(core::PaketImza::SignatureFile, signature);
  result.codeFiles = code.size();
  result.bundles = contentSource.bundles.size();
  // From here on the journal is set, which the call to Keep() below depends on.
  if (options.dryRun) return result;

  // The four files that make the new version the published one are written
  // beside their places first and then renamed in, one right after the other,
  // so that an interrupt or a full disk cannot leave a catalog naming bundles
  // that are then taken away again.
  const std::pair<std::string, const std::string*> finals[] = {
      {catalogPath, &catalogJson},
      {hashPath, &hashText},
      {core::PaketImza::ManifestFile, &manifestJson},
      {core::PaketImza::SignatureFile, &signature}};
  // A deque builds each guard in place and does not move the earlier ones as it grows. Each guard
  // is made before its file is written, so a failed write leaves no temporary file; after a failed
  // rename the guards clear those not yet moved.
  std::deque<TempFileGuard> written;
  for (const auto& [path, bytes] : finals) {
    written.emplace_back(IncomingPath(gen / path));
    RequireWritten(IncomingPath(gen / path), *bytes);
  }
  // Called before the first rename, not after the last. Once the new catalog is in place it names
  // the new bundles, and an undo after a later failure would delete files that a published catalog
  // points to.
  journal->Keep();
  for (const auto& [path, bytes] : finals) {
    std::error_code error;
    fs::rename(IncomingPath(gen / path), gen / path, error);
    if (error) throw PackError("cannot place " + (gen / path).string() + ": " + error.message());
  }
  // A rename changes the folder, not the file, so the folders are synced for the new names to
  // survive a power loss.
  platform::SyncFolder(gen / kContentFolder);
  platform::SyncFolder(gen);
  return result;
}

NoticeResult PublishNotice(const NoticeOptions& options, const SigningKey& key) {
  NoticeResult result;
  result.root = options.out / PlatformFolder(options.platform);
  if (options.minKabuk < 0) throw PackError("--min-kabuk must be 0 or more");
  // A value equal to the shell build passes without --lock-out: at shell build 5, a minimum of 5
  // is accepted and 6 needs the flag.
  if (options.minKabuk > kShellBuild && !options.lockOut) {
    throw PackError("--min-kabuk " + std::to_string(options.minKabuk) +
                    " is above this shell build (" + std::to_string(kShellBuild) +
                    "): every app with it is sent to the store and cannot play. Give --lock-out "
                    "to publish it anyway");
  }
  const std::optional<std::string> storeUrl = CheckedStoreUrl(options.storeUrl);
  nlohmann::ordered_json notice;
  notice["schema"] = kNoticeSchema;
  notice["minKabuk"] = options.minKabuk;
  if (storeUrl) notice["storeUrl"] = *storeUrl;
  notice["createdAt"] = platform::UtcSimdi();
  result.json = notice.dump(2) + "\n";
  const std::string signature = key.SignatureFileText(result.json);
  // Comes after the signing, so a dry run also shows that the key can sign, and returns the JSON
  // it would have written.
  if (options.dryRun) return result;
  RequireWritten(result.root / core::PaketZorunlu::DosyaAdi, result.json);
  RequireWritten(result.root / core::PaketZorunlu::ImzaAdi, signature);
  platform::SyncFolder(result.root);
  return result;
}

}  // namespace zarnovel::pack
