/*
 * Swaps the default package base for the configured one in each address the content system passes
 * to the hook installed by Kur(), with Cevir() doing the replacement.
 */
#include "core/package/paket_adres.hpp"

#include <utility>

#include "platform/content/content_system.hpp"
#include "platform/engine.hpp"

namespace zarnovel::core {
namespace {

namespace content = platform::content;

// Only kuruldu outlives a call; the hook owns its own copy of the target base.
struct State {
  bool kuruldu = false;
};

State& S() {
  static State state;
  return state;
}

const platform::ResetHook kReset{[] { S() = State{}; }};

}  // namespace

void PaketAdres::Kur() {
  auto& s = S();
  if (s.kuruldu) return;
  std::string hedef = AppConfig::Instance().paketBaseUrl;
  while (!hedef.empty() && hedef.back() == '/') hedef.pop_back();
  // Having nothing to rewrite also counts as done, so later calls return at the first check.
  if (hedef.empty() || hedef == VarsayilanKok) {
    s.kuruldu = true;
    return;
  }

  auto& sistem = content::ContentSystem::Current();
  content::AddressHook onceki = sistem.addressHook();
  sistem.SetAddressHook(
      [hedef = std::move(hedef), onceki = std::move(onceki)](const content::Location& yer) {
        // The earlier hook runs first and its result is rewritten.
        return Cevir(onceki ? onceki(yer) : yer.internalId, hedef);
      });
  s.kuruldu = true;
}

bool PaketAdres::Kuruldu() {
  return S().kuruldu;
}

std::string PaketAdres::Cevir(std::string_view adres, std::string_view hedefKok) {
  if (!adres.starts_with(VarsayilanKok)) return std::string(adres);
  return std::string(hedefKok) + std::string(adres.substr(VarsayilanKok.size()));
}

}  // namespace zarnovel::core
