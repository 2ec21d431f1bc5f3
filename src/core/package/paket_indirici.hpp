#pragma once
// The update check's addresses and the app's version code, as the package store
// and the installer read them. (The check itself joins this class.)

#include <string>

namespace zarnovel::core {

class PaketIndirici {
 public:
  // Time-out of each document download, in seconds.
  static constexpr int TimeoutSaniye = 5;

  // "Android" or "iOS": the platform folder on the package server.
  static std::string PlatformKlasoru();
  // "android" or "ios": what manifests name.
  static std::string PlatformAdi();
  // "p" + the shell generation.
  static std::string KabukKlasoru();
  // The configured package base address without trailing "/", then "/" + PlatformKlasoru().
  static std::string PlatformKokUrl();
  // PlatformKokUrl() + "/" + KabukKlasoru(): manifests and package files live here.
  static std::string PaketKokUrl();

  // The app's Android version code, read once per process through the Java bridge;
  // 0 when it cannot be read (with a console warning and a telemetry event).
  static int CihazApkKodu();
};

}  // namespace zarnovel::core
