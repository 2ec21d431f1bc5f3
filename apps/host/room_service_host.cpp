#include "room_service_host.hpp"

#include <cstdlib>

#include "local_room_pair.hpp"
#include "platform/file_util.hpp"
#include "platform/sim/room_token.hpp"
#include "shell/app_config.hpp"

namespace zarnovel::host {
namespace {

void FromEnvironment(std::string& value, const char* variable, const char* fallback) {
  if (!value.empty()) return;
  if (const char* env = std::getenv(variable); env && *env) {
    value = env;
  } else {
    value = fallback;
  }
}

}  // namespace

void RoomServiceSettings::Complete() {
  FromEnvironment(apiKey, platform::sim::kRoomApiKeyEnvironment, cli::kLocalRoomApiKey);
  FromEnvironment(apiSecret, platform::sim::kRoomApiSecretEnvironment, cli::kLocalRoomApiSecret);
}

std::string ConfiguredRoomServer(const std::filesystem::path& resources) {
  try {
    if (const auto text = platform::ReadFile(resources / "AppConfig.json"))
      return AppConfig::FromJson(*text).livekitUrl;
  } catch (const std::exception&) {
    // The boot reports a broken record; the rooms take the default address.
  }
  return AppConfig{}.livekitUrl;
}

RoomServiceHost::RoomServiceHost(const std::string& serverUrl, RoomServiceSettings settings)
    : service_({.apiKey = settings.apiKey,
                .apiSecret = settings.apiSecret,
                .servers = {serverUrl},
                .connectLatency = 0.35,
                .publishLatency = 0.1}),
      scope_(service_, service_) {
  service_.SetTableScript(
      platform::sim::SimTableScript{.bots = {"Bot-Ali", "Bot-Zeynep", "Bot-Can"},
                                    .joinGap = 0.8,
                                    .turnSeconds = 2.5,
                                    .camera = platform::sim::SimBotCamera{}});
  // A table over an ordinary home connection: a little loss and delay, and one
  // player whose network struggles.
  service_.SetDefaultLink({.loss = 0.01, .rttMs = 42, .jitterMs = 4});
  service_.SetConnectionQuality("Bot-Zeynep", platform::room::quality::Good);
  service_.SetConnectionQuality("Bot-Can", platform::room::quality::Poor);
  // A phone whose native audio module cannot start: the table runs on engine audio.
  if (const char* off = std::getenv(kNoPlatformAudioEnvironment); off && *off)
    service_.FailAudioSetup(std::string(kNoPlatformAudioEnvironment) + " is set");
  ::setenv(platform::sim::kRoomApiKeyEnvironment, settings.apiKey.c_str(), 1);
  ::setenv(platform::sim::kRoomApiSecretEnvironment, settings.apiSecret.c_str(), 1);
}

RoomServiceHost::~RoomServiceHost() = default;

}  // namespace zarnovel::host
