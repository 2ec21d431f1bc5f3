#pragma once
// The device record the shell hands to the game. The game reads it; only the
// shell fills it, and only PackageVersion changes after it was made.

#include <optional>
#include <string>
#include <utility>

namespace zarnovel {

class ShellDeviceInfoWriter;

class ShellDeviceInfo {
 public:
  struct Fields {
    std::string appVersion;
    int shellBuild = 0;
    std::string buildGuid;
    std::string platform;  // "editor", "ios", "android" or "other"
    std::string deviceModel;
    std::string osVersion;
    std::string deviceId;
    std::string engineVersion;
  };

  explicit ShellDeviceInfo(Fields fields) : f_(std::move(fields)) {}

  const std::string& AppVersion() const { return f_.appVersion; }
  int ShellBuild() const { return f_.shellBuild; }
  const std::string& BuildGuid() const { return f_.buildGuid; }
  const std::string& Platform() const { return f_.platform; }
  const std::string& DeviceModel() const { return f_.deviceModel; }
  const std::string& OsVersion() const { return f_.osVersion; }
  const std::string& DeviceId() const { return f_.deviceId; }
  const std::string& EngineVersion() const { return f_.engineVersion; }
  // The game package version in use: none until the boot stages set it, then a
  // package version or "embedded".
  const std::optional<std::string>& PackageVersion() const { return packageVersion_; }

 private:
  friend class ShellDeviceInfoWriter;
  Fields f_;
  std::optional<std::string> packageVersion_;
};

}  // namespace zarnovel
