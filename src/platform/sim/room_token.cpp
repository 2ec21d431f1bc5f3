/*
 * Turns room claims into signed token text and checks such text again. Minting builds a JSON
 * payload, encodes header and payload, and appends a signature over both encoded parts.
 * Verification takes the same path backwards and stops at the first check that fails, leaving an
 * error text and no claims. Both directions share the same encoder and signature helper, so a
 * token matches only when its first two parts are byte for byte what was signed. Nothing is kept
 * between calls: the caller passes in the secret (or a lookup for it) and the current time.
 */
#include "platform/sim/room_token.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/digest.hpp"

namespace zarnovel::platform::sim {
namespace {

// A character's position here is its 6-bit value. FromBase64Url spells the same order out as
// ranges (a-z from 26, 0-9 from 52, then 62 and 63), so the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Base64url without padding, as JWTs carry their parts.
std::string Base64Url(std::string_view bytes) {
  std::string out;
  // Rounded up to whole groups of four, so it is never too small: 32 bytes reserve 44 characters
  // and write 43.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // At most 4 unread bits remain from the byte before, so `bits` never exceeds 12. Bits already
    // written drift upwards and are masked off or shifted out.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(buffer >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  // The last 2 or 4 bits are filled up with zeros on the right: the single byte 0x4D gives 010011
  // and 01|0000, written as "TQ".
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
  return out;
}

// The reverse of Base64Url. Any character outside the alphabet refuses the whole text, the padding
// sign "=" included; empty text decodes to an empty string.
std::optional<std::string> FromBase64Url(std::string_view text) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '-') v = 62;
    if (c == '_') v = 63;
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone character cannot end a group
  return out;
}

// Works on the encoded text, so a verifier can sign the received characters again without
// rebuilding the JSON. The 32-byte digest becomes 43 characters.
std::string Signature(std::string_view signingInput, std::string_view secret) {
  const auto mac = HmacSha256(secret, signingInput);
  return Base64Url(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

}  // namespace

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RoomTokenClaims RoomJoinClaims(std::string apiKey, std::string identity, std::string room,
                               std::int64_t now, std::int64_t ttlSeconds) {
  // Tested before the addition below, so a bad validity never reaches `expires`. With now = 1000
  // and 3600 seconds the token expires at 4600: VerifyRoomToken accepts it at 4599 and refuses it
  // at 4600.
  if (ttlSeconds <= 0 || ttlSeconds > kMaxRoomTokenTtlSeconds)
    throw std::invalid_argument("the validity must be 1 to " +
                                std::to_string(kMaxRoomTokenTtlSeconds) + " seconds");
  RoomTokenClaims c;
  c.apiKey = std::move(apiKey);
  c.identity = std::move(identity);
  c.room = std::move(room);
  c.notBefore = now;
  c.expires = now + ttlSeconds;
  return c;
}

std::string MintRoomToken(const RoomTokenClaims& claims, std::string_view apiSecret) {
  if (claims.apiKey.empty()) throw std::invalid_argument("the API key is empty");
  if (apiSecret.empty()) throw std::invalid_argument("the API secret is empty");
  nlohmann::json video = {{"roomJoin", claims.roomJoin},
                          {"canPublish", claims.canPublish},
                          {"canSubscribe", claims.canSubscribe}};
  // An empty room is left out of the grant. Such a token can be minted, but VerifyRoomToken
  // refuses it because it names no room.
  if (!claims.room.empty()) video["room"] = claims.room;
  const nlohmann::json payload = {{"iss", claims.apiKey},    {"sub", claims.identity},
                                  {"name", claims.identity}, {"nbf", claims.notBefore},
                                  {"exp", claims.expires},   {"video", video}};
  return SignRoomToken(payload.dump(), apiSecret);
}

// The payload is signed without being parsed, so text that is not JSON gets a valid signature too
// and only fails later, at VerifyRoomToken's JSON check.
std::string SignRoomToken(std::string_view payloadJson, std::string_view apiSecret) {
  if (apiSecret.empty()) throw std::invalid_argument("the API secret is empty");
  const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  const std::string input = Base64Url(header.dump()) + "." + Base64Url(payloadJson);
  return input + "." + Signature(input, apiSecret);
}

RoomTokenCheck VerifyRoomToken(
    std::string_view token,
    const std::function<std::optional<std::string>(const std::string& apiKey)>& secretOf,
    std::int64_t now) {
  RoomTokenCheck result;
  const auto first = token.find('.');
  // Without a first dot the search must not go on: npos + 1 wraps to 0 and would start again at
  // the beginning.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (token.empty() || second == std::string_view::npos ||
      token.find('.', second + 1) != std::string_view::npos) {
    result.error = "invalid token: not a JWT";
    return result;
  }
  const auto header = FromBase64Url(token.substr(0, first));
  const auto payload = FromBase64Url(token.substr(first + 1, second - first - 1));
  if (!header || !payload) {
    result.error = "invalid token: bad encoding";
    return result;
  }
  // With `false` as the last argument a syntax error gives a discarded value instead of an
  // exception, and is_object() is false for that value.
  const auto h = nlohmann::json::parse(*header, nullptr, false);
  const auto p = nlohmann::json::parse(*payload, nullptr, false);
  if (!h.is_object() || !p.is_object()) {
    result.error = "invalid token: bad JSON";
    return result;
  }
  if (h.value("alg", "") != "HS256") {
    result.error = "invalid token: algorithm is not HS256";
    return result;
  }
  // The issuer is read before the signature is checked because it selects the secret. The other
  // claims are read only after the signature matches.
  RoomTokenClaims c;
  c.apiKey = p.contains("iss") && p["iss"].is_string() ? p["iss"].get<std::string>() : "";
  const auto secret = c.apiKey.empty() ? std::nullopt : secretOf(c.apiKey);
  if (!secret) {
    result.error = "invalid token: unknown API key";
    return result;
  }
  const std::string expected = Signature(token.substr(0, second), *secret);
  const auto given = token.substr(second + 1);
  // The sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both
  // sides. Its running time does not depend on where the bytes differ.
  if (given.size() != expected.size() ||
      CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    result.error = "invalid token: signature mismatch";
    return result;
  }
  // A NumericDate, fraction included, held as the first whole second at or after it:
  // for a whole `now` both comparisons below then decide as with the exact value.
  const auto date = [&](const char* name) -> std::optional<std::int64_t> {
    // A missing date reads as 0. Further down, 0 means "expired" for "exp" but "no lower bound"
    // for "nbf".
    if (!p.contains(name)) return 0;
    const auto& v = p[name];
    // Dates beyond any clock are held at the far end rather than wrapped round.
    constexpr auto kFar = std::numeric_limits<std::int64_t>::max();
    // Asked before is_number_integer(), which is true for unsigned numbers as well; a value above
    // the signed range would otherwise turn negative.
    if (v.is_number_unsigned())
      return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), kFar));
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (!v.is_number_float()) return std::nullopt;  // text, bool, null, object, array
    // 100.5 becomes 101: as "exp" it still admits 100 and refuses 101, as "nbf" it refuses 100 and
    // admits 101. The clamp keeps the value inside what the cast to 64 bits can represent.
    const double d = std::clamp(std::ceil(v.get<double>()), -9.0e18, 9.0e18);
    return static_cast<std::int64_t>(d);
  };
  // Both dates are tried here so that the two dereferences after the loop always find a value.
  for (const char* name : {"nbf", "exp"}) {
    if (!date(name)) {
      result.error = std::string("invalid token: \"") + name + "\" is not a NumericDate";
      return result;
    }
  }
  c.notBefore = *date("nbf");
  c.expires = *date("exp");
  if (c.expires == 0 || now >= c.expires) {
    result.error = "invalid token: token is expired";
    return result;
  }
  if (c.notBefore != 0 && now < c.notBefore) {
    result.error = "invalid token: token is not valid yet";
    return result;
  }
  c.identity = p.contains("sub") && p["sub"].is_string() ? p["sub"].get<std::string>() : "";
  const auto& video = p.contains("video") && p["video"].is_object() ? p["video"] : nlohmann::json();
  const auto flag = [&](const char* name, bool fallback) {
    return video.is_object() && video.contains(name) && video[name].is_boolean()
               ? video[name].get<bool>()
               : fallback;
  };
  // Joining must be granted explicitly, while publishing and subscribing are allowed unless the
  // grant says false. A grant with just "roomJoin": true and a room therefore permits both.
  c.roomJoin = flag("roomJoin", false);
  c.canPublish = flag("canPublish", true);
  c.canSubscribe = flag("canSubscribe", true);
  c.room = video.is_object() && video.contains("room") && video["room"].is_string()
               ? video["room"].get<std::string>()
               : "";
  if (!c.roomJoin || c.room.empty()) {
    result.error = "permission denied: the token grants no room";
    return result;
  }
  result.claims = std::move(c);
  return result;
}

}  // namespace zarnovel::platform::sim
