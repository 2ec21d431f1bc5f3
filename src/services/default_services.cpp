#include "auth/firebase_auth_service.hpp"
#include "avatar/shell_avatar_service.hpp"
#include "device/shell_haptics.hpp"
#include "device/shell_push.hpp"
#include "masa/shell_live_kit.hpp"
#include "media/shell_photo_picker.hpp"
#include "services/shell_services.hpp"
#include "shell/shell.hpp"
#include "zarnovel/chat_keyboard.hpp"

namespace zarnovel {
namespace {

// The game calls the keyboard measurer directly and resolves it from the program
// that loads it: every program with the shell's services carries it.
[[maybe_unused]] __attribute__((used)) float (*const kDirectCalls[])() = {
    &masa::ChatKlavyeOlcer::YukseklikPx,
};

}  // namespace

// The services of this build. Each later part of the shell plugs its service in
// here: photo picker, avatar, LiveKit rooms, the audio device, haptics, push and
// sign-in (currentAuth / ensureAuth).
ShellServiceParts DefaultServiceParts() {
  ShellServiceParts parts;
  parts.haptics = std::make_unique<haptics::ShellHaptics>();
  parts.push = std::make_unique<device::ShellPush>();
  parts.currentAuth = [] { return static_cast<IShellAuth*>(auth::ShellAuth::Current()); };
  parts.ensureAuth = [] { return static_cast<IShellAuth*>(auth::ShellAuth::Ensure()); };
  parts.photoPicker = std::make_unique<media::ShellPhotoPicker>();
  parts.avatar = std::make_unique<avatar::ShellAvatarService>();
  parts.liveKit = masa::MakeShellLiveKit();
  parts.audioDevice = masa::MakeShellAudioDevice();
  return parts;
}

std::shared_ptr<IShellServices> MakeDefaultServices() {
  return std::make_shared<ShellServices>(DefaultServiceParts());
}

}  // namespace zarnovel
