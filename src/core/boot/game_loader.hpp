#pragma once
// The game code loader: which package's code runs in this process.

#include <string>

namespace zarnovel::core {

class GameLoader {
 public:
  // Version of the package whose code is in use: a package version, or
  // "embedded" for the build shipped inside the app (the starting value).
  static std::string LoadedPackageVersion();
  // Set by the loader when it takes a package into use or falls back.
  static void SetLoadedPackageVersion(std::string surum);
};

}  // namespace zarnovel::core
