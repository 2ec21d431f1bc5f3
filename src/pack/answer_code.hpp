#pragma once
// The support answer code. The device shows a 4-digit challenge and its install
// id; a support agent with the server secret derives the answer, the user types
// it, and the API server checks the pair. The device never holds the secret.
//
// Derivation:
//   mac  = HMAC-SHA256(key = secret as UTF-8 bytes,
//                      message = trim(challenge) + ":" + lower-case(trim(installId)))
//   code = RFC 4648 Base32 (A-Z, 2-7) of the first 5 bytes of mac: 8 characters.
// Eight letters and digits fit the support screen's input (at most 16 letters or
// digits) and are easy to read over the phone; 40 bits cannot be guessed in the
// few tries a user gets. Checking ignores case and surrounding blanks.

#include <optional>
#include <string>
#include <string_view>

namespace zarnovel::pack {

inline constexpr std::size_t kAnswerCodeLength = 8;
// Where the server secret comes from when no --secret is given.
inline constexpr const char* kSecretEnvironment = "ZARNOVEL_SUPPORT_SECRET";

// Throws PackError for an empty secret.
std::string AnswerCode(std::string_view secret, std::string_view challenge,
                       std::string_view installId);
bool AnswerCodeMatches(std::string_view secret, std::string_view challenge,
                       std::string_view installId, std::string_view typed);

// The secret given on the command line, else the environment's, else nothing.
std::optional<std::string> SupportSecret(const std::optional<std::string>& fromFlag);
// A setting given on the command line (non-empty), else the environment variable's, else nothing.
std::optional<std::string> FlagOrEnvironment(const std::optional<std::string>& fromFlag,
                                             const char* variable);

}  // namespace zarnovel::pack
