/*
 * Turns catalog and settings JSON into records and back, and holds the rules for hashes, paths and
 * ids that both directions share. Reading goes from ParseObject through CheckFormat and the typed
 * member readers into a record, which Validate checks as a whole before it is returned. Writing
 * runs the same Validate first, so a record that reading would refuse is not written either. The
 * functions keep no state between calls, and a broken rule surfaces as a FormatError whose text
 * says where it was found.
 */
#include "platform/content/catalog_format.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/digest.hpp"

namespace zarnovel::platform::content {
namespace {

using nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Spelled out rather than using std::isspace, which depends on the locale and is undefined for
// negative char values.
bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result is a view into the caller's text, so it must not outlive it; a text of only white
// space becomes empty.
std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

json ParseObject(std::string_view text, std::string_view what) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  // With exceptions turned off the parser returns a discarded value on bad input, which lets the
  // failure be reported as a FormatError like the others.
  json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) throw FormatError(std::string(what) + " is not valid JSON");
  if (!doc.is_object()) throw FormatError(std::string(what) + " is not a JSON object");
  return doc;
}

// A member that may be missing or null; any other type than the one asked for is an error.
const json* Member(const json& object, const char* name) {
  auto it = object.find(name);
  // An explicit null counts as missing, so "size": null leaves the size at its default of 0. The
  // pointer returned otherwise points into the parsed document and lives only as long as it does.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string Text(const json& object, const char* name, std::string_view where) {
  const json* m = Member(object, name);
  if (!m) return {};
  if (!m->is_string()) throw FormatError(std::string(where) + ": \"" + name + "\" is not a string");
  return m->get<std::string>();
}

// One item of the wrong type refuses the whole list; order and duplicates are kept as they stand.
std::vector<std::string> Texts(const json& object, const char* name, std::string_view where) {
  std::vector<std::string> out;
  const json* m = Member(object, name);
  if (!m) return out;
  if (!m->is_array()) throw FormatError(std::string(where) + ": \"" + name + "\" is not a list");
  for (const auto& item : *m) {
    if (!item.is_string())
      throw FormatError(std::string(where) + ": \"" + name +
                        "\" holds a value that is not a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Called before other members are read, so a file of a newer format is reported as such and not as
// some odd member error. A value like 1.0 is refused because it is not an integer in JSON terms.
void CheckFormat(const json& doc, std::string_view what) {
  const json* f = Member(doc, "format");
  if (!f) throw FormatError(std::string(what) + " has no \"format\"");
  if (!f->is_number_integer())
    throw FormatError(std::string(what) + ": \"format\" is not a whole number");
  // An unsigned number above the signed range turns negative here: 18446744073709551615 becomes -1
  // and fails the lower bound.
  const auto value = f->get<std::int64_t>();
  if (value < 1 || value > kFormat)
    throw FormatError(std::string(what) + " has format " + std::to_string(value) +
                      "; this app reads format " + std::to_string(kFormat));
}

void Validate(const Catalog& catalog) {
  if (catalog.id.empty()) throw FormatError("catalog has no id");
  const std::string where = "catalog '" + catalog.id + "'";
  // Holds views into the names of the catalog's bundles, which stay put because the catalog is not
  // changed during the check.
  std::set<std::string_view> names;
  for (const auto& b : catalog.bundles) {
    if (b.name.empty()) throw FormatError(where + ": a bundle has no name");
    const std::string bw = where + ", bundle '" + b.name + "'";
    if (!names.insert(b.name).second) throw FormatError(bw + " is listed twice");
    if (b.location.empty()) throw FormatError(bw + " has no location");
    if (!IsRemote(b.location) && !IsSafeLocalPath(b.location))
      throw FormatError(bw + ": location '" + b.location +
                        "' is neither an http(s) address nor a path inside the app");
    if (b.size < 0) throw FormatError(bw + " has a negative size");
    if (!IsSha256Hex(b.sha256)) throw FormatError(bw + ": sha256 is not 64 hexadecimal digits");
  }
  // A second pass, since the set of names is complete only now: a bundle may depend on one listed
  // after it.
  for (const auto& b : catalog.bundles)
    for (const auto& d : b.dependencies)
      if (!names.contains(d))
        throw FormatError(where + ", bundle '" + b.name + "' depends on unknown bundle '" + d +
                          "'");
}

// An empty list of catalogs passes. A listed catalog needs at least one source, built-in or
// remote, and whichever is present must have the right form.
void Validate(const Settings& settings) {
  std::set<std::string_view> ids;
  for (const auto& c : settings.catalogs) {
    if (c.id.empty()) throw FormatError("settings: a catalog has no id");
    const std::string where = "settings, catalog '" + c.id + "'";
    if (!IsSafeId(c.id))
      throw FormatError(where + ": an id may hold only letters, digits, '.', '_' and '-'");
    if (!ids.insert(c.id).second) throw FormatError(where + " is listed twice");
    if (c.builtIn.empty() && c.remote.empty())
      throw FormatError(where + " has neither a built-in copy nor a remote address");
    if (!c.builtIn.empty() && !IsSafeLocalPath(c.builtIn))
      throw FormatError(where + ": built-in path '" + c.builtIn + "' is not a path inside the app");
    if (!c.remote.empty() && !IsRemote(c.remote))
      throw FormatError(where + ": remote '" + c.remote + "' is not an http(s) address");
  }
}

}  // namespace

// Linear search. The pointer refers to an element of bundles, so changing that vector can
// invalidate it; null means no bundle has the name.
const Bundle* Catalog::Find(std::string_view bundleName) const {
  for (const auto& b : bundles)
    if (b.name == bundleName) return &b;
  return nullptr;
}

// Missing members first become empty texts, empty lists or 0; Validate at the end then refuses
// those that may not be empty, such as the name or location.
Catalog ParseCatalog(std::string_view text) {
  const json doc = ParseObject(text, "catalog");
  CheckFormat(doc, "catalog");
  Catalog catalog;
  catalog.id = Text(doc, "id", "catalog");
  catalog.version = Text(doc, "version", "catalog");
  const std::string where = "catalog '" + catalog.id + "'";
  if (const json* list = Member(doc, "bundles")) {
    if (!list->is_array()) throw FormatError(where + ": \"bundles\" is not a list");
    for (const auto& item : *list) {
      if (!item.is_object()) throw FormatError(where + ": a bundle is not a JSON object");
      Bundle b;
      b.name = Text(item, "name", where);
      const std::string bw = where + ", bundle '" + b.name + "'";
      b.location = Text(item, "location", bw);
      if (const json* size = Member(item, "size")) {
        if (!size->is_number_integer()) throw FormatError(bw + ": size is not a whole number");
        // Tested before the signed read below, where 9223372036854775808 would turn negative and
        // be reported as a negative size instead of one that is too large.
        if (size->is_number_unsigned() &&
            size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
          throw FormatError(bw + ": size is too large");
        b.size = size->get<std::int64_t>();
      }
      // Lowered on reading, so records that differ only in the case of their hashes compare equal.
      b.sha256 = LowerAscii(Text(item, "sha256", bw));
      b.keys = Texts(item, "keys", bw);
      b.dependencies = Texts(item, "dependencies", bw);
      catalog.bundles.push_back(std::move(b));
    }
  }
  Validate(catalog);
  return catalog;
}

Settings ParseSettings(std::string_view text) {
  const json doc = ParseObject(text, "settings");
  CheckFormat(doc, "settings");
  Settings settings;
  if (const json* list = Member(doc, "catalogs")) {
    if (!list->is_array()) throw FormatError("settings: \"catalogs\" is not a list");
    for (const auto& item : *list) {
      if (!item.is_object()) throw FormatError("settings: a catalog is not a JSON object");
      CatalogEntry c;
      c.id = Text(item, "id", "settings");
      c.builtIn = Text(item, "builtIn", "settings, catalog '" + c.id + "'");
      c.remote = Text(item, "remote", "settings, catalog '" + c.id + "'");
      settings.catalogs.push_back(std::move(c));
    }
  }
  Validate(settings);
  return settings;
}

// Fixed member order, indentation and hash case make equal catalogs give the same bytes. That
// matters because CatalogHash covers the exact bytes, white space included.
std::string CatalogToJson(const Catalog& catalog) {
  Validate(catalog);
  // ordered_json keeps the members in the order written here.
  nlohmann::ordered_json doc;
  doc["format"] = kFormat;
  doc["id"] = catalog.id;
  doc["version"] = catalog.version;
  doc["bundles"] = nlohmann::ordered_json::array();
  for (const auto& b : catalog.bundles) {
    nlohmann::ordered_json item;
    item["name"] = b.name;
    item["location"] = b.location;
    item["size"] = b.size;
    item["sha256"] = LowerAscii(b.sha256);
    item["keys"] = b.keys;
    item["dependencies"] = b.dependencies;
    doc["bundles"].push_back(std::move(item));
  }
  return doc.dump(2) + "\n";
}

std::string SettingsToJson(const Settings& settings) {
  Validate(settings);
  nlohmann::ordered_json doc;
  doc["format"] = kFormat;
  doc["catalogs"] = nlohmann::ordered_json::array();
  for (const auto& c : settings.catalogs) {
    nlohmann::ordered_json item;
    item["id"] = c.id;
    item["builtIn"] = c.builtIn;
    item["remote"] = c.remote;
    doc["catalogs"].push_back(std::move(item));
  }
  return doc.dump(2) + "\n";
}

std::string CatalogHash(std::string_view catalogBytes) {
  return Sha256Hex(catalogBytes);
}

// SameHash trims the line break added here, so the file's text can be compared directly with a
// bare hash.
std::string HashFileText(std::string_view catalogBytes) {
  return CatalogHash(catalogBytes) + "\n";
}

bool SameHash(std::string_view a, std::string_view b) {
  a = TrimAscii(a);
  b = TrimAscii(b);
  // The sizes must be compared first: this form of std::equal reads as many characters from b as a
  // has. Two blank texts count as equal.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

std::string HashFilePath(std::string_view catalogPath) {
  const auto slash = catalogPath.rfind('/');
  const std::size_t pieceStart = slash == std::string_view::npos ? 0 : slash + 1;
  const auto dot = catalogPath.rfind('.');
  std::string out(catalogPath);
  // A dot before the last slash belongs to a folder. In "v1.2/catalog" the dot is at 2 and the
  // last piece starts at 5, so nothing is cut; in "a/catalog.json" the dot at 9 is past 2, so the
  // text is cut there.
  if (dot != std::string_view::npos && dot >= pieceStart) out.erase(dot);
  return out + ".hash";
}

bool IsRemote(std::string_view location) {
  const std::string lower = LowerAscii(location.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

bool IsSafeLocalPath(std::string_view location) {
  if (location.empty() || location.front() == '/') return false;
  if (location.find('\\') != std::string_view::npos) return false;
  if (location.find('\0') != std::string_view::npos) return false;
  if (location.find(':') != std::string_view::npos) return false;  // schemes, drive letters
  std::size_t start = 0;
  while (true) {
    const auto end = location.find('/', start);
    // For the last piece the count is npos, which takes the remainder. "a/../b" fails at its
    // second piece, and "a/" fails because the piece after the slash is empty, while a name like
    // "..a" passes.
    const auto piece = location.substr(start, end == std::string_view::npos ? end : end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Refusing a leading dot also rules out "." and ".."; with no slash among the permitted
// characters, an id stays a single path piece.
bool IsSafeId(std::string_view id) {
  return !id.empty() && id.size() <= 100 && id.front() != '.' &&
         std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '.' || c == '_' || c == '-';
         });
}

// Accepts either case, so callers that need the lower-case form convert it themselves, as
// ParseCatalog and CatalogToJson do.
bool IsSha256Hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace zarnovel::platform::content
