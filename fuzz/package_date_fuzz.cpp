// The date reader behind createdAt (manifest) and yazildi/olusturma (the
// completion record): server and disk text. It must not crash or hang, and a
// date it reads must agree with itself: the age guard and the replay guard
// both compare its results.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/package/paket_depo.hpp"

using namespace zarnovel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto zaman = core::PaketDepo::ZamanUtc(text);
  if (zaman != core::PaketDepo::ZamanUtc(" " + text + " ")) std::abort();  // blanks never count
  // Older than an app built at the code origin plus one minute exactly when read
  // and earlier than that moment.
  const bool eski = core::PaketDepo::ApkdanEski(text, 1);
  if (eski != (zaman && *zaman < core::PaketDepo::KodBaslangicUtc + 60)) std::abort();
  return 0;
}
