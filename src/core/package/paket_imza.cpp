/*
 * Takes a manifest, its signature text and a key text through a fixed chain of checks, where the
 * first failure ends the run with a reason code, a console line and false. Both `Verify` overloads
 * lead to `VerifyWithKey`, which looks at the manifest and the key, then hands over to `Check` for
 * the signature. No state is kept between calls.
 */
#include "core/package/paket_imza.hpp"

#include <algorithm>
#include <exception>
#include <span>
#include <vector>

#include "core/package/ed25519_verify.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/base64.hpp"
#include "shell/text.hpp"

#ifndef ZARNOVEL_PUBLIC_KEY_B64
#error "ZARNOVEL_PUBLIC_KEY_B64 must name the trusted package key (set by the build)"
#endif

namespace zarnovel::core {
namespace {

// A refusal must reach the caller even when the line cannot be written.
void ConsoleError(std::string_view line) noexcept {
  // An exception leaving a noexcept function would end the process, so a failed write is dropped
  // here.
  try {
    if (auto* engine = platform::Engine::TryCurrent()) engine->console.Error(line);
  } catch (...) {
  }
}

// The code is set before the console is touched. The constant false lets a caller refuse and
// return in one statement.
bool Refuse(std::optional<std::string>& kod, const char* code, std::string_view line) {
  kod = code;
  ConsoleError(line);
  return false;
}

bool Check(std::span<const std::uint8_t, 32> key, std::string_view manifestBytes,
           std::string_view signatureBase64, std::optional<std::string>& kod) {
  const std::string trimmed = text::Trim(signatureBase64);
  // Tested after trimming, so a signature file holding just a line break gives "imza_bos" and not
  // "uzunluk".
  if (trimmed.empty()) {
    return Refuse(kod, "imza_bos",
                  "[PaketImza] manifest.sig boş — imzasız manifest kabul edilmez.");
  }
  std::string hata;
  const auto signature = Base64DecodeSkippingSpace(trimmed, &hata);
  if (!signature) return Refuse(kod, "base64", "[PaketImza] manifest.sig base64 değil: " + hata);
  // 88 Base64 characters ending in "==" decode to 64 bytes and pass; 84 without padding give 63
  // and stop here as "uzunluk", before any curve arithmetic.
  if (signature->size() != Ed25519Verify::SignatureSize) {
    return Refuse(kod, "uzunluk",
                  "[PaketImza] imza " + std::to_string(Ed25519Verify::SignatureSize) +
                      " bayt olmalı, " + std::to_string(signature->size()) + " bayt okundu.");
  }
  bool valid = false;
  try {
    valid = Ed25519Verify::Verify(manifestBytes, *signature, key);
  } catch (...) {
    return Refuse(kod, "istisna",
                  "[PaketImza] doğrulama hatası: " + InnermostMessage(std::current_exception()));
  }
  if (!valid) {
    return Refuse(
        kod, "matematik",
        "[PaketImza] imza GEÇERSİZ (" + std::to_string(manifestBytes.size()) + " bayt manifest).");
  }
  return true;
}

}  // namespace

std::string_view PaketImza::PublicKeyBase64() {
  return ZARNOVEL_PUBLIC_KEY_B64;
}

std::string_view PaketImza::GelistirmeAnahtari() {
  return ZARNOVEL_DEV_PUBLIC_KEY_B64;
}

bool PaketImza::GelistirmeAnahtarinaGuveniyor() {
  // Compares the key texts, not the decoded bytes, so both settings must be spelled identically to
  // match.
  return PublicKeyBase64() == GelistirmeAnahtari();
}

bool PaketImza::Configured() {
  // Looks at the text alone: a malformed key still counts as configured, and `PublicKey` gives
  // nothing for it.
  return !PublicKeyBase64().empty();
}

std::optional<std::array<std::uint8_t, 32>> PaketImza::PublicKey() {
  return PublicKeyFrom(PublicKeyBase64());
}

std::optional<std::array<std::uint8_t, 32>> PaketImza::PublicKeyFrom(std::string_view keyBase64) {
  if (keyBase64.empty()) return std::nullopt;
  std::string hata;
  const auto bytes = Base64DecodeSkippingSpace(keyBase64, &hata);
  if (!bytes) {
    ConsoleError("[PaketImza] açık anahtar base64 değil: " + hata);
    return std::nullopt;
  }
  // Must come before the copy, which writes as many bytes as were decoded into a 32-byte array.
  // The usual 44 characters with one "=" give 11 * 3 - 1 = 32.
  if (bytes->size() != Ed25519Verify::PublicKeySize) {
    ConsoleError("[PaketImza] açık anahtar 32 bayt olmalı, " + std::to_string(bytes->size()) +
                 " bayt okundu.");
    return std::nullopt;
  }
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

bool PaketImza::Verify(std::string_view manifestBytes, std::string_view signatureBase64,
                       std::optional<std::string>& kod) {
  return VerifyWithKey(PublicKeyBase64(), manifestBytes, signatureBase64, kod);
}

bool PaketImza::Verify(std::string_view manifestBytes, std::string_view signatureBase64) {
  std::optional<std::string> kod;
  return Verify(manifestBytes, signatureBase64, kod);
}

bool PaketImza::VerifyWithKey(std::string_view keyBase64, std::string_view manifestBytes,
                              std::string_view signatureBase64, std::optional<std::string>& kod) {
  // `Check` leaves `kod` alone on success, so a reason left from an earlier call has to be cleared
  // here.
  kod.reset();
  try {
    // The manifest is checked before the key so that an empty download is
    // reported as such even on a build without a usable key.
    if (manifestBytes.empty()) {
      return Refuse(kod, "manifest_bos", "[PaketImza] doğrulanacak manifest boş.");
    }
    // A malformed key logs two lines, the decoder's detail and the refusal below; an empty one
    // logs just the refusal.
    const auto key = PublicKeyFrom(keyBase64);
    if (!key) {
      return Refuse(kod, "anahtar_yok",
                    "[PaketImza] açık anahtar yok/geçersiz — manifest reddedildi.");
    }
    return Check(*key, manifestBytes, signatureBase64, kod);
  } catch (...) {
    // Only allocation can fail outside the verifier; still a refusal, never a throw.
    kod = "istisna";
    ConsoleError("[PaketImza] doğrulama hatası: " + InnermostMessage(std::current_exception()));
    return false;
  }
}

}  // namespace zarnovel::core
