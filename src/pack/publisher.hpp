#pragma once
// Publishing a package into a tree (see tree_layout.hpp).
//
// The build folder holds what the game's build produced:
//   <build>/Zarnovel.Game.dll.bytes, <build>/list.txt, <build>/aot/<name>.dll.bytes,
//   and any other file outside content/: the code files, laid out unchanged under
//   hot/<version>/ of the generation folder;
//   <build>/content/...: the content bundles. content/content.json, when present,
//   describes them:
//     { "id": "zarnovel",
//       "bundles": [ { "name": "ortak", "file": "ortak.bin", "keys": ["icerik"],
//                      "dependencies": [] } ] }
//   Without it every file under content/ is one bundle named after its path
//   without the extension, under the key "icerik" (the label the shell downloads
//   before the game starts).
//
// Files under hot/<version>/ and bundles (named with part of their SHA-256)
// never change content once published, so earlier versions stay intact and a
// CDN may cache them for ever; only the catalog, its hash file and the signed
// manifest are replaced, the manifest last.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/signing_key.hpp"

namespace zarnovel::pack {

struct PublishOptions {
  std::filesystem::path build;
  std::string version;
  std::filesystem::path out;
  std::string platform = "android";
  int minApk = 0;
  std::optional<std::string> storeUrl;
  bool noCode = false;
  unsigned jobs = 0;  // 0: one per core
};

struct PublishResult {
  std::filesystem::path generationRoot;
  std::size_t codeFiles = 0;
  std::size_t bundles = 0;
  std::int64_t bytes = 0;  // of every file the manifest lists
  std::string catalogHash;
  std::string createdAt;
};

// Throws PackError; on failure the manifest of the tree is left as it was.
PublishResult Publish(const PublishOptions& options, const SigningKey& key);

struct NoticeOptions {
  std::filesystem::path out;
  std::string platform = "android";
  int minKabuk = 0;
  std::optional<std::string> storeUrl;
};

// Writes the signed <platform>/zorunlu.json and zorunlu.sig. Throws PackError.
std::filesystem::path PublishNotice(const NoticeOptions& options, const SigningKey& key);

}  // namespace zarnovel::pack
