#pragma once
// What this shell is: the contract version it implements, its build, and the
// names a game passes to IShellServices::Has to ask what the shell offers.

namespace zarnovel {

struct ShellInfo {
  // The contract version this shell implements (IShellServicesV4).
  static constexpr int ContractVersion = 4;
  // The shell build. It is also the package generation: the "p1" folders on the
  // package server and in the package store.
  static constexpr int Build = 1;
};

// Capability names for IShellServices::Has. Compared exactly (case-sensitive).
struct ShellCapability {
  static constexpr const char* Auth = "auth";
  static constexpr const char* AuthGoogle = "auth.google";
  static constexpr const char* PlayGames = "auth.playGames";
  static constexpr const char* LiveKit = "livekit";
  static constexpr const char* VoipAudio = "audio.voip";
  static constexpr const char* Store = "store";
  static constexpr const char* Push = "push";
  static constexpr const char* CrashRemote = "crash.remote";
  static constexpr const char* AvatarPhotoPicker = "avatar.photoPicker";
  static constexpr const char* AvatarUpload = "avatar.upload";
  static constexpr const char* AvatarCatalog = "avatar.catalog";
  static constexpr const char* Haptics = "haptics";
  static constexpr const char* SupportDiagnostics = "support.diagnostics";
  static constexpr const char* SupportRecovery = "support.recovery";
  static constexpr const char* ShellLogs = "shell.logs";
  static constexpr const char* AppRestart = "app.restart";
  static constexpr const char* Share = "share";
};

}  // namespace zarnovel
