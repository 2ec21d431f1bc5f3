/*
 * Holds the naming rules of a published tree: the folders a package goes into, which versions and
 * paths may appear in an address, how versions sort, and which file names or store addresses are
 * turned down. The functions keep no state and do not touch the file system. Those that give a
 * reason return it as text, an empty optional meaning no objection; an unknown platform throws
 * instead.
 */
#include "pack/tree_layout.hpp"

#include <ctime>

#include "core/package/paket_depo.hpp"
#include "pack/signing_key.hpp"
#include "platform/utc_time.hpp"

namespace zarnovel::pack {

std::string PlatformFolder(std::string_view platformName) {
  std::string lower(platformName);
  // Lowers ASCII letters only, so the result does not depend on the locale.
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "android") return "Android";
  if (lower == "ios") return "iOS";
  throw PackError("unknown platform '" + std::string(platformName) + "' (android or ios)");
}

std::string GenerationFolder() {
  return "p" + std::to_string(kShellBuild);
}

std::filesystem::path GenerationRoot(const std::filesystem::path& tree,
                                     std::string_view platformName) {
  return tree / PlatformFolder(platformName) / GenerationFolder();
}

// A slash, a percent sign, a blank or a non-ASCII byte fails; "." and ".." are refused because
// they would step through folders.
bool UrlSafePiece(std::string_view piece) {
  if (piece.empty() || piece == "." || piece == "..") return false;
  for (const char c : piece) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '~' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// An empty piece fails, which also refuses a leading, trailing or doubled slash: for "a/" the last
// piece starts at the end and is empty.
bool UrlSafePath(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const auto piece = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!UrlSafePiece(piece)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The size test demands something after the prefix: were the build 12, "p12-" alone would fail,
// and "p123-1" would fail where the dash is expected.
bool PublishableVersion(std::string_view version) {
  const std::string prefix = GenerationFolder() + "-";
  return version.size() > prefix.size() && version.substr(0, prefix.size()) == prefix &&
         UrlSafePiece(version) && core::PaketDepo::SurumGuvenli(version) &&
         core::PaketDepo::SurumKusagi(std::string(version)) == kShellBuild;
}

namespace {

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

}  // namespace

// Compares run by run, digits as numbers and the rest by bytes: p7-9 sorts below p7-10 because 9
// is the shorter number.
int CompareVersions(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digits = Digit(a[i]);
    if (digits != Digit(b[j]))
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    std::size_t ei = i, ej = j;
    while (ei < a.size() && Digit(a[ei]) == digits) ++ei;
    while (ej < b.size() && Digit(b[ej]) == digits) ++ej;
    std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
    if (digits) {
      // Leading zeros do not make a number larger; a longer number is.
      while (ra.size() > 1 && ra.front() == '0') ra.remove_prefix(1);
      while (rb.size() > 1 && rb.front() == '0') rb.remove_prefix(1);
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
    }
    if (const int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
    i = ei;
    j = ej;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  // Versions that differ only in leading zeros get here; the plain comparison puts 01 below 1, so
  // 0 is returned only for identical strings.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::optional<std::string> NotPartOfBuild(std::string_view name) {
  const std::string lower = Lower(name);
  if (lower == ".ds_store" || lower == "thumbs.db" || lower == "desktop.ini")
    return "a file manager's note";
  if (lower.ends_with("~") || lower.ends_with(".swp") || lower.ends_with(".swo") ||
      lower.ends_with(".bak") || lower.ends_with(".orig") ||
      (lower.size() > 1 && lower.starts_with("#") && lower.ends_with("#")))
    return "an editor's backup";
  // Tested after the backup endings, so .notes.swp is reported as a backup and not as a dot file.
  if (name.starts_with(".")) return "a dot file";
  return std::nullopt;
}

std::optional<std::string> TemporaryName(std::string_view name) {
  // The .incoming- test comes before the plain dot test, which matches such names too and gives a
  // vaguer reason.
  if (name.ends_with(".part") || name.ends_with(".tmp") || name.starts_with(".incoming-"))
    return "a temporary file of a publish that did not finish";
  if (name.starts_with(".")) return "a dot file";
  return std::nullopt;
}

std::optional<std::string> StoreUrlProblem(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "not an absolute address (no scheme)";
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(letter || (i > 0 && (Digit(c) || c == '+' || c == '-' || c == '.'))))
      return "not an absolute address (no scheme)";
  }
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>')
      return "it holds blanks or control characters";
  }
  const std::string_view rest = url.substr(colon + 1);
  if (rest.empty()) return "nothing after the scheme";
  const std::string scheme = Lower(url.substr(0, colon));
  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//")) return "an " + scheme + " address needs \"//\" and a host";
    const std::string_view host = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    if (host.empty()) return "an " + scheme + " address needs a host";
  }
  return std::nullopt;
}

}  // namespace zarnovel::pack
