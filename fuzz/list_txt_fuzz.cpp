// list.txt of a package: the names of the supplementary modules to load from
// aot/. Every name the loader accepts must stay a single file name there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/boot/game_loader.hpp"
#include "core/package/paket_depo.hpp"
#include "shell/text.hpp"

using namespace zarnovel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  for (const auto& piece : core::GameLoader::ListPieces(list)) {
    if (piece.empty() || piece.find_first_of("\r\n") != std::string::npos) std::abort();
    const std::string name = text::Trim(piece);
    if (!core::PaketDepo::SurumGuvenli(name)) continue;
    if (name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
      std::abort();
  }
  return 0;
}
