/*
 * Reads the app's identity from a JSON file and finds the app's shipped resources by name. Absence
 * is an ordinary result in both: the identity falls back to its defaults and a lookup returns
 * nothing.
 */
#include "platform/app_info.hpp"

#include <nlohmann/json.hpp>

#include "platform/file_util.hpp"

namespace zarnovel::platform {

AppIdentity LoadAppIdentity(const std::filesystem::path& file) {
  AppIdentity id;
  auto text = ReadFile(file);
  if (!text) return id;
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // ends in the defaults below.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return id;
  // The default applies when the key is absent. isEditor is not read from the file.
  id.versionName = doc.value("versionName", id.versionName);
  id.versionCode = doc.value("versionCode", id.versionCode);
  id.packageId = doc.value("packageId", id.packageId);
  id.buildGuid = doc.value("buildGuid", id.buildGuid);
  id.platform = doc.value("platform", id.platform);
  id.deviceModel = doc.value("deviceModel", id.deviceModel);
  id.osVersion = doc.value("osVersion", id.osVersion);
  id.deviceId = doc.value("deviceId", id.deviceId);
  id.engineVersion = doc.value("engineVersion", id.engineVersion);
  return id;
}

std::optional<std::string> Resources::LoadText(const std::string& name) const {
  if (folder_.empty() || name.empty()) return std::nullopt;
  // The first readable file wins, so "AppConfig.json" hides "AppConfig.txt".
  for (const char* ext : {".json", ".txt", ""}) {
    auto path = folder_ / (name + ext);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec))
      if (auto text = ReadFile(path)) return text;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> Resources::LoadPicture(const std::string& name) const {
  if (folder_.empty() || name.empty()) return std::nullopt;
  for (const char* ext : {".png", ".jpg"}) {
    auto path = folder_ / (name + ext);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

}  // namespace zarnovel::platform
