#pragma once
// The signature check on what the package server publishes: every manifest and
// mandatory-update notice comes with a detached Ed25519 signature (standard
// Base64 of 64 bytes in a text file) over the file's exact bytes, made with the
// maker's key. The public half is built in; nothing is ever signed here.
//
// Verify never throws: a refusal comes back as false, a reason code for the
// caller's telemetry and one console error line saying why.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarnovel::core {

class PaketImza {
 public:
  static constexpr const char* ManifestFile = "manifest.json";
  static constexpr const char* SignatureFile = "manifest.sig";

  // The built-in key text (44 characters of Base64; a build setting).
  static std::string_view PublicKeyBase64();
  // The built-in key text is not empty.
  static bool Configured();
  // The development key (keys/dev/), whose private half anyone with the sources has.
  static std::string_view GelistirmeAnahtari();
  // The built-in key is the development key: for development builds only.
  static bool GelistirmeAnahtarinaGuveniyor();

  // The built-in key decoded afresh on every call; nothing (with a console
  // error) when it is not 32 bytes of valid Base64, nothing silently when empty.
  static std::optional<std::array<std::uint8_t, 32>> PublicKey();

  // True when `signatureBase64` (surrounding white space ignored) is a valid
  // signature of `manifestBytes` by the built-in key; `kod` is then empty.
  // Otherwise false with `kod` set to the reason: "manifest_bos", "anahtar_yok",
  // "imza_bos", "base64", "uzunluk", "istisna" or "matematik".
  static bool Verify(std::string_view manifestBytes, std::string_view signatureBase64,
                     std::optional<std::string>& kod);
  static bool Verify(std::string_view manifestBytes, std::string_view signatureBase64);

  // The same checks against another key text: the publishing tool checks a
  // tree with the key it signs for, whatever key this build trusts.
  static std::optional<std::array<std::uint8_t, 32>> PublicKeyFrom(std::string_view keyBase64);
  static bool VerifyWithKey(std::string_view keyBase64, std::string_view manifestBytes,
                            std::string_view signatureBase64, std::optional<std::string>& kod);
};

}  // namespace zarnovel::core
