#pragma once
// Points the content's remote addresses at the package server this build is
// configured for. Catalogs and bundles are published with the default package
// base address written into them; a build configured for another server (a test
// or staging server) installs, once per process, an address hook in the
// content-delivery system that swaps that base for the configured one. The hook
// is chained after whatever hook was installed before it.
//
// Main thread; the installed hook only reads values fixed at installation, so the
// content-delivery system may call it at any time.

#include <string>
#include <string_view>

#include "shell/app_config.hpp"

namespace zarnovel::core {

class PaketAdres {
 public:
  // The base address the content catalogs were built with.
  static constexpr std::string_view VarsayilanKok = AppConfig::CanliPaket;

  // Installs the rewrite the first time it is called in the process (later calls do
  // nothing). Nothing is installed when the configured base, without trailing "/",
  // is empty or equals VarsayilanKok.
  static void Kur();
  // Kur() has run in this process (also when it installed nothing).
  static bool Kuruldu();

  // An address that starts with VarsayilanKok (ordinal, case-sensitive) with that
  // start replaced by `hedefKok`; any other address unchanged.
  static std::string Cevir(std::string_view adres, std::string_view hedefKok);
};

}  // namespace zarnovel::core
