#pragma once
// The room service's API key and secret on a developer's own machine when none
// is set: the host's simulated service listens nowhere but inside its process,
// so the pair guards nothing beyond the local demo. The host runs its service
// with it and `zarnovel-pack token` signs with it, so that a token made without
// options works against a host started without options.

namespace zarnovel::cli {

inline constexpr const char* kLocalRoomApiKey = "devkey";
inline constexpr const char* kLocalRoomApiSecret = "zarnovel-local-room-secret";

}  // namespace zarnovel::cli
