/*
 * Derives the short support code from a secret, a challenge and an install id, and checks a typed
 * code against it. AnswerCodeMatches runs the same derivation as AnswerCode and compares the
 * results, so a change to the normalising or the encoding affects both sides at once. The two
 * lookup functions choose between a command-line value and the environment.
 */
#include "pack/answer_code.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdlib>

#include "pack/signing_key.hpp"
#include "platform/digest.hpp"
#include "shell/text.hpp"

namespace zarnovel::pack {

namespace {

// Emits a character whenever five bits are waiting and fills the last group with zero bits,
// without "=" padding. The byte 0xFF gives 11111 and 11100, so "74". Bits already used stay in
// buffer, but the mask with 31 hides them.
std::string Base32(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | data[i];
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

std::string UpperAscii(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return s;
}

}  // namespace

std::string AnswerCode(std::string_view secret, std::string_view challenge,
                       std::string_view installId) {
  if (secret.empty()) throw PackError("the support secret is empty");
  // Only the install id is lower-cased: " 0427 " with "AB-12" signs "0427:ab-12".
  const std::string message = text::Trim(challenge) + ":" + LowerAscii(text::Trim(installId));
  const auto mac = HmacSha256(secret, message);
  return Base32(mac.data(), 5);
}

bool AnswerCodeMatches(std::string_view secret, std::string_view challenge,
                       std::string_view installId, std::string_view typed) {
  if (secret.empty()) return false;
  const std::string expected = AnswerCode(secret, challenge, installId);
  const std::string given = UpperAscii(text::Trim(typed));
  // The length test comes first because CRYPTO_memcmp reads expected.size() bytes from both
  // strings.
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::optional<std::string> FlagOrEnvironment(const std::optional<std::string>& fromFlag,
                                             const char* variable) {
  // An empty flag counts as not given, and so does an empty variable.
  if (fromFlag && !fromFlag->empty()) return fromFlag;
  if (const char* env = std::getenv(variable); env != nullptr && *env != '\0') {
    return std::string(env);
  }
  return std::nullopt;
}

std::optional<std::string> SupportSecret(const std::optional<std::string>& fromFlag) {
  return FlagOrEnvironment(fromFlag, kSecretEnvironment);
}

}  // namespace zarnovel::pack
