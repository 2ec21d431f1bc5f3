/*
 * Builds a table token by signing two comma-separated texts and joining them with ';', and takes
 * one apart in the reverse order: ';' first, then ':', then ','. Minting throws on input it cannot
 * use, while reading answers malformed text with an empty result. The readers work on views into
 * the text they are given and copy only what they return.
 */
#include "platform/webrtc/janus_token.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <stdexcept>
#include <vector>

#include "platform/base64.hpp"

namespace zarnovel::platform::webrtc {
namespace {

void CheckPart(std::string_view value, const char* what) {
  if (value.empty()) throw std::invalid_argument(std::string("a table token needs a ") + what);
  if (value.find_first_of(",:=") != std::string_view::npos)
    throw std::invalid_argument(std::string("a table token's ") + what +
                                " cannot hold ',', ':' or '='");
}

// Empty parts are kept, so "a,,b" gives three parts and an empty text gives one; callers can rely
// on the exact count. For the last part `end` is npos, and substr cuts the oversized length at the
// end of the text.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The array has room for the longest digest; SHA-1 fills 20 bytes, so `length` bounds what is
// encoded.
std::string Signed(const std::string& data, std::string_view secret) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length))
    throw std::runtime_error("HMAC-SHA1 failed");
  return data + ":" + Base64Encode(std::span<const std::uint8_t>(mac, length));
}

// The descriptors of one server token after its expiry and realm.
struct ServerToken {
  std::int64_t expires = 0;
  std::string_view realm;
  std::vector<std::string_view> descriptors;
};

// Needs an expiry, a realm and at least one descriptor. The number must fill its whole part, so
// "12x" is refused. The result's views point into `token`.
std::optional<ServerToken> ReadServerToken(std::string_view token) {
  const auto halves = Split(token, ':');
  if (halves.size() != 2) return std::nullopt;
  auto parts = Split(halves[0], ',');
  if (parts.size() < 3) return std::nullopt;
  ServerToken read;
  const auto [end, ec] =
      std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), read.expires);
  if (ec != std::errc{} || end != parts[0].data() + parts[0].size()) return std::nullopt;
  read.realm = parts[1];
  read.descriptors.assign(parts.begin() + 2, parts.end());
  return read;
}

// The '=' must follow the name directly, so "room" does not match "rooms=a". The first match wins.
std::string_view Descriptor(const ServerToken& token, std::string_view name) {
  for (const auto d : token.descriptors)
    if (d.size() > name.size() && d.starts_with(name) && d[name.size()] == '=')
      return d.substr(name.size() + 1);
  return {};
}

}  // namespace

std::string MintTableToken(const TableTokenClaims& claims, std::string_view secret) {
  if (secret.empty()) throw std::invalid_argument("a table token needs the server's secret");
  CheckPart(claims.room, "room");
  CheckPart(claims.identity, "identity");
  const std::string expires = std::to_string(claims.expires);
  // With expiry 100, identity "ann" and room "den" the signed texts are
  // "100,janus,janus.plugin.videoroom,identity=ann" and "100,janus.plugin.videoroom,room=den".
  return Signed(expires + ",janus," + kRoomPlugin + ",identity=" + claims.identity, secret) + ";" +
         Signed(expires + "," + kRoomPlugin + ",room=" + claims.room, secret);
}

std::optional<TableTokenParts> SplitTableToken(std::string_view token) {
  const auto halves = Split(token, ';');
  if (halves.size() != 2 || halves[0].empty() || halves[1].empty()) return std::nullopt;
  return TableTokenParts{std::string(halves[0]), std::string(halves[1])};
}

std::optional<TableTokenClaims> ReadTableToken(std::string_view token) {
  const auto parts = SplitTableToken(token);
  if (!parts) return std::nullopt;
  // Both results hold views into `parts`, which must outlive them; the claims below are copies.
  const auto session = ReadServerToken(parts->session);
  const auto room = ReadServerToken(parts->room);
  if (!session || !room || session->realm != "janus" || room->realm != kRoomPlugin)
    return std::nullopt;
  TableTokenClaims claims{.identity = std::string(Descriptor(*session, "identity")),
                          .room = std::string(Descriptor(*room, "room")),
                          .expires = session->expires};
  if (claims.room.empty() || claims.identity.empty()) return std::nullopt;
  return claims;
}

}  // namespace zarnovel::platform::webrtc
