/*
 * Turns the command-line options into a signed room token: it settles the API key and secret,
 * refuses unusable values, and leaves the claims and the signature to the platform code.
 */
#include "pack/room_token_tool.hpp"

#include "pack/answer_code.hpp"
#include "pack/pack_error.hpp"
#include "platform/sim/room_token.hpp"

namespace zarnovel::pack {

std::string MintDeveloperRoomToken(const RoomTokenOptions& options) {
  using namespace platform::sim;
  const auto key = FlagOrEnvironment(options.apiKey, kRoomApiKeyEnvironment);
  const auto secret = FlagOrEnvironment(options.apiSecret, kRoomApiSecretEnvironment);
  if (!key)
    throw PackError(std::string("no API key: give --api-key or set ") + kRoomApiKeyEnvironment);
  if (!secret)
    throw PackError(std::string("no API secret: give --api-secret or set ") +
                    kRoomApiSecretEnvironment);
  if (options.identity.empty()) throw PackError("the identity is empty");
  if (options.room.empty()) throw PackError("the room name is empty");
  // Both limits are inclusive: 1 second and the maximum itself pass, while 0 is refused.
  if (options.ttlSeconds <= 0) throw PackError("the validity must be at least one second");
  if (options.ttlSeconds > kMaxRoomTokenTtlSeconds)
    throw PackError("the validity can be at most " + std::to_string(kMaxRoomTokenTtlSeconds) +
                    " seconds (366 days)");
  // The API key goes into the claims, the secret only to the signing call.
  return MintRoomToken(
      RoomJoinClaims(*key, options.identity, options.room, UnixNow(), options.ttlSeconds), *secret);
}

}  // namespace zarnovel::pack
