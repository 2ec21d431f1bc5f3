#pragma once
// Access tokens of the media server's own signed-token authentication.
//
// The server's token is "<expiry>,<realm>,<descriptor>,...:<signature>": the expiry in
// seconds since 1970, the realm, then what the holder may use, signed as a whole
// with HMAC-SHA1 under the server's token secret (Base64). The server itself refuses
// every request whose token is forged or expired.
//
// A table token is two of them joined by ';'. The first, of the realm "janus", opens
// a session and the room plugin and carries the identity ("identity=<name>", the
// participant's display name). The second, of the room plugin's realm, says
// "room=<name>"; every room demands it at the join, so a token opens its own room
// only.
//
// The secret is the room API secret that the host and `zarnovel-pack token` use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarnovel::platform::webrtc {

inline constexpr const char* kRoomPlugin = "janus.plugin.videoroom";

struct TableTokenClaims {
  std::string identity;
  std::string room;
  std::int64_t expires = 0;  // seconds since 1970
};

// Throws std::invalid_argument for an empty secret, room or identity, or one with a
// character the token's syntax uses (',', ':' or '=').
std::string MintTableToken(const TableTokenClaims& claims, std::string_view secret);

// The two halves of a table token, as the session and the join present them.
struct TableTokenParts {
  std::string session;
  std::string room;
};
std::optional<TableTokenParts> SplitTableToken(std::string_view token);

// The claims a token carries, read without checking its signature (the server checks
// it); nothing when it is not a table token.
std::optional<TableTokenClaims> ReadTableToken(std::string_view token);

}  // namespace zarnovel::platform::webrtc
