// Every reader of a package document the server or the disk hands the shell:
// the manifest, the mandatory-update notice, the completion record, the
// content catalog and its settings, and the installer's path rule. None may
// crash or hang on any input; a path the rule accepts must stay inside its folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "core/package/paket_depo.hpp"
#include "core/package/paket_kurulum.hpp"
#include "core/package/paket_manifest.hpp"
#include "platform/content/catalog_format.hpp"

using namespace zarnovel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string hata;
  if (auto m = core::PaketManifest::Parse(text, hata)) (void)m->ToString();
  (void)core::PaketZorunlu::Parse(text, hata);
  // These three report a bad document by throwing; anything else escaping is a fault.
  try {
    (void)core::Tamam::FromJson(text);
  } catch (const std::exception&) {
  }
  try {
    (void)platform::content::ParseCatalog(text);
  } catch (const std::exception&) {
  }
  try {
    (void)platform::content::ParseSettings(text);
  } catch (const std::exception&) {
  }
  const std::string path(text);
  if (core::PaketKurulum::YolGuvenli(path)) {
    // An accepted path never starts at the root or a home folder, and none of
    // its pieces is empty, "." or "..", so it cannot climb out of its folder.
    if (path.empty() || path.front() == '/' || path.front() == '~' ||
        path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
      std::abort();
    std::size_t start = 0;
    while (start <= path.size()) {
      const std::size_t end = std::min(path.find('/', start), path.size());
      const std::string_view piece(path.data() + start, end - start);
      if (piece.empty() || piece == "." || piece == "..") std::abort();
      start = end + 1;
    }
  }
  return 0;
}
