/*
 * Puts Android's audio manager into call mode on Enter and back on Exit, with one process-wide
 * state that remembers what to restore. SetSpeakerphone and UseEngineAudioFallback touch Android
 * only between the two. The Java objects are fetched anew for each operation, so only plain
 * numbers and flags live in the state. Failures of the bridge end in a console warning, not in the
 * caller.
 */
#include "masa/android_voip_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/java.hpp"
#include "shell/text.hpp"

namespace zarnovel::masa {
namespace {

struct State {
  bool _active = false;
  int _savedMode = 0;
  bool _savedSpeaker = false;
  // -1 means that no level is saved, and Exit then leaves the music stream alone.
  int _savedMusicVolume = -1;
  // The game's choice rather than the device's state; it outlasts a call and is applied by the
  // next Enter.
  bool _speakerOn = true;
  int _epoch = 0;
};

State& S() {
  static State state;
  return state;
}

const platform::ResetHook kReset{[] { S() = State{}; }};

void Warn(const std::string& line) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Warning(line);
}
void Log(const std::string& line) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Log(line);
}

struct AudioManager {
  platform::JavaObject activity;
  platform::JavaObject manager;  // null when the system has none
};

// The activity, its application context and the "audio" system service.
AudioManager Open() {
  AudioManager out;
  auto& java = platform::Engine::Current().java();
  out.activity = java.CurrentActivity();
  if (!out.activity) return out;
  auto context = out.activity.Call<platform::JavaObject>("getApplicationContext");
  if (!context) return out;
  out.manager = context.Call<platform::JavaObject>("getSystemService", "audio");
  return out;
}

// Android applies the volume-key stream on its UI thread.
void SetVolumeControlStream(const platform::JavaObject& activity, int stream) {
  // The proxy takes the activity and the stream by value, because the UI thread may run it after
  // this function has returned.
  auto& java = platform::Engine::Current().java();
  auto runnable = java.NewProxy(
      "java.lang.Runnable",
      [activity, stream](const std::string& method, platform::JavaArgs) -> platform::JavaValue {
        if (method == "run") {
          try {
            activity.Call("setVolumeControlStream", static_cast<std::int32_t>(stream));
          } catch (...) {
            // Nothing waits for this task; the keys keep their stream.
          }
        }
        return {};
      });
  activity.Call("runOnUiThread", runnable);
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int Nearest(float x) {
  return static_cast<int>(text::RoundHalfEven(x));
}

void CapMusicVolume(const platform::JavaObject& am) {
  using V = AndroidVoipAudio;
  const int maxMusic = am.Call<std::int32_t>("getStreamMaxVolume", V::StreamMusic);
  const int curMusic = am.Call<std::int32_t>("getStreamVolume", V::StreamMusic);
  const int curVoice = am.Call<std::int32_t>("getStreamVolume", V::StreamVoiceCall);
  const int maxVoice = am.Call<std::int32_t>("getStreamMaxVolume", V::StreamVoiceCall);
  if (maxMusic < 1) return;
  // A voice stream without steps would divide by zero; the current music level is then the target,
  // still held to the limits.
  const int target = maxVoice < 1
                         ? curMusic
                         : Nearest(static_cast<float>(curVoice) / static_cast<float>(maxVoice) *
                                   static_cast<float>(maxMusic) * 0.75f);
  const int cap = std::max(1, Nearest(static_cast<float>(maxMusic) * V::MusicVolumeCap));
  const int floor = std::max(1, maxMusic / 5);
  const int volume = target < floor ? floor : std::min(target, cap);
  if (volume != curMusic)
    am.Call("setStreamVolume", V::StreamMusic, static_cast<std::int32_t>(volume), 0);
}

}  // namespace

int AndroidVoipAudio::Epoch() {
  return S()._epoch;
}
bool AndroidVoipAudio::IsActive() {
  return S()._active;
}
bool AndroidVoipAudio::SpeakerOn() {
  return S()._speakerOn;
}

void AndroidVoipAudio::Enter() {
  auto& s = S();
  // Counted even when the mode is already on: the newer call takes it over, and a teardown holding
  // the older epoch must not end it.
  ++s._epoch;
  if (s._active) return;
  try {
    const auto audio = Open();
    if (!audio.manager) {
      Warn("[LiveKit] Android VoIP: AudioManager yok");
      return;
    }
    const auto& am = audio.manager;
    // Read before anything is changed, since Exit puts these values back. A second Enter returns
    // earlier, so it cannot save the call's own mode over them.
    s._savedMode = am.Call<std::int32_t>("getMode");
    s._savedSpeaker = am.Call<bool>("isSpeakerphoneOn");
    s._savedMusicVolume = am.Call<std::int32_t>("getStreamVolume", StreamMusic);
    am.Call("setMode", ModeInCommunication);
    am.Call("setSpeakerphoneOn", s._speakerOn);
    SetVolumeControlStream(audio.activity, StreamVoiceCall);
    // Set once the mode, loudspeaker and key calls have gone through; the reads after it only feed
    // the log line.
    s._active = true;
    const int cur = am.Call<std::int32_t>("getStreamVolume", StreamMusic);
    const int max = am.Call<std::int32_t>("getStreamMaxVolume", StreamMusic);
    Log(std::string("[LiveKit] Android VoIP: MODE_IN_COMMUNICATION + ") +
        (s._speakerOn ? "speaker" : "earpiece") + " + musicVol=" + std::to_string(cur) + "/" +
        std::to_string(max));
  } catch (const std::exception& e) {
    Warn("[LiveKit] Android VoIP Enter: " + InnermostMessage(e));
  }
}

void AndroidVoipAudio::SetSpeakerphone(bool on) {
  auto& s = S();
  // Remembered even outside a call, where nothing is sent to Android.
  s._speakerOn = on;
  if (!s._active) return;
  try {
    const auto audio = Open();
    if (audio.manager) audio.manager.Call("setSpeakerphoneOn", on);
  } catch (const std::exception& e) {
    Warn("[LiveKit] Android VoIP speaker: " + InnermostMessage(e));
  }
}

void AndroidVoipAudio::UseEngineAudioFallback() {
  if (!S()._active) return;
  try {
    const auto audio = Open();
    if (!audio.manager) return;
    CapMusicVolume(audio.manager);
    SetVolumeControlStream(audio.activity, StreamMusic);
    Log("[LiveKit] Android VoIP: Engine Audio fallback, MUSIC seviyesi sınırlandı");
  } catch (const std::exception& e) {
    Warn("[LiveKit] Android Engine Audio fallback: " + InnermostMessage(e));
  }
}

void AndroidVoipAudio::ExitIfEpoch(int epoch) {
  // A teardown that noted epoch 4 does nothing once another Enter has made it 5.
  if (epoch == S()._epoch) Exit();
}

void AndroidVoipAudio::Exit() {
  auto& s = S();
  // A repeated Exit stops here, so it cannot write old values over what the user has set since.
  if (!s._active) return;
  try {
    const auto audio = Open();
    if (audio.manager) {
      audio.manager.Call("setMode", static_cast<std::int32_t>(s._savedMode));
      audio.manager.Call("setSpeakerphoneOn", s._savedSpeaker);
      if (s._savedMusicVolume >= 0)
        audio.manager.Call("setStreamVolume", StreamMusic,
                           static_cast<std::int32_t>(s._savedMusicVolume), 0);
    }
  } catch (const std::exception& e) {
    Warn("[LiveKit] Android VoIP Exit: " + InnermostMessage(e));
  }
  // Reached after a failed restore as well, so the next Enter starts afresh and saves new values.
  s._savedMusicVolume = -1;
  s._active = false;
}

bool AndroidVoipAudio::PreferHardwareAudioProcessing() {
  try {
    auto build = platform::Engine::Current().java().FindClass("android.os.Build");
    const auto maker = build.GetStatic<std::optional<std::string>>("MANUFACTURER");
    // One maker is matched, in upper or lower case; an unknown maker or a failed lookup means no.
    return maker && text::EqualsIgnoreCaseOrdinal(*maker, "TECNO");
  } catch (const std::exception& e) {
    Warn("[LiveKit] Android üretici bilgisi okunamadı: " + InnermostMessage(e));
    return false;
  }
}

}  // namespace zarnovel::masa
