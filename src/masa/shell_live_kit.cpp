/*
 * Connects the shell's voice interfaces to the classes that do the work: one adapter creates
 * bridges and classifies recording errors through LiveKitBridge, the other reads and switches the
 * audio output through AndroidVoipAudio. Neither adapter holds state, so several instances act on
 * the same underlying audio mode.
 */
#include "masa/shell_live_kit.hpp"

#include "masa/android_voip_audio.hpp"
#include "masa/live_kit_bridge.hpp"

namespace zarnovel::masa {
namespace {

class ShellLiveKit final : public IShellLiveKit {
 public:
  std::shared_ptr<ILiveKitBridge> Create(std::shared_ptr<ILiveKitBridgeHost> host) override {
    return LiveKitBridge::Create(std::move(host));
  }
  bool IsNonFatalStartRecordingError(std::string_view message) const override {
    return LiveKitBridge::IsNonFatalStartRecordingError(message);
  }
};

class ShellAudioDevice final : public IShellAudioDevice {
 public:
  bool IsCommunicationMode() const override { return AndroidVoipAudio::IsActive(); }
  LiveKitAudioOutput Output() const override {
    return AndroidVoipAudio::SpeakerOn() ? LiveKitAudioOutput::Speaker
                                         : LiveKitAudioOutput::Earpiece;
  }
  void SetOutput(LiveKitAudioOutput output) override {
    // The choice is reduced to speaker or not, so any value other than Speaker turns the
    // speakerphone off.
    AndroidVoipAudio::SetSpeakerphone(output == LiveKitAudioOutput::Speaker);
  }
};

}  // namespace

std::unique_ptr<IShellLiveKit> MakeShellLiveKit() {
  return std::make_unique<ShellLiveKit>();
}
std::unique_ptr<IShellAudioDevice> MakeShellAudioDevice() {
  return std::make_unique<ShellAudioDevice>();
}

}  // namespace zarnovel::masa
