#pragma once
// The file formats of Assetra, the content-delivery system: reading AND writing
// live here together so the shell and the publishing tool can never disagree.
// README.md in this folder describes the formats for people.
//
// Three kinds of files:
//   - the settings file "assetra/settings.json" in the app's streaming assets: which
//     catalogs the app knows, where its built-in copy lies and where the newer one
//     is published;
//   - a catalog (JSON): an id, a free version text and the bundles with their
//     location, size, SHA-256, keys (labels and names the game asks for) and the
//     bundles they depend on;
//   - a hash file beside every published catalog: the catalog's hash as plain text
//     (the lower-case SHA-256 of the catalog file's exact bytes).
//
// Reading is strict where a mistake would make the shell download the wrong thing
// (unknown format, bad hash text, duplicate names, a dependency that is not in the
// catalog, a local path that leaves the app's folder) and lenient elsewhere
// (unknown members are ignored, so newer publishers can add fields).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarnovel::platform::content {

// The highest format number this code reads and the one it writes.
inline constexpr int kFormat = 1;

// Where the settings file lies, relative to the streaming assets folder.
inline constexpr std::string_view kSettingsFile = "assetra/settings.json";
// Built-in catalogs and bundles inside the app are relative to this folder of the
// streaming assets.
inline constexpr std::string_view kAppContentFolder = "assetra";

// Raised for a file that does not follow the format; what() says what is wrong.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Bundle {
  std::string name;      // unique inside its catalog
  std::string location;  // an http(s) address, or a path inside the app's content folder
  std::int64_t size = 0;
  std::string sha256;                     // 64 lower-case hexadecimal characters
  std::vector<std::string> keys;          // labels and names the bundle is found under
  std::vector<std::string> dependencies;  // names of other bundles of the same catalog

  friend bool operator==(const Bundle&, const Bundle&) = default;
};

struct Catalog {
  std::string id;
  std::string version;  // free text for people (the publisher writes the package version)
  std::vector<Bundle> bundles;

  const Bundle* Find(std::string_view bundleName) const;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

struct CatalogEntry {
  std::string id;
  std::string builtIn;  // path inside the app's content folder; may be empty
  std::string remote;   // address of the published catalog; empty: never updated
  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

struct Settings {
  std::vector<CatalogEntry> catalogs;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Reading: throw FormatError. A leading UTF-8 byte-order mark is allowed.
Catalog ParseCatalog(std::string_view json);
Settings ParseSettings(std::string_view json);

// Writing: pretty-printed JSON with a final line break, members in a fixed order.
// Both check the record first (the same rules as reading) and throw FormatError.
std::string CatalogToJson(const Catalog& catalog);
std::string SettingsToJson(const Settings& settings);

// The hash of a catalog file: lower-case SHA-256 of its exact bytes. This text is
// what the hash file holds and what a package manifest names.
std::string CatalogHash(std::string_view catalogBytes);
// What to write into the hash file of a catalog.
std::string HashFileText(std::string_view catalogBytes);
// Two hash texts name the same catalog: equal after trimming white space, ignoring
// the case of ASCII letters.
bool SameHash(std::string_view a, std::string_view b);

// The hash file beside a catalog: the extension of the last path piece (its last
// "." and what follows) replaced by ".hash"; a last piece without a "." gets
// ".hash" appended. "a/catalog.json" -> "a/catalog.hash", "v1.2/catalog" ->
// "v1.2/catalog.hash". Works on paths and addresses alike; a query or fragment
// of an address is not expected.
std::string HashFilePath(std::string_view catalogPath);

// A location is remote when it is an http:// or https:// address (scheme in any case).
bool IsRemote(std::string_view location);
// A local location is usable when it is a relative path that stays inside the
// app's content folder (no "..", no root, no empty pieces, no back slashes).
bool IsSafeLocalPath(std::string_view location);
// A catalog id names its files in the catalog cache: 1 to 100 ASCII letters, digits,
// '.', '_' or '-', not starting with '.'.
bool IsSafeId(std::string_view id);
// True for 64 hexadecimal characters.
bool IsSha256Hex(std::string_view text);

}  // namespace zarnovel::platform::content
