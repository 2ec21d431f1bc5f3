#pragma once
// The table rooms a desktop host offers: the simulated room service answering on
// the app's configured room server address, with three bots that join every table,
// show their cameras and take turns speaking, installed as the engine's room platform.
//
// The service's API key and secret are host settings (--room-api-key/--room-api-secret,
// else ZARNOVEL_ROOM_API_KEY/ZARNOVEL_ROOM_API_SECRET, else a development pair meant
// for this machine only). The settings the host ends up with are put in its
// environment, where a development game (and `zarnovel-pack token`) reads them.
//
// With ZARNOVEL_ROOM_NO_PLATFORM_AUDIO set (to anything), the platform audio module
// cannot be made, as on a phone without a working one: tables run on the engine-audio
// path, with the engine's own microphone capture and a player object per voice.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/media_devices.hpp"
#include "platform/sim/sim_room_service.hpp"

namespace zarnovel::host {

inline constexpr const char* kNoPlatformAudioEnvironment = "ZARNOVEL_ROOM_NO_PLATFORM_AUDIO";

struct RoomServiceSettings {
  std::string apiKey;
  std::string apiSecret;
  // Fills what is empty from the environment, then from the local development pair.
  void Complete();
};

// The room server address of the app's configuration record (read here without
// loading the shell's own copy, which the boot does, with its console lines).
std::string ConfiguredRoomServer(const std::filesystem::path& resources);

class RoomServiceHost {
 public:
  RoomServiceHost(const std::string& serverUrl, RoomServiceSettings settings);
  ~RoomServiceHost();
  RoomServiceHost(const RoomServiceHost&) = delete;
  RoomServiceHost& operator=(const RoomServiceHost&) = delete;

  platform::sim::SimRoomService& service() { return service_; }

 private:
  platform::sim::SimRoomService service_;
  platform::RoomPlatformScope scope_;
};

}  // namespace zarnovel::host
