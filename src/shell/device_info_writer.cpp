/*
 * Builds the device record once from the engine's app identity and keeps it in a single slot,
 * through which both reading and writing the package version pass.
 */
#include "shell/device_info_writer.hpp"

#include <memory>
#include <utility>

#include "platform/engine.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel {
namespace {

std::unique_ptr<ShellDeviceInfo>& Slot() {
  static std::unique_ptr<ShellDeviceInfo> record;
  return record;
}
// Drops the record together with its package version; references taken before the reset are no
// longer valid.
const platform::ResetHook kReset{[] { Slot().reset(); }};

std::string PlatformName(const platform::AppIdentity& app) {
  // The editor test comes first, so an editor reports "editor" whatever platform it names.
  if (app.isEditor) return "editor";
  if (app.platform == "ios" || app.platform == "android") return app.platform;
  return "other";
}

}  // namespace

ShellDeviceInfo& ShellDeviceInfoWriter::Record() {
  auto& record = Slot();
  if (!record) {
    auto* engine = platform::Engine::TryCurrent();
    // Without an engine a default identity fills the fields, and the record made from it stays
    // until the reset.
    const platform::AppIdentity app = engine ? engine->app : platform::AppIdentity{};
    record = std::make_unique<ShellDeviceInfo>(ShellDeviceInfo::Fields{
        .appVersion = app.versionName,
        .shellBuild = ShellInfo::Build,
        .buildGuid = app.buildGuid,
        .platform = PlatformName(app),
        .deviceModel = app.deviceModel,
        .osVersion = app.osVersion,
        .deviceId = app.deviceId,
        .engineVersion = app.engineVersion,
    });
  }
  return *record;
}

void ShellDeviceInfoWriter::SetPackageVersion(std::optional<std::string> version) {
  // Goes through Record, so the record is made if nobody has read it yet; nullopt clears the
  // version.
  Record().packageVersion_ = std::move(version);
}

}  // namespace zarnovel
