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
// Files that are not part of a build (editors' backups, dot files, a file
// manager's notes, the output tree itself when it lies inside the build folder)
// are never published; the result names them.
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

#include "pack/file_work.hpp"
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
  // Reads, checks and signs everything, writes nothing; the result lists what
  // would be written.
  bool dryRun = false;
  // A version that sorts below the newest one in the tree is refused without it:
  // publishing one takes devices back to an older build.
  bool rollback = false;
  StopCheck stop;  // asked while files are read; when it says so, Interrupted is thrown
};

// One file a publish writes (or would write), relative to the generation folder.
struct PlannedFile {
  enum class State { New, Unchanged, Replaced };
  std::string path;
  std::int64_t size = 0;
  State state = State::New;
};

struct SkippedFile {
  std::string path;  // relative to the build folder; a folder ends in "/"
  std::string reason;
};

struct PublishResult {
  std::filesystem::path generationRoot;
  std::vector<PlannedFile> files;       // in the order they are written, the manifest last
  std::vector<SkippedFile> skipped;     // files of the build folder left out
  std::optional<std::string> replaced;  // the version the tree's manifest named before
  std::size_t codeFiles = 0;
  std::size_t bundles = 0;
  std::int64_t bytes = 0;  // of every file the manifest lists
  std::string catalogHash;
  std::string createdAt;
};

// Throws PackError; on failure the manifest of the tree is left as it was, and
// no temporary file stays behind.
PublishResult Publish(const PublishOptions& options, const SigningKey& key);

struct NoticeOptions {
  std::filesystem::path out;
  std::string platform = "android";
  int minKabuk = 0;
  std::optional<std::string> storeUrl;
  bool dryRun = false;
  // A minKabuk above this shell build sends every app of it to the store; it
  // is refused without this.
  bool lockOut = false;
};

struct NoticeResult {
  std::filesystem::path root;  // the platform folder
  std::string json;            // the notice as written (or as it would be)
};

// Writes the signed <platform>/zorunlu.json and zorunlu.sig. Throws PackError.
NoticeResult PublishNotice(const NoticeOptions& options, const SigningKey& key);

}  // namespace zarnovel::pack
