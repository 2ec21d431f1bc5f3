#include "core/package/paket_manifest.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/errors.hpp"
#include "shell/text.hpp"

namespace zarnovel::core {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Done before the whitespace test, so that the mark is not taken for content. `substr` clips at
// the end, so text shorter than three bytes simply fails to match.
std::string_view WithoutBom(std::string_view text) {
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

bool Blank(const std::optional<std::string>& text) {
  return text::IsNullOrWhiteSpace(text);
}

// Names the key and the type found, as in "'size' must be a number, but is string". Because it
// never returns, `Number64` can end with this call and no return value.
[[noreturn]] void WrongType(std::string_view key, std::string_view expected, const Json& value) {
  throw std::runtime_error("'" + std::string(key) + "' must be " + std::string(expected) +
                           ", but is " + value.type_name());
}

// The member, or nothing when it is missing or null.
const Json* Member(const Json& object, std::string_view key) {
  // The pointer returned below points into `object`, so it is valid only while the parsed root
  // lives and stays unmodified.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Keeps a missing member (nothing) apart from an empty string (a value); callers that treat both
// alike use `Blank`.
std::optional<std::string> Text(const Json& object, std::string_view key) {
  const Json* value = Member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) WrongType(key, "a string", *value);
  return value->get<std::string>();
}

bool Flag(const Json& object, std::string_view key) {
  const Json* value = Member(object, key);
  if (!value) return false;
  if (!value->is_boolean()) WrongType(key, "a boolean", *value);
  return value->get<bool>();
}

// Numbers are read wide and saturated, so a huge value can never wrap around
// into a small one that passes a check (a shell build of 2^32 + 1 is not 1).
std::int64_t Number64(const Json& object, std::string_view key) {
  const Json* value = Member(object, key);
  if (!value) return 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // This test must come first: the library's `is_number_integer` is also true for unsigned values,
  // and reading 9223372036854775808 as signed would turn it negative. Here it becomes `kMax`.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // Only NaN differs from itself; it would pass both range tests below, and casting it to an
    // integer is undefined.
    if (!(d == d)) return 0;
    // The bound lies just under 2^63 (about 9.223e18), so each value that reaches the cast fits.
    // The fraction is dropped there: 3.9 gives 3.
    if (d >= 9.2e18) return kMax;
    if (d <= -9.2e18) return kMin;
    return static_cast<std::int64_t>(d);
  }
  WrongType(key, "a number", *value);
}

// Narrows by clamping a second time: 4294967297 arrives intact from `Number64` and leaves as
// 2147483647, not as 1.
int Number(const Json& object, std::string_view key) {
  const std::int64_t n = Number64(object, key);
  if (n > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (n < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(n);
}

const Json* Object(const Json& object, std::string_view key) {
  const Json* value = Member(object, key);
  if (value && !value->is_object()) WrongType(key, "an object", *value);
  return value;
}

PaketDosya ReadDosya(const Json& entry) {
  PaketDosya dosya;
  // A null entry becomes a default element and is not skipped, so the list stays as long as the
  // JSON array.
  if (entry.is_null()) return dosya;
  if (!entry.is_object()) WrongType("files[]", "an object", entry);
  dosya.path = Text(entry, "path");
  dosya.sha256 = Text(entry, "sha256");
  dosya.size = Number64(entry, "size");
  return dosya;
}

// The first member of a wrong type throws out of here, so a partly filled manifest never reaches
// the caller. Members not named here are ignored.
PaketManifest ReadManifest(const Json& root) {
  PaketManifest m;
  m.schema = Number(root, "schema");
  m.version = Text(root, "version");
  m.shellBuild = Number(root, "shellBuild");
  m.minApk = Number(root, "minApk");
  m.platform = Text(root, "platform");
  m.createdAt = Text(root, "createdAt");
  if (const Json* hot = Object(root, "hotCode"))
    m.hotCode = PaketHotCode{Flag(*hot, "android"), Flag(*hot, "ios")};
  if (const Json* catalog = Object(root, "catalog"))
    m.catalog = PaketCatalog{Text(*catalog, "path"), Text(*catalog, "hash")};
  // With `files` missing or null, `m.files` stays unset; an empty array gives an empty list.
  // `Parse` rejects both with the same message.
  if (const Json* files = Member(root, "files")) {
    if (!files->is_array()) WrongType("files", "an array", *files);
    std::vector<PaketDosya> list;
    list.reserve(files->size());
    for (const Json& entry : *files) list.push_back(ReadDosya(entry));
    m.files = std::move(list);
  }
  m.storeUrl = Text(root, "storeUrl");
  return m;
}

}  // namespace

std::optional<PaketManifest> PaketManifest::Parse(std::string_view json, std::string& hata) {
  json = WithoutBom(json);
  if (text::IsWhiteSpace(json)) {
    hata = "manifest boş";
    return std::nullopt;
  }
  PaketManifest m;
  try {
    const Json root = Json::parse(json);
    // Valid JSON such as `[]` or `null` parses without an exception and is turned away here. An
    // empty object `{}` passes and fails at the version check instead.
    if (!root.is_object()) {
      hata = "manifest JSON okunamadı (boş nesne)";
      return std::nullopt;
    }
    m = ReadManifest(root);
  } catch (const std::exception& e) {
    hata = "manifest JSON okunamadı: " + InnermostMessage(e);
    return std::nullopt;
  }
  // The required parts are checked in a fixed order and the first one missing decides the message.
  // The catalog hash is not required here, nor are the fields of the single file entries.
  if (Blank(m.version)) {
    hata = "manifest'te version yok";
    return std::nullopt;
  }
  if (!m.files || m.files->empty()) {
    hata = "manifest'te files yok";
    return std::nullopt;
  }
  if (!m.catalog || Blank(m.catalog->path)) {
    hata = "manifest'te catalog yok";
    return std::nullopt;
  }
  hata.clear();
  return m;
}

bool PaketManifest::HotKodVar(std::string_view platformAdi) const {
  if (!hotCode) return false;
  // Only the exact name "ios" selects the iOS flag; every other name gets the Android one.
  return platformAdi == "ios" ? hotCode->ios : hotCode->android;
}

std::string PaketManifest::ToString() const {
  std::string text = "schema=" + std::to_string(schema) + " version=" + version.value_or("") +
                     " shellBuild=" + std::to_string(shellBuild) +
                     " minApk=" + std::to_string(minApk) + " ";
  text += "platform=" + platform.value_or("") +
          " dosya=" + std::to_string(files ? files->size() : 0) + " hotCode(android)=";
  // Without a `hotCode` object nothing follows the equals sign, which tells "not given" from
  // "False" in the output.
  if (hotCode) text += hotCode->android ? "True" : "False";
  return text;
}

std::optional<PaketZorunlu> PaketZorunlu::Parse(std::string_view json, std::string& hata) {
  json = WithoutBom(json);
  try {
    if (text::IsWhiteSpace(json)) {
      hata = "boş JSON";
      return std::nullopt;
    }
    const Json root = Json::parse(json);
    if (!root.is_object()) {
      hata = "boş JSON";
      return std::nullopt;
    }
    // No field is mandatory here: `{}` succeeds with `schema` and `minKabuk` at 0 and both texts
    // unset, so a caller must judge the values itself.
    PaketZorunlu z;
    z.schema = Number(root, "schema");
    z.minKabuk = Number(root, "minKabuk");
    z.storeUrl = Text(root, "storeUrl");
    z.createdAt = Text(root, "createdAt");
    hata.clear();
    return z;
  } catch (const std::exception& e) {
    hata = "JSON bozuk: " + InnermostMessage(e);
    return std::nullopt;
  }
}

std::string_view PaketDurumAdi(PaketDurum durum) {
  // There is no default branch, so compilers can warn when a new state lacks a name. The return
  // after the switch covers values outside the enumerators.
  switch (durum) {
    case PaketDurum::Bilinmiyor:
      return "Bilinmiyor";
    case PaketDurum::Yok:
      return "Yok";
    case PaketDurum::Guncel:
      return "Guncel";
    case PaketDurum::Uygun:
      return "Uygun";
    case PaketDurum::MagazaGerekli:
      return "MagazaGerekli";
    case PaketDurum::Hatali:
      return "Hatali";
  }
  return "Bilinmiyor";
}

PaketKarar::PaketKarar(PaketDurum durum, std::optional<PaketManifest> manifest,
                       std::optional<std::string> sebep, bool hotKod)
    : durum_(durum),
      surum_(manifest ? manifest->version : std::nullopt),
      sebep_(std::move(sebep)),
      manifest_(manifest ? std::make_shared<const PaketManifest>(std::move(*manifest)) : nullptr),
      hot_kod_(hotKod) {}

PaketKarar PaketKarar::Yok(std::string sebep) {
  return PaketKarar(PaketDurum::Yok, std::nullopt, std::move(sebep), false);
}

// The manifest is optional because a failure can come before one has been parsed; if given, its
// version shows up in `ToString`.
PaketKarar PaketKarar::Hatali(std::string sebep, std::optional<PaketManifest> manifest) {
  return PaketKarar(PaketDurum::Hatali, std::move(manifest), std::move(sebep), false);
}

PaketKarar PaketKarar::Guncel(PaketManifest manifest) {
  return PaketKarar(PaketDurum::Guncel, std::move(manifest), std::nullopt, false);
}

PaketKarar PaketKarar::Magaza(PaketManifest manifest, std::string sebep) {
  return PaketKarar(PaketDurum::MagazaGerekli, std::move(manifest), std::move(sebep), false);
}

// The only factory that passes a hot-code flag on; the others set it to false.
PaketKarar PaketKarar::Uygun(PaketManifest manifest, bool hotKod) {
  return PaketKarar(PaketDurum::Uygun, std::move(manifest), std::nullopt, hotKod);
}

// A blank address counts as none, so a returned value always has visible text.
std::optional<std::string> PaketKarar::MagazaUrl() const {
  if (!manifest_ || Blank(manifest_->storeUrl)) return std::nullopt;
  return manifest_->storeUrl;
}

// Absent parts are left out along with their separators: an `Uygun` verdict for version 1.2 reads
// "Uygun 1.2", and a `Yok` verdict has its reason directly after the state.
std::string PaketKarar::ToString() const {
  std::string text(PaketDurumAdi(durum_));
  if (surum_) text += " " + *surum_;
  if (sebep_) text += " — " + *sebep_;
  return text;
}

}  // namespace zarnovel::core
