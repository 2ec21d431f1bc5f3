#pragma once
// `zarnovel-pack token`: a room access token for a developer, signed with the room
// service's API secret. The secret comes from the command line or the environment,
// never from the program.

#include <cstdint>
#include <optional>
#include <string>

namespace zarnovel::pack {

struct RoomTokenOptions {
  std::optional<std::string> apiKey;     // else the environment's
  std::optional<std::string> apiSecret;  // else the environment's
  std::string identity;
  std::string room;
  std::int64_t ttlSeconds = 6 * 3600;
};

// Throws PackError when the key or secret is missing, the identity or room is empty,
// or the validity is not 1 second to 366 days.
std::string MintDeveloperRoomToken(const RoomTokenOptions& options);

}  // namespace zarnovel::pack
