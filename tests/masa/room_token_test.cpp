/*
 * Checks how room tokens are minted, signed and verified against a fixed clock value, so no result
 * depends on the time of the run. A token starts as claims or as raw JSON text, is signed, and
 * goes to VerifyRoomToken together with the key lookup and the moment to judge it by. The outcome
 * is either claims or an error text, and refusals are matched by a fragment of that text, which
 * shows what check stopped the token.
 */
#include "platform/sim/room_token.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace zarnovel::platform::sim {
namespace {

std::optional<std::string> Secrets(const std::string& key) {
  return key == "k" ? std::optional<std::string>("s") : std::nullopt;
}

// Swaps the payload for another one under the same signature.
std::string WithPayload(const std::string& token, const std::string& payload) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string encoded;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : payload) {
    // At most 4 bits wait between bytes, so whatever is shifted out at the top was already
    // written. The single byte 'A' (65) gives 65 >> 2 = 16, 'Q', and leaves 2 bits; the last step
    // fills them up with zeros to 16 again, so the result is "QQ", without '=' padding.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      encoded += kAlphabet[(buffer >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) encoded += kAlphabet[(buffer << (6 - bits)) & 63];
  return token.substr(0, first + 1) + encoded + token.substr(second);
}

TEST(RoomToken, MintedTokensVerifyAndTamperedOnesDoNot) {
  const std::int64_t now = 1'800'000'000;
  const auto claims = RoomJoinClaims("k", "ayşe ✓", "masa-1", now, 60);
  const auto token = MintRoomToken(claims, "s");
  const auto ok = VerifyRoomToken(token, Secrets, now + 30);
  ASSERT_TRUE(ok.claims) << ok.error;
  EXPECT_EQ(ok.claims->identity, "ayşe ✓");
  EXPECT_EQ(ok.claims->room, "masa-1");

  // The end is exclusive: a validity of 60 seconds is over at now + 60 itself.
  EXPECT_NE(VerifyRoomToken(token, Secrets, now + 60).error.find("expired"), std::string::npos);
  EXPECT_NE(VerifyRoomToken(token, Secrets, now - 5).error.find("not valid yet"),
            std::string::npos);
  // The dates span the clock value and the key is known, so only the signature can give the swap
  // away.
  const auto forged = WithPayload(
      token,
      R"({"iss":"k","sub":"admin","nbf":0,"exp":9999999999,"video":{"room":"masa-1","roomJoin":true}})");
  EXPECT_NE(VerifyRoomToken(forged, Secrets, now).error.find("signature"), std::string::npos);
  // An unsigned token claiming "none" is refused before any signature is compared.
  const auto unsignedToken = "eyJhbGciOiJub25lIn0" + token.substr(token.find('.'));
  EXPECT_NE(VerifyRoomToken(unsignedToken, Secrets, now).error.find("HS256"), std::string::npos);
  EXPECT_THROW(MintRoomToken(claims, ""), std::invalid_argument);
}

TEST(RoomToken, NotBeforeAndExpiryAreNumericDatesOrTheTokenIsRefused) {
  const std::int64_t now = 1'800'000'000;
  const auto payload = [](const std::string& dates) {
    // The dates string brings its own leading comma, so the empty one still leaves valid JSON.
    return R"({"iss":"k","sub":"ayse","video":{"room":"masa-1","roomJoin":true})" + dates + "}";
  };
  struct Case {
    std::string dates;
    const char* error;  // nullptr: accepted
  };
  // The half seconds catch rounding: cut to 1800000000, the expiry would equal now and be refused,
  // and the not-before would let the token in early.
  const std::vector<Case> cases = {
      {R"(,"nbf":1799999999,"exp":1800000060)", nullptr},
      {R"(,"exp":1800000000.5)", nullptr},  // a fraction is a NumericDate too
      {R"(,"exp":1799999999.5)", "expired"},
      {R"(,"nbf":1799999999.25,"exp":1800000060.75)", nullptr},
      {R"(,"nbf":1800000000.5,"exp":1800003600)", "not valid yet"},
      {R"(,"nbf":1800003600.0,"exp":1800007200)", "not valid yet"},
      {R"(,"nbf":"1800003600","exp":1800007200)", R"("nbf" is not a NumericDate)"},
      {R"(,"nbf":null,"exp":1800007200)", R"("nbf" is not a NumericDate)"},
      {R"(,"nbf":true,"exp":1800007200)", R"("nbf" is not a NumericDate)"},
      {R"(,"exp":"1800007200")", R"("exp" is not a NumericDate)"},
      {R"(,"exp":[1800007200])", R"("exp" is not a NumericDate)"},
      {R"(,"exp":18446744073709551615)", nullptr},  // beyond any clock, not wrapped round
      {R"(,"exp":1e300)", nullptr},
      {R"(,"exp":-1e300)", "expired"},
      {"", "expired"},  // a token without an expiry is never valid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dates);
    const auto check = VerifyRoomToken(SignRoomToken(payload(c.dates), "s"), Secrets, now);
    if (!c.error) {
      EXPECT_TRUE(check.claims) << check.error;
    } else {
      EXPECT_FALSE(check.claims);
      EXPECT_NE(check.error.find(c.error), std::string::npos) << check.error;
    }
  }
}

TEST(RoomToken, TheValidityIsBoundedSoTheExpiryCannotWrap) {
  const std::int64_t now = 1'800'000'000;
  EXPECT_EQ(RoomJoinClaims("k", "a", "r", now, kMaxRoomTokenTtlSeconds).expires,
            now + kMaxRoomTokenTtlSeconds);
  // The largest value would overflow the signed sum with now, so it has to be refused before the
  // addition.
  for (const std::int64_t ttl : {std::int64_t{0}, std::int64_t{-1}, kMaxRoomTokenTtlSeconds + 1,
                                 std::numeric_limits<std::int64_t>::max()})
    EXPECT_THROW(RoomJoinClaims("k", "a", "r", now, ttl), std::invalid_argument) << ttl;
}

}  // namespace
}  // namespace zarnovel::platform::sim
