#pragma once
// The device record the game reads, and the shell's hand on it. The record is
// one per process, made from the engine's app identity on its first read; the
// boot stages write the package version in use. The game only gets a const view.

#include <optional>
#include <string>

#include "zarnovel/device_info.hpp"

namespace zarnovel {

class ShellDeviceInfoWriter {
 public:
  // The record: the same object on every read until the process-wide state is reset.
  static ShellDeviceInfo& Record();
  static void SetPackageVersion(std::optional<std::string> version);
};

}  // namespace zarnovel
