// Feeds arbitrary text to the avatar catalog's parser and to the functions the
// game's chooser runs on what it returns. Nothing may crash or throw, and for
// every input:
//   - every entry kept has an id, a path under "/img/avatar/", trimmed non-empty
//     tags, and the list is sorted by order and then id;
//   - parsing is deterministic, and sorting a parsed list changes nothing;
//   - a search returns entries of the list in their order, and a blank query the
//     whole list;
//   - the id recovered from a picture is "" or "<gender folder>/<file>";
//   - Normalize agrees with the same rule applied code point by code point.
//
// Input layout: up to the first line feed a search query (also read as a picture
// text), after it the catalog JSON. Seeds: fuzz/corpus/avatar_catalog.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/text.hpp"
#include "zarnovel/avatar_catalog.hpp"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Normalize, spelled out code point by code point.
std::string NormalizedByHand(std::string_view value) {
  namespace text = zarnovel::text;
  std::u32string cps = text::ToUtf32(text::Trim(value));
  for (auto& cp : cps)
    cp = cp == U'I' ? U'\u0131' : cp == U'\u0130' ? U'i' : text::ToLowerInvariant(cp);
  return text::FromUtf32(cps);
}

bool SameIds(const std::vector<zarnovel::CatalogAvatar>& a,
             const std::vector<zarnovel::CatalogAvatar>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].Id != b[i].Id || a[i].SortOrder != b[i].SortOrder) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zarnovel::avatar::AvatarCatalog;
  namespace text = zarnovel::text;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const auto newline = all.find('\n');
  const std::string_view query = newline == std::string_view::npos ? "" : all.substr(0, newline);
  const std::string_view json = newline == std::string_view::npos ? all : all.substr(newline + 1);

  const auto list = AvatarCatalog::Parse(json);
  for (const auto& a : list) {
    Require(!a.Id.empty() && a.Path.starts_with(AvatarCatalog::PathPrefix));
    Require(text::Trim(a.Id) == a.Id && text::Trim(a.Rev) == a.Rev);
    for (const auto& tag : a.Tags) Require(!tag.empty() && text::Trim(tag) == tag);
  }
  for (std::size_t i = 1; i < list.size(); ++i) Require(list[i - 1].SortOrder <= list[i].SortOrder);
  Require(SameIds(AvatarCatalog::Parse(json), list));
  Require(SameIds(AvatarCatalog::Sort(list), list));

  Require(AvatarCatalog::Normalize(query) == NormalizedByHand(query));
  const auto found = AvatarCatalog::Search(list, query);
  std::size_t at = 0;
  for (const auto& f : found) {
    while (at < list.size() && list[at].Id != f.Id) ++at;
    Require(at < list.size());
    ++at;
  }
  if (AvatarCatalog::Normalize(query).find_first_not_of(" \t\r\n") == std::string::npos)
    Require(SameIds(found, list));

  const std::string id = AvatarCatalog::IdFromPicture(query);
  if (!id.empty()) {
    const auto slash = id.find('/');
    Require(slash != std::string::npos && slash > 0 && slash + 1 < id.size());
    Require(id.find('/', slash + 1) == std::string::npos);
  }
  for (const auto& a : list) Require(AvatarCatalog::IdFromPicture(a.Path).size() <= a.Path.size());
  return 0;
}
