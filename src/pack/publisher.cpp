#include "pack/publisher.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/package/paket_imza.hpp"
#include "core/package/paket_manifest.hpp"
#include "pack/file_work.hpp"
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
constexpr std::string_view kBulkKey = "icerik";

struct SourceFile {
  fs::path source;
  std::string rel;  // relative to its root, "/"-separated
};

std::string RelativeText(const fs::path& file, const fs::path& root) {
  return file.lexically_relative(root).generic_string();
}

void RequireUrlSafe(const std::string& rel, const fs::path& root) {
  if (!UrlSafePath(rel)) {
    throw PackError("cannot publish " + (root / rel).string() +
                    ": file and folder names may hold only letters, digits and . _ ~ + -");
  }
}

// Regular files under `root`, sorted by relative path; `skipTop` names a top-level
// folder left out.
std::vector<SourceFile> ListFiles(const fs::path& root, std::string_view skipTop) {
  std::vector<SourceFile> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) throw PackError("cannot read " + root.string() + ": " + ec.message());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw PackError("cannot read " + root.string() + ": " + ec.message());
    const std::string rel = RelativeText(it->path(), root);
    if (it.depth() == 0 && it->is_directory() && !skipTop.empty() && rel == skipTop) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    RequireUrlSafe(rel, root);
    files.push_back({it->path(), rel});
  }
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.rel < b.rel; });
  return files;
}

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
std::vector<SourceFile> CodeFiles(const fs::path& build) {
  auto files = ListFiles(build, kContentFolder);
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
  for (const auto& name : ListTxtNames(*list)) {
    const std::string aot = "aot/" + name + ".dll.bytes";
    if (!present.contains(aot)) {
      throw PackError("list.txt names " + name + " but " + (build / aot).string() +
                      " does not exist");
    }
  }
  return files;
}

struct BundleSource {
  std::string name;
  SourceFile file;
  std::vector<std::string> keys;
  std::vector<std::string> dependencies;
};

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

ContentSource Content(const fs::path& build) {
  ContentSource result;
  const fs::path root = build / kContentFolder;
  if (!fs::is_directory(root)) return result;
  const fs::path description = root / kContentDescription;
  if (!fs::exists(description)) {
    for (auto& file : ListFiles(root, {})) {
      std::string name = fs::path(file.rel).replace_extension().generic_string();
      result.bundles.push_back({std::move(name), std::move(file), {std::string(kBulkKey)}, {}});
    }
    return result;
  }
  try {
    const auto text = platform::ReadFile(description);
    if (!text) throw PackError("cannot read");
    const auto j = nlohmann::json::parse(*text);
    if (j.contains("id")) result.id = j.at("id").get<std::string>();
    for (const auto& b : j.at("bundles")) {
      BundleSource bundle;
      bundle.name = b.at("name").get<std::string>();
      bundle.file.rel = b.at("file").get<std::string>();
      RequireUrlSafe(bundle.file.rel, root);
      bundle.file.source = root / bundle.file.rel;
      if (!fs::is_regular_file(bundle.file.source)) {
        throw PackError("bundle " + bundle.name + ": no file " + bundle.file.source.string());
      }
      bundle.keys = Strings(b, "keys", {std::string(kBulkKey)});
      bundle.dependencies = Strings(b, "dependencies", {});
      result.bundles.push_back(std::move(bundle));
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
  fs::path p(rel);
  std::string ext = p.extension().string();
  if (ext.empty()) ext = ".bundle";
  const std::string stem = p.stem().string() + "-" + sha256.substr(0, 16) + ext;
  const fs::path parent = p.parent_path();
  return std::string(kContentFolder) + "/" + (parent.empty() ? "" : parent.generic_string() + "/") +
         stem;
}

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
                          unsigned jobs, std::vector<bool>& alreadyThere) {
  alreadyThere.assign(code.size(), false);
  if (!fs::exists(versionRoot)) return;
  std::set<std::string> sourceNames;
  for (const auto& f : code) sourceNames.insert(f.rel);
  for (const auto& existing : ListFiles(versionRoot, {})) {
    if (!sourceNames.contains(existing.rel)) {
      throw PackError("version already published with other files (" +
                      (versionRoot / existing.rel).string() +
                      " is not in the build); publish under a new version");
    }
  }
  std::vector<char> same(code.size(), 0);
  ParallelFor(code.size(), jobs, [&](std::size_t i) {
    const fs::path target = versionRoot / code[i].rel;
    if (!fs::exists(target)) return;
    if (HashFile(target).sha256 != HashFile(code[i].source).sha256) {
      throw PackError("version already published with other content (" + target.string() +
                      " differs); publish under a new version");
    }
    same[i] = 1;
  });
  for (std::size_t i = 0; i < code.size(); ++i) alreadyThere[i] = same[i] != 0;
}

}  // namespace

PublishResult Publish(const PublishOptions& options, const SigningKey& key) {
  if (!PublishableVersion(options.version)) {
    throw PackError("version '" + options.version + "' must be p" + std::to_string(kShellBuild) +
                    "- followed by letters, digits or . _ ~ + -");
  }
  const std::string folder = PlatformFolder(options.platform);
  std::string platformName = folder == "iOS" ? "ios" : "android";
  if (options.minApk < 0) throw PackError("--min-apk must be 0 or more");
  if (!fs::is_directory(options.build)) {
    throw PackError("build folder " + options.build.string() + " does not exist");
  }
  const unsigned jobs = WorkerCount(options.jobs);

  PublishResult result;
  result.generationRoot = GenerationRoot(options.out, platformName);
  const fs::path& gen = result.generationRoot;
  const std::string hotPrefix = "hot/" + options.version + "/";

  // Everything is read and checked before anything is written.
  const std::vector<SourceFile> code =
      options.noCode ? std::vector<SourceFile>{} : CodeFiles(options.build);
  ContentSource contentSource = Content(options.build);
  std::vector<bool> alreadyThere;
  CheckExistingVersion(gen / "hot" / options.version, code, jobs, alreadyThere);

  std::int64_t totalBytes = 0;
  for (const auto& f : code) totalBytes += static_cast<std::int64_t>(fs::file_size(f.source));
  for (const auto& b : contentSource.bundles) {
    totalBytes += static_cast<std::int64_t>(fs::file_size(b.file.source));
  }
  Progress progress("publish " + options.version, code.size() + contentSource.bundles.size(),
                    totalBytes);

  // Code files.
  std::vector<Listed> codeListed(code.size());
  ParallelFor(code.size(), jobs, [&](std::size_t i) {
    const fs::path target = gen / (hotPrefix + code[i].rel);
    codeListed[i].path = hotPrefix + code[i].rel;
    codeListed[i].digest = alreadyThere[i] ? HashFile(target) : CopyAndHash(code[i].source, target);
    progress.Done(codeListed[i].digest.size);
  });

  // Bundles: copied under a temporary name, then named after their digest.
  std::vector<Listed> bundleListed(contentSource.bundles.size());
  const fs::path contentRoot = gen / kContentFolder;
  const std::string incoming = ".incoming-" + std::to_string(::getpid()) + "-";
  ParallelFor(contentSource.bundles.size(), jobs, [&](std::size_t i) {
    const auto& bundle = contentSource.bundles[i];
    const fs::path temp = contentRoot / (incoming + std::to_string(i));
    FileDigest digest = CopyAndHash(bundle.file.source, temp);
    const std::string path = BundlePath(bundle.file.rel, digest.sha256);
    const fs::path target = gen / path;
    std::error_code ec;
    if (fs::exists(target) && HashFile(target).sha256 == digest.sha256) {
      fs::remove(temp, ec);
    } else {
      fs::create_directories(target.parent_path(), ec);
      fs::rename(temp, target, ec);
      if (ec) {
        fs::remove(temp);
        throw PackError("cannot place " + target.string() + ": " + ec.message());
      }
    }
    bundleListed[i] = {path, digest};
    progress.Done(digest.size);
  });
  progress.Finish();

  // The catalog and its hash file.
  content::Catalog catalog;
  catalog.id = contentSource.id;
  catalog.version = options.version;
  const std::string locationBase =
      std::string(AppConfig::CanliPaket) + "/" + folder + "/" + GenerationFolder() + "/";
  for (std::size_t i = 0; i < contentSource.bundles.size(); ++i) {
    auto& source = contentSource.bundles[i];
    content::Bundle bundle;
    bundle.name = source.name;
    bundle.location = locationBase + platform::EncodeUrlPath(bundleListed[i].path);
    bundle.size = bundleListed[i].digest.size;
    bundle.sha256 = bundleListed[i].digest.sha256;
    bundle.keys = std::move(source.keys);
    bundle.dependencies = std::move(source.dependencies);
    catalog.bundles.push_back(std::move(bundle));
  }
  std::string catalogJson;
  try {
    catalogJson = content::CatalogToJson(catalog);
  } catch (const content::FormatError& e) {
    throw PackError(std::string("the content does not make a valid catalog: ") + e.what());
  }
  const std::string catalogPath(kCatalogPath);
  RequireWritten(gen / catalogPath, catalogJson);
  RequireWritten(gen / content::HashFilePath(catalogPath), content::HashFileText(catalogJson));
  result.catalogHash = content::CatalogHash(catalogJson);
  FileDigest catalogDigest{result.catalogHash, static_cast<std::int64_t>(catalogJson.size())};

  // The manifest, signed over its exact bytes.
  result.createdAt = platform::UtcSimdi();
  nlohmann::ordered_json manifest;
  manifest["schema"] = kManifestSchema;
  manifest["version"] = options.version;
  manifest["shellBuild"] = kShellBuild;
  manifest["minApk"] = options.minApk;
  manifest["platform"] = platformName;
  manifest["createdAt"] = result.createdAt;
  const bool code_for_platform = !options.noCode;
  manifest["hotCode"] = {{"android", code_for_platform && platformName == "android"},
                         {"ios", code_for_platform && platformName == "ios"}};
  manifest["catalog"] = {{"path", catalogPath}, {"hash", result.catalogHash}};
  auto files = nlohmann::ordered_json::array();
  auto add = [&](const std::string& path, const FileDigest& d) {
    files.push_back({{"path", path}, {"sha256", d.sha256}, {"size", d.size}});
    result.bytes += d.size;
  };
  for (const auto& l : codeListed) add(l.path, l.digest);
  add(catalogPath, catalogDigest);
  for (const auto& l : bundleListed) add(l.path, l.digest);
  manifest["files"] = std::move(files);
  if (options.storeUrl && !text::Trim(*options.storeUrl).empty()) {
    manifest["storeUrl"] = text::Trim(*options.storeUrl);
  }
  const std::string manifestJson = manifest.dump(2) + "\n";
  const std::string signature = key.SignatureFileText(manifestJson);
  std::optional<std::string> kod;
  if (!core::PaketImza::VerifyWithKey(key.PublicKeyBase64(), manifestJson, signature, kod)) {
    throw PackError("the signature just made does not verify (" + kod.value_or("?") + ")");
  }
  RequireWritten(gen / core::PaketImza::ManifestFile, manifestJson);
  RequireWritten(gen / core::PaketImza::SignatureFile, signature);
  platform::SyncFolder(gen);

  result.codeFiles = code.size();
  result.bundles = contentSource.bundles.size();
  return result;
}

fs::path PublishNotice(const NoticeOptions& options, const SigningKey& key) {
  const fs::path root = options.out / PlatformFolder(options.platform);
  nlohmann::ordered_json notice;
  notice["schema"] = kNoticeSchema;
  notice["minKabuk"] = options.minKabuk;
  if (options.storeUrl && !text::Trim(*options.storeUrl).empty()) {
    notice["storeUrl"] = text::Trim(*options.storeUrl);
  }
  notice["createdAt"] = platform::UtcSimdi();
  const std::string json = notice.dump(2) + "\n";
  const std::string signature = key.SignatureFileText(json);
  RequireWritten(root / core::PaketZorunlu::DosyaAdi, json);
  RequireWritten(root / core::PaketZorunlu::ImzaAdi, signature);
  platform::SyncFolder(root);
  return root;
}

}  // namespace zarnovel::pack
