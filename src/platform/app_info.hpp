#pragma once
// What the engine reports about the installed app and the device it runs on.

#include <filesystem>
#include <optional>
#include <string>

namespace zarnovel::platform {

struct AppIdentity {
  std::string versionName = "0.0.0";
  int versionCode = 1;
  std::string packageId = "com.example.app";
  std::string buildGuid;
  std::string platform = "android";  // "android", "ios", "other"; "editor" inside the editor
  bool isEditor = false;
  std::string deviceModel = "Desktop";
  std::string osVersion = "Linux";
  std::string deviceId;
  std::string engineVersion = "zarnovel-desktop 1";
};

// Reads app.json of an app folder; missing members keep their defaults.
AppIdentity LoadAppIdentity(const std::filesystem::path& file);

struct Folders {
  std::filesystem::path persistentData;
  std::filesystem::path temporaryCache;
  std::filesystem::path streamingAssets;
  std::filesystem::path resources;
};

// Resources shipped in the app, loaded by name ("ShellUI/logo", "AppConfig").
class Resources {
 public:
  Resources() = default;
  explicit Resources(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // A text resource: <name>.json, then <name>.txt, then <name>.
  std::optional<std::string> LoadText(const std::string& name) const;
  // A picture resource: <name>.png or <name>.jpg. Returns its file.
  std::optional<std::filesystem::path> LoadPicture(const std::string& name) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace zarnovel::platform
