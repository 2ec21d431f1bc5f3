#pragma once
// Which platform's folder this device reads on the package server.

#include <string>

namespace zarnovel::core {

class PaketPlatform {
 public:
  // "iOS" on Apple phones, "Android" everywhere else (the editor and desktop included).
  static std::string Klasoru();
  // "ios" on Apple phones, "android" everywhere else; what manifests name.
  static std::string Adi();
};

}  // namespace zarnovel::core
