#include "avatar/avatar_catalog.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "avatar/shell_picture_url.hpp"
#include "platform/engine.hpp"
#include "shell/text.hpp"

namespace zarnovel {

std::string CatalogAvatar::Src() const {
  const std::string url = avatar::ShellPictureUrl::Resolve(Path);
  if (Rev.empty() || url.empty()) return url;
  return url + "?v=" + avatar::EscapeUriData(Rev);
}

namespace avatar {
namespace {

using Json = nlohmann::json;

// A string member; nothing when it is missing, null or of another type.
std::optional<std::string> StringMember(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Missing, null or of another type: the default.
std::int32_t IntMember(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? 0
               : static_cast<std::int32_t>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return 0;
  return static_cast<std::int32_t>(v);
}

bool BoolMember(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::vector<std::string> CleanTags(const Json& object) {
  std::vector<std::string> tags;
  const auto it = object.find("tags");
  if (it == object.end() || !it->is_array()) return tags;
  for (const auto& tag : *it) {
    if (!tag.is_string()) continue;  // null counts as "", which is dropped
    std::string t = text::Trim(tag.get_ref<const std::string&>());
    if (!t.empty()) tags.push_back(std::move(t));
  }
  return tags;
}

// Ordinal order of the UTF-16 forms, read off the UTF-8 forms: byte order is code
// point order, which differs from UTF-16 unit order only where a code point of
// U+E000..U+FFFF (lead byte EE or EF) meets one above U+FFFF (lead byte F0..F4),
// whose surrogates sort first.
bool Utf16Less(std::string_view a, std::string_view b) {
  const auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    const bool xHigh = x == 0xEE || x == 0xEF;
    const bool yHigh = y == 0xEE || y == 0xEF;
    if (xHigh && y >= 0xF0) return false;
    if (yHigh && x >= 0xF0) return true;
    return x < y;
  }
  return a.size() < b.size();
}

void AppendLowerForSearch(std::string& out, std::string_view value) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    const auto c = static_cast<unsigned char>(value[pos]);
    if (c < 0x80) {
      // Capital I is the dotless ı of Turkish, not i.
      if (c == 'I')
        out += "\xC4\xB1";
      else
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++pos;
      continue;
    }
    char32_t cp = text::NextCodePoint(value, pos);
    cp = cp == U'\u0130' ? U'i' : text::ToLowerInvariant(cp);
    text::AppendUtf8(out, cp);
  }
}

std::vector<CatalogAvatar> MakeFallback() {
  std::vector<CatalogAvatar> list;
  list.reserve(2 * AvatarCatalog::LegacyCount);
  for (const AvatarGender gender : {AvatarGender::Erkek, AvatarGender::Kadin}) {
    for (int n = 1; n <= AvatarCatalog::LegacyCount; ++n) {
      char file[32];
      std::snprintf(file, sizeof file, "/avatar_%02d.png", n);
      CatalogAvatar a;
      a.Id = AvatarCatalog::FolderOf(gender) + file;
      a.Path = std::string(AvatarCatalog::PathPrefix) + a.Id;
      a.Gender = gender;
      a.SortOrder = gender == AvatarGender::Erkek ? n : AvatarCatalog::LegacyCount + n;
      list.push_back(std::move(a));
    }
  }
  return list;
}

void Warn(const std::string& line) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Warning(line);
}

}  // namespace

std::string AvatarCatalog::CatalogUrl() {
  return ShellPictureUrl::Resolve(CatalogPath);
}

std::string AvatarCatalog::FolderOf(AvatarGender gender) {
  return gender == AvatarGender::Kadin ? "kadin" : "erkek";
}

bool AvatarCatalog::TryGender(std::string_view value, AvatarGender& gender) {
  const std::string v = text::ToLowerInvariant(text::Trim(value));
  if (v == "erkek") {
    gender = AvatarGender::Erkek;
    return true;
  }
  if (v == "kadin") {
    gender = AvatarGender::Kadin;
    return true;
  }
  return false;
}

std::vector<CatalogAvatar> AvatarCatalog::Parse(std::string_view json) {
  if (text::IsWhiteSpace(json)) return {};
  Json doc;
  try {
    doc = Json::parse(json.begin(), json.end());
    if (!doc.is_object() && !doc.is_null())
      throw std::runtime_error("the catalog is a JSON " + std::string(doc.type_name()) +
                               ", not an object");
  } catch (const std::exception& e) {
    Warn("[AvatarCatalog] json: " + std::string(e.what()));
    return {};
  }
  if (doc.is_null()) return {};
  const auto avatars = doc.find("avatars");
  if (avatars == doc.end() || !avatars->is_array()) return {};
  std::vector<CatalogAvatar> kept;
  kept.reserve(avatars->size());
  for (const auto& item : *avatars) {
    if (!item.is_object() || !BoolMember(item, "active")) continue;
    AvatarGender gender{};
    if (!TryGender(StringMember(item, "gender").value_or(""), gender)) continue;
    CatalogAvatar a;
    a.Id = text::Trim(StringMember(item, "id").value_or(""));
    a.Path = text::Trim(StringMember(item, "path").value_or(""));
    if (a.Id.empty() || !a.Path.starts_with(PathPrefix)) continue;
    a.Gender = gender;
    a.SortOrder = IntMember(item, "sort_order");
    a.Rev = text::Trim(StringMember(item, "rev").value_or(""));
    a.Tags = CleanTags(item);
    kept.push_back(std::move(a));
  }
  return Sort(std::move(kept));
}

std::vector<CatalogAvatar> AvatarCatalog::Fallback() {
  static const std::vector<CatalogAvatar> legacy = MakeFallback();
  return legacy;
}

std::vector<CatalogAvatar> AvatarCatalog::Sort(std::vector<CatalogAvatar> list) {
  std::stable_sort(list.begin(), list.end(), [](const CatalogAvatar& a, const CatalogAvatar& b) {
    if (a.SortOrder != b.SortOrder) return a.SortOrder < b.SortOrder;
    return Utf16Less(a.Id, b.Id);
  });
  return list;
}

std::vector<CatalogAvatar> AvatarCatalog::ByGender(const std::vector<CatalogAvatar>& list,
                                                   AvatarGender gender) {
  std::vector<CatalogAvatar> out;
  for (const auto& a : list)
    if (a.Gender == gender) out.push_back(a);
  return out;
}

std::string AvatarCatalog::IdFromPicture(std::string_view picture) {
  const auto at = picture.find(PathPrefix);
  if (at == std::string_view::npos) return "";
  const std::string_view rest = picture.substr(at + PathPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return "";
  const std::string_view folder = rest.substr(0, slash);
  const std::string_view file = rest.substr(slash + 1);
  AvatarGender gender{};
  if (!TryGender(folder, gender) || file.empty() || file.find('/') != std::string_view::npos)
    return "";
  return std::string(folder) + "/" + std::string(file);
}

AvatarGender AvatarCatalog::DefaultGender(std::string_view picture,
                                          std::string_view preferredGender) {
  AvatarGender gender{};
  if (TryGender(preferredGender, gender)) return gender;
  if (picture.find("/kadin/") != std::string_view::npos) return AvatarGender::Kadin;
  return AvatarGender::Erkek;
}

std::string AvatarCatalog::Normalize(std::string_view value) {
  std::string out;
  if (value.empty()) return out;
  const std::string trimmed = text::Trim(value);
  out.reserve(trimmed.size() + 4);
  AppendLowerForSearch(out, trimmed);
  return out;
}

std::vector<CatalogAvatar> AvatarCatalog::Search(const std::vector<CatalogAvatar>& list,
                                                 std::string_view query) {
  std::vector<std::string> terms;
  const std::string q = Normalize(query);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= q.size(); ++i) {
    if (i == q.size() || q[i] == ' ' || q[i] == '\t' || q[i] == '\n' || q[i] == '\r') {
      if (i > start) terms.push_back(q.substr(start, i - start));
      start = i + 1;
    }
  }
  if (terms.empty()) return list;
  std::vector<CatalogAvatar> out;
  std::string hay;
  for (const auto& a : list) {
    hay.clear();
    for (std::size_t t = 0; t < a.Tags.size(); ++t) {
      if (t) hay += ' ';
      AppendLowerForSearch(hay, a.Tags[t]);
    }
    hay += ' ';
    AppendLowerForSearch(hay, a.Id);
    if (std::all_of(terms.begin(), terms.end(), [&hay](const std::string& term) {
          return hay.find(term) != std::string::npos;
        }))
      out.push_back(a);
  }
  return out;
}

}  // namespace avatar
}  // namespace zarnovel
