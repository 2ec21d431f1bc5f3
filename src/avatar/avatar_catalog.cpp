#include "zarnovel/avatar_catalog.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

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

bool IsAscii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// text::Trim, with a shortcut for ASCII text (ids, paths, most revisions): there
// the white space is blank, tab to carriage return, and nothing needs repairing.
std::string Trimmed(std::string_view s) {
  if (!IsAscii(s)) return text::Trim(s);
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The members of one avatar object as the catalog wrote them; a member of another
// type than the catalog format says counts as missing (so a later duplicate of a
// member wins, as with any JSON reader).
struct RawAvatar {
  std::optional<std::string> id, path, gender, rev;
  std::int32_t sortOrder = 0;
  bool active = false;
  bool invalidText = false;       // a text member held bytes that are not UTF-8
  std::vector<std::string> tags;  // trimmed, blank ones dropped
};

// The JSON reader refuses a whole text for one byte that is not UTF-8 or one
// escaped lone surrogate; a catalog is many independent entries, so such a
// spot is replaced by the noncharacter U+FFFF instead (never a catalog's text),
// and the entry that holds it is dropped on its own.
constexpr std::string_view kInvalidMark = "\xEF\xBF\xBF";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a four-digit "u" escape at `at` (which holds the backslash), or -1.
long EscapedUnit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at + 1] != 'u') return -1;
  for (std::size_t k = at + 2; k < at + 6; ++k)
    if (!IsHex(s[k])) return -1;
  return std::stol(std::string(s.substr(at + 2, 4)), nullptr, 16);
}

// The text with every invalid spot marked; nothing when there is none (the usual
// case, which costs one pass and no copy).
std::optional<std::string> MarkInvalidText(std::string_view s) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // s[0, copied) is in out
  auto mark = [&](std::size_t from, std::size_t to, std::string_view with) {
    if (!out) out.emplace().reserve(s.size() + 16);
    out->append(s.substr(copied, from - copied));
    out->append(with);
    copied = to;
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      if (i + 1 < s.size() && s[i + 1] != 'u') {
        i += 2;
        continue;
      }
      const long unit = EscapedUnit(s, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long next = i + 6 < s.size() && s[i + 6] == '\\' ? EscapedUnit(s, i + 6) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 12;
          continue;
        }
        mark(i, i + 6, "\\uffff");
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        mark(i, i + 6, "\\uffff");
      }
      i += unit >= 0 ? 6 : 1;
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t next = i;
    if (text::NextCodePoint(s, next) == text::kReplacement &&
        s.substr(i, 3) != "\xEF\xBF\xBD")  // a written U+FFFD is text, not an error
      mark(i, next, kInvalidMark);
    i = next;
  }
  if (out) out->append(s.substr(copied));
  return out;
}

// Reads the catalog as it streams by: the "avatars" array of the root object
// becomes RawAvatar records, everything else is stepped over without being
// stored. (A document tree of a few thousand entries costs more to build and to
// free than the entries themselves.)
class CatalogReader final : public nlohmann::json_sax<Json> {
 public:
  std::vector<RawAvatar> avatars;
  bool rootNull = false;
  std::string error;  // why the text is not a catalog; "" when it is one

  bool null() override { return Scalar(nullptr); }
  bool boolean(bool v) override { return Scalar(v); }
  bool number_integer(std::int64_t v) override { return Scalar(Int(v)); }
  bool number_unsigned(std::uint64_t v) override {
    // Anything above the 64-bit range is as far out of the 32-bit one as its maximum.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return Scalar(Int(static_cast<std::int64_t>(std::min(v, kMax))));
  }
  bool number_float(double, const std::string&) override { return Scalar(Other{}); }
  bool string(std::string& v) override { return Scalar(&v); }
  bool binary(Json::binary_t&) override { return Scalar(Other{}); }

  bool start_object(std::size_t) override {
    if (skip_) return ++skip_, true;
    switch (at_) {
      case At::Root:
        at_ = At::Top;
        return true;
      case At::Avatars:
        avatars.emplace_back();
        at_ = At::Entry;
        return true;
      case At::Top:
        if (key_ == std::string_view("avatars")) avatars.clear();
        break;
      case At::Entry:
        Reset(avatars.back());
        break;
      case At::Tags:
      case At::Done:
        break;
    }
    skip_ = 1;
    return true;
  }
  bool end_object() override {
    if (skip_) return --skip_, true;
    if (at_ == At::Entry)
      at_ = At::Avatars;
    else if (at_ == At::Top)
      at_ = At::Done;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_) return ++skip_, true;
    switch (at_) {
      case At::Root:
        error = "the catalog is a JSON array, not an object";
        return false;
      case At::Top:
        if (key_ == std::string_view("avatars")) {
          avatars.clear();
          at_ = At::Avatars;
          return true;
        }
        break;
      case At::Entry:
        Reset(avatars.back());
        if (key_ == std::string_view("tags")) {
          at_ = At::Tags;
          return true;
        }
        break;
      case At::Avatars:
      case At::Tags:
      case At::Done:
        break;
    }
    skip_ = 1;
    return true;
  }
  bool end_array() override {
    if (skip_) return --skip_, true;
    if (at_ == At::Tags)
      at_ = At::Entry;
    else if (at_ == At::Avatars)
      at_ = At::Top;
    return true;
  }
  bool key(std::string& k) override {
    if (!skip_) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  enum class At { Root, Top, Avatars, Entry, Tags, Done };
  struct Other {};
  struct Int {
    explicit Int(std::int64_t v) : value(v) {}
    std::int64_t value;
  };
  using Value = std::variant<std::nullptr_t, bool, Int, std::string*, Other>;

  bool Scalar(Value v) {
    if (skip_) return true;
    switch (at_) {
      case At::Root:
        if (std::holds_alternative<std::nullptr_t>(v)) {
          rootNull = true;
          at_ = At::Done;
          return true;
        }
        error = "the catalog is not a JSON object";
        return false;
      case At::Top:
        if (key_ == std::string_view("avatars")) avatars.clear();
        return true;
      case At::Entry:
        Set(avatars.back(), v);
        return true;
      case At::Tags:
        if (auto* text = std::get_if<std::string*>(&v)) {
          if ((*text)->find(kInvalidMark) != std::string::npos) avatars.back().invalidText = true;
          std::string tag = Trimmed(**text);
          if (!tag.empty()) avatars.back().tags.push_back(std::move(tag));
        }
        return true;
      case At::Avatars:
      case At::Done:
        return true;
    }
    return true;
  }

  void Set(RawAvatar& a, const Value& v) {
    Reset(a);
    auto* text = std::get_if<std::string*>(&v);
    if (text && (*text)->find(kInvalidMark) != std::string::npos) a.invalidText = true;
    if (key_ == std::string_view("id")) {
      if (text) a.id = std::move(**text);
    } else if (key_ == std::string_view("path")) {
      if (text) a.path = std::move(**text);
    } else if (key_ == std::string_view("gender")) {
      if (text) a.gender = std::move(**text);
    } else if (key_ == std::string_view("rev")) {
      if (text) a.rev = std::move(**text);
    } else if (key_ == std::string_view("active")) {
      if (auto* b = std::get_if<bool>(&v)) a.active = *b;
    } else if (key_ == std::string_view("sort_order")) {
      if (auto* i = std::get_if<Int>(&v); i &&
                                          i->value >= std::numeric_limits<std::int32_t>::min() &&
                                          i->value <= std::numeric_limits<std::int32_t>::max())
        a.sortOrder = static_cast<std::int32_t>(i->value);
    }
  }

  // The member under the current key back to its default, before it is read again.
  void Reset(RawAvatar& a) const {
    if (key_ == std::string_view("id"))
      a.id.reset();
    else if (key_ == std::string_view("path"))
      a.path.reset();
    else if (key_ == std::string_view("gender"))
      a.gender.reset();
    else if (key_ == std::string_view("rev"))
      a.rev.reset();
    else if (key_ == std::string_view("active"))
      a.active = false;
    else if (key_ == std::string_view("sort_order"))
      a.sortOrder = 0;
    else if (key_ == std::string_view("tags"))
      a.tags.clear();
  }

  At at_ = At::Root;
  int skip_ = 0;     // nesting depth inside a value that is stepped over
  std::string key_;  // compared with string_view literals: no strlen per test
};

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

// Room for `value` lower-cased for search: a byte that is not UTF-8 becomes
// U+FFFD, three bytes for one, which no valid code point outgrows (I becomes ı,
// two bytes for one).
constexpr std::size_t kLowerGrowth = 3;

// Writes `value` lower-cased for search at `w` and returns the end. A search
// lower-cases every tag of every entry, so this is the whole cost of one. The
// room at `w` is kLowerGrowth × size bytes.
char* WriteLowerForSearch(char* w, std::string_view value) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    const auto c = static_cast<unsigned char>(value[pos]);
    if (c < 0x80) {
      if (c == 'I') {
        // Capital I is the dotless ı of Turkish, not i.
        *w++ = '\xC4';
        *w++ = '\xB1';
      } else {
        *w++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      }
      ++pos;
      continue;
    }
    char32_t cp = text::NextCodePoint(value, pos);
    cp = cp == U'\u0130' ? U'i' : text::ToLowerInvariant(cp);
    // A decoded code point is never a surrogate: plain UTF-8 encoding.
    if (cp < 0x80) {
      *w++ = static_cast<char>(cp);
      continue;
    }
    if (cp < 0x800) {
      *w++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      *w++ = static_cast<char>(0xE0 | (cp >> 12));
      *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      *w++ = static_cast<char>(0xF0 | (cp >> 18));
      *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

void AppendLowerForSearch(std::string& out, std::string_view value) {
  const std::size_t start = out.size();
  out.resize(start + kLowerGrowth * value.size());
  char* end = WriteLowerForSearch(out.data() + start, value);
  out.resize(static_cast<std::size_t>(end - out.data()));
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
  std::string v = Trimmed(value);
  if (IsAscii(v)) {
    for (auto& c : v)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  } else {
    v = text::ToLowerInvariant(v);
  }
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
  const auto marked = MarkInvalidText(json);
  if (marked) json = *marked;
  CatalogReader reader;
  bool read = false;
  try {
    read = Json::sax_parse(json.begin(), json.end(), &reader);
  } catch (const std::exception& e) {
    reader.error = e.what();
  }
  if (!read || !reader.error.empty()) {
    Warn("[AvatarCatalog] json: " + reader.error);
    return {};
  }
  std::vector<CatalogAvatar> kept;
  kept.reserve(reader.avatars.size());
  std::size_t invalid = 0;
  std::size_t firstInvalid = 0;
  for (std::size_t i = 0; i < reader.avatars.size(); ++i) {
    auto& raw = reader.avatars[i];
    if (raw.invalidText) {
      if (!invalid++) firstInvalid = i;
      continue;
    }
    AvatarGender gender{};
    if (!raw.active || !TryGender(raw.gender.value_or(""), gender)) continue;
    CatalogAvatar a;
    a.Id = Trimmed(raw.id.value_or(""));
    a.Path = Trimmed(raw.path.value_or(""));
    if (a.Id.empty() || !a.Path.starts_with(PathPrefix)) continue;
    a.Gender = gender;
    a.SortOrder = raw.sortOrder;
    a.Rev = Trimmed(raw.rev.value_or(""));
    a.Tags = std::move(raw.tags);
    kept.push_back(std::move(a));
  }
  if (invalid)
    Warn("[AvatarCatalog] " + std::to_string(invalid) + (invalid == 1 ? " entry" : " entries") +
         " dropped: text that is not UTF-8 (first: avatar " + std::to_string(firstInvalid) + ")");
  return Sort(std::move(kept));
}

std::vector<CatalogAvatar> AvatarCatalog::Fallback() {
  static const std::vector<CatalogAvatar> legacy = MakeFallback();
  return legacy;
}

std::vector<CatalogAvatar> AvatarCatalog::Sort(std::vector<CatalogAvatar> list) {
  // Positions are sorted, not the records: each record then moves once.
  std::vector<std::uint32_t> order(list.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&list](std::uint32_t x, std::uint32_t y) {
    const auto& a = list[x];
    const auto& b = list[y];
    if (a.SortOrder != b.SortOrder) return a.SortOrder < b.SortOrder;
    return Utf16Less(a.Id, b.Id);
  });
  std::vector<CatalogAvatar> sorted;
  sorted.reserve(list.size());
  for (const auto i : order) sorted.push_back(std::move(list[i]));
  return sorted;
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
  // One buffer for every entry's haystack, grown when an entry needs more.
  std::vector<char> hay;
  for (const auto& a : list) {
    std::size_t need = kLowerGrowth * a.Id.size() + 1;
    for (const auto& tag : a.Tags) need += kLowerGrowth * tag.size() + 1;
    if (hay.size() < need) hay.resize(std::max(need, 2 * hay.size()));
    char* w = hay.data();
    for (std::size_t t = 0; t < a.Tags.size(); ++t) {
      if (t) *w++ = ' ';
      w = WriteLowerForSearch(w, a.Tags[t]);
    }
    *w++ = ' ';
    w = WriteLowerForSearch(w, a.Id);
    const std::string_view haystack(hay.data(), static_cast<std::size_t>(w - hay.data()));
    if (std::all_of(terms.begin(), terms.end(), [haystack](const std::string& term) {
          return haystack.find(term) != std::string_view::npos;
        }))
      out.push_back(a);
  }
  return out;
}

}  // namespace avatar
}  // namespace zarnovel
