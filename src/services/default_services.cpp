#include "masa/shell_live_kit.hpp"
#include "services/shell_services.hpp"
#include "shell/shell.hpp"

namespace zarnovel {

// The services of this build. Each later part of the shell plugs its service in
// here: photo picker, avatar, LiveKit rooms, the audio device, haptics, push and
// sign-in (currentAuth / ensureAuth).
ShellServiceParts DefaultServiceParts() {
  ShellServiceParts parts;
  parts.liveKit = masa::MakeShellLiveKit();
  parts.audioDevice = masa::MakeShellAudioDevice();
  return parts;
}

std::shared_ptr<IShellServices> MakeDefaultServices() {
  return std::make_shared<ShellServices>(DefaultServiceParts());
}

}  // namespace zarnovel
