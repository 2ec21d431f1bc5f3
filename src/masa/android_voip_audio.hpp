#pragma once
// Android's voice-call audio mode for a table call. While a call runs the audio
// manager stays in its communication mode, the volume keys act on the voice-call
// stream and the game picks loudspeaker or earpiece; when the voices fall back to
// engine playback they go on the music stream, so the keys follow it and its level
// is capped. Leaving restores the mode, loudspeaker and music level found at entry.
//
// Each Enter counts an epoch. A teardown that runs late (after a newer Enter) leaves
// the mode only when it still holds the current epoch, so it never ends a newer call.
// Main thread only; everything Android is reached through the Java bridge.

namespace zarnovel::masa {

class AndroidVoipAudio {
 public:
  static constexpr int ModeInCommunication = 3;
  static constexpr int StreamVoiceCall = 0;
  static constexpr int StreamMusic = 3;
  static constexpr float MusicVolumeCap = 0.55f;

  static int Epoch();
  static bool IsActive();
  static bool SpeakerOn();

  static void Enter();
  static void SetSpeakerphone(bool on);
  static void UseEngineAudioFallback();
  static void ExitIfEpoch(int epoch);
  static void Exit();
  static bool PreferHardwareAudioProcessing();

  AndroidVoipAudio() = delete;
};

}  // namespace zarnovel::masa
