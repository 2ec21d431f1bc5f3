#include "pack/tree_layout.hpp"

#include <ctime>

#include "core/package/paket_depo.hpp"
#include "pack/signing_key.hpp"
#include "platform/utc_time.hpp"

namespace zarnovel::pack {

std::string PlatformFolder(std::string_view platformName) {
  std::string lower(platformName);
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

bool UrlSafePiece(std::string_view piece) {
  if (piece.empty() || piece == "." || piece == "..") return false;
  for (const char c : piece) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '~' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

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

bool PublishableVersion(std::string_view version) {
  const std::string prefix = GenerationFolder() + "-";
  return version.size() > prefix.size() && version.substr(0, prefix.size()) == prefix &&
         UrlSafePiece(version) && core::PaketDepo::SurumGuvenli(version) &&
         core::PaketDepo::SurumKusagi(std::string(version)) == kShellBuild;
}

}  // namespace zarnovel::pack
