#pragma once
// Room access tokens in the form room servers use: a JWT signed with HS256 by an
// API key's secret. The key travels in "iss", the identity in "sub", the room and
// what the holder may do in the "video" grant, the validity in "nbf" and "exp".
// The simulated room service checks them the way a server does; developers mint
// them with `zarnovel-pack token`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarnovel::platform::sim {

// Where developer tools and the desktop host read the API key and secret of the
// simulated room service when no option names them.
inline constexpr const char* kRoomApiKeyEnvironment = "ZARNOVEL_ROOM_API_KEY";
inline constexpr const char* kRoomApiSecretEnvironment = "ZARNOVEL_ROOM_API_SECRET";

struct RoomTokenClaims {
  std::string apiKey;
  std::string identity;
  std::string room;
  bool roomJoin = true;
  bool canPublish = true;
  bool canSubscribe = true;
  std::int64_t notBefore = 0;  // seconds since 1970
  std::int64_t expires = 0;
};

// The longest validity a token is minted with: a year and a day. It keeps the
// expiry far inside what every reader of a NumericDate can hold.
inline constexpr std::int64_t kMaxRoomTokenTtlSeconds = 366 * 24 * 3600;

// Throws std::invalid_argument for an empty key or secret.
std::string MintRoomToken(const RoomTokenClaims& claims, std::string_view apiSecret);
// A token carrying `payloadJson` as it is, signed as MintRoomToken signs.
std::string SignRoomToken(std::string_view payloadJson, std::string_view apiSecret);

// Claims valid now from an API key: identity and room, `ttlSeconds` from `now`.
// Throws std::invalid_argument when the validity is not within 1..kMaxRoomTokenTtlSeconds.
RoomTokenClaims RoomJoinClaims(std::string apiKey, std::string identity, std::string room,
                               std::int64_t now, std::int64_t ttlSeconds = 6 * 3600);

struct RoomTokenCheck {
  std::optional<RoomTokenClaims> claims;  // set when the token is accepted
  std::string error;                      // why it was refused
};

// Checks the form, the signature (with the secret `secretOf` gives for the token's
// key), the validity at `now` and the room grant. "nbf" and "exp" are NumericDates:
// seconds since 1970, a fraction allowed; one that is present but not such a
// number refuses the token (read as absent, a token meant for later would pass now).
RoomTokenCheck VerifyRoomToken(
    std::string_view token,
    const std::function<std::optional<std::string>(const std::string& apiKey)>& secretOf,
    std::int64_t now);

// Seconds since 1970 by the system clock.
std::int64_t UnixNow();

}  // namespace zarnovel::platform::sim
