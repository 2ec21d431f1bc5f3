/*
 * Checks the text rules around native sign-in: whether a Play Games id is usable, which web client
 * id applies, and which message the user sees for a raw native error. Each rule is tried on
 * missing, blank and padded input as well as on normal values.
 */
#include "auth/native_auth_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarnovel::auth {
namespace {

using Opt = std::optional<std::string>;

// Expected by several rows below, and itself put through the mapping a second time there.
constexpr const char* kGoogleConfig =
    "Google yapılandırması hatalı (SHA-1 veya OAuth). Firebase Project Settings'i kontrol edin.";
constexpr const char* kPlayGames =
    "Play Games girişi başarısız. Tester listesi ve Play Console app_id'yi kontrol edin.";

// Surrounding blanks are dropped, and then exactly "0" counts as not set. The comparison is on
// text, not on the number: "00" is usable although its value is zero.
TEST(NativeAuthPolicy, CanUsePlayGames) {
  const struct {
    Opt id;
    bool usable;
  } cases[] = {{std::nullopt, false}, {"", false},    {"   ", false}, {"0", false},
               {" 0 ", false},        {"0123", true}, {"00", true},   {"123456789012", true},
               {"\t42\n", true}};
  for (const auto& c : cases)
    EXPECT_EQ(NativeAuthPolicy::CanUsePlayGames(c.id), c.usable) << c.id.value_or("(null)");
}

// A missing or blank id falls back to the default, and a real one is trimmed.
TEST(NativeAuthPolicy, ResolveWebClientId) {
  EXPECT_EQ(NativeAuthPolicy::ResolveWebClientId(std::nullopt),
            NativeAuthPolicy::DefaultGoogleWebClientId);
  EXPECT_EQ(NativeAuthPolicy::ResolveWebClientId("  \t "),
            NativeAuthPolicy::DefaultGoogleWebClientId);
  EXPECT_EQ(NativeAuthPolicy::ResolveWebClientId("  abc.apps  "), "abc.apps");
}

// Letter case does not matter for the key words. The code 10 must stand as a whole number: "error
// code 10" is a configuration error, while "error code 100" passes through. Unmatched text is
// trimmed but keeps its own case.
TEST(NativeAuthPolicy, MapNativeError) {
  const struct {
    Opt raw;
    std::string message;
  } cases[] = {
      {std::nullopt, "Giriş başarısız."},
      {"", "Giriş başarısız."},
      {"  ", "Giriş başarısız."},
      {"Sign-in was CANCELLED by the user", "Giriş iptal edildi."},
      {"flow Canceled", "Giriş iptal edildi."},
      {"thread interrupted", "Giriş iptal edildi."},
      {"ApiException: 10: ", kGoogleConfig},
      {"status DEVELOPER_ERROR", kGoogleConfig},
      {"error code 10", kGoogleConfig},
      {"error code 100", "error code 100"},
      {"API_DISABLED", kGoogleConfig},
      {"bad fingerprint: sha mismatch", kGoogleConfig},
      {"marshalling failed", kGoogleConfig},  // "sha" inside a longer word, as the rule reads
      {"Play Games sign-in failed", kPlayGames},
      {"GAMES_SIGN_IN_FAILED", kPlayGames},
      {"AuthenticationResult false", kPlayGames},
      {"  Unknown Error Ü  ", "Unknown Error Ü"},
      {"İptal", "İptal"},
  };
  // The second pass is a real test, because mapped texts can match the rules again: kGoogleConfig
  // contains "SHA-1", which the "sha" rule catches, and has to come back as itself.
  for (const auto& c : cases) {
    const std::string mapped = NativeAuthPolicy::MapNativeError(c.raw);
    EXPECT_EQ(mapped, c.message) << c.raw.value_or("(null)");
    // A message mapped here may be mapped again without change.
    EXPECT_EQ(NativeAuthPolicy::MapNativeError(mapped), mapped);
  }
}

}  // namespace
}  // namespace zarnovel::auth
