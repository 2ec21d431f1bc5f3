#pragma once
// The build configuration record. One record is loaded from the app's shipped
// resources ("AppConfig", a JSON object) and cached for the process; members the
// record leaves out keep the defaults below. The build settings (server
// addresses, store, sign-in ids) live here and nowhere else.

#include <optional>
#include <string>

#include "zarnovel/config.hpp"

namespace zarnovel {

struct AppConfig {
  // Production (Canli) and development (Dev) addresses of the API and package servers.
  static constexpr const char* CanliApi = "https://api.zarnovel.example/api";
  static constexpr const char* CanliPaket = "https://cdn.zarnovel.example/paket";
  static constexpr const char* DevApi = "http://127.0.0.1:8787/api";
  static constexpr const char* DevPaket = "http://127.0.0.1:8787/paket";
  static constexpr const char* CanliLiveKit = "wss://livekit.zarnovel.example";
  // The store's base address; the app's page is <base>/store/apps/details?id=<package id>.
  static constexpr const char* StoreBaseUrl = "https://play.google.com";
  // Sign-in settings of the app (a Google OAuth web client id, a 12-digit Play Games id).
  static constexpr const char* GoogleWebClientId =
      "000000000000-zarnovel.apps.googleusercontent.com";
  static constexpr const char* PlayGamesAppId = "000000000000";
  static constexpr const char* DefaultOdaUuid = "11111111-1111-1111-1111-111111111111";

  // A record given as null has no address (read as "").
  std::optional<std::string> apiBaseUrl = CanliApi;
  std::string paketBaseUrl = CanliPaket;
  std::string livekitUrl = CanliLiveKit;
  Vector2 referenceResolution{1920, 940};
  std::string defaultOdaUuid = DefaultOdaUuid;
  std::string googleWebClientId = GoogleWebClientId;
  std::string playGamesAppId = PlayGamesAppId;

  // The loaded record. Loads it on first use; without a record in the resources
  // (or with one that is not a JSON object) the defaults, with one console warning.
  static const AppConfig& Instance();

  // Reads a record from its JSON text; members of the wrong type keep their
  // defaults. Throws when the text is not a JSON object.
  static AppConfig FromJson(const std::string& text);
};

}  // namespace zarnovel
