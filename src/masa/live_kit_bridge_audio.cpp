// The bridge's microphone and remote voices. Two audio paths: the SDK's platform
// module (native capture and playback with echo cancellation, noise suppression and
// gain control), or, when that module cannot be set up or cannot record, the engine's
// own microphone capture with one engine audio player per remote voice. A fallback is
// never undone within a table call.
#include <algorithm>
#include <atomic>
#include <exception>
#include <set>

#include "masa/android_voip_audio.hpp"
#include "masa/live_kit_bridge.hpp"
#include "masa/live_kit_support.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/media_devices.hpp"
#include "shell/text.hpp"

namespace zarnovel::masa {

using namespace platform::room;
using livekit::Log;
using livekit::Warn;

namespace {

// Only Camera is told apart; another permission value gets the microphone's name, so a new kind
// needs its own case here.
std::string AndroidPermissionName(LiveKitPermission permission) {
  return permission == LiveKitPermission::Camera ? "android.permission.CAMERA"
                                                 : "android.permission.RECORD_AUDIO";
}

// Ordinal containment ignoring case: both texts compared code point by code point
// after the invariant upper-case mapping.
bool ContainsIgnoreCaseOrdinal(std::string_view text, std::string_view part) {
  auto upper = [](std::string_view s) {
    auto u = text::ToUtf32(s);
    for (auto& c : u) c = text::ToUpperInvariant(c);
    return u;
  };
  // An empty part is found at position 0 and so matches every text; the caller passes a fixed,
  // non-empty phrase.
  return upper(text).find(upper(part)) != std::u32string::npos;
}

}  // namespace

// Matches anywhere in the message and in either case: "ADM: Init_Recording FAILED (-1)" is
// non-fatal, while an empty message counts as a real failure. SafeStartRecording decides by this
// whether the platform module is kept.
bool LiveKitBridge::IsNonFatalStartRecordingError(std::string_view message) {
  return !message.empty() && ContainsIgnoreCaseOrdinal(message, "init_recording failed");
}

// A missing media service and a failing query both read as "not granted", so callers get a plain
// yes or no and need no handler of their own.
bool LiveKitBridge::HasPermission(LiveKitPermission permission) const {
  auto* media = livekit::TryMedia();
  try {
    return media && media->HasUserAuthorizedPermission(AndroidPermissionName(permission));
  } catch (...) {
    return false;
  }
}

Routine LiveKitBridge::RequestPermission(LiveKitPermission permission,
                                         std::function<void(bool granted)> done) {
  // Held in the routine's frame, so the bridge outlives the frames spent waiting for the dialog
  // even if its owner lets go.
  auto self = shared_from_this();
  // Capturing by reference is sound here: done is a by-value parameter, so it lives in the
  // routine's frame as long as this lambda does.
  const auto report = [&done](bool granted) {
    if (done) done(granted);
  };
  if (HasPermission(permission)) {
    report(true);
    co_return;
  }
  auto* media = livekit::TryMedia();
  if (!media) {
    report(false);
    co_return;
  }
  // The dialog answers on another thread; the answer is read here, frame by frame.
  auto answer = std::make_shared<std::atomic<int>>(-1);
  try {
    // The answer is -1 while open, 0 when denied and 1 when granted. Both callbacks hold their own
    // share of it, so one that arrives after the routine is gone still writes to live memory.
    media->RequestUserPermission(
        AndroidPermissionName(permission), [answer] { answer->store(1); },
        [answer] { answer->store(0); });
  } catch (const std::exception& e) {
    Warn("[LiveKit] izin: " + InnermostMessage(e));
    // A request that threw may never call back; without this store the loop below could wait for
    // good.
    answer->store(0);
  }
  while (answer->load() < 0) co_await NextFrame();
  report(answer->load() == 1);
}

Routine LiveKitBridge::PrepareAudio() {
  auto self = shared_from_this();
  // Compared again after the wait; a changed _gen means the table call this routine served is
  // over.
  const int gen = _gen;
  Log("[LiveKit] mic izin ok, ADM öncesi bekleme");
  auto settling = SettleAfterAndroidPermission();
  co_await settling;
  // A Disconnect while settling ended this table call: entering the voice-call mode
  // now would leave it on with nobody to end it.
  if (_gen != gen) co_return;
  // The order matters: voice-call mode is entered before the audio module is made, and only
  // InitializeAudioBackend settles _usingPlatformAudio, which the line after it reads.
  AndroidVoipAudio::Enter();
  InitializeAudioBackend();
  if (!_usingPlatformAudio) AndroidVoipAudio::UseEngineAudioFallback();
}

// Waits up to 2.0 s for focus, then always 0.7 s and eight frames. With focus back after 0.5 s
// that is about 1.2 s plus the frames; with no focus at all about 2.7 s plus the frames, after
// which the caller goes on regardless.
Routine LiveKitBridge::SettleAfterAndroidPermission() {
  // The permission dialog takes the focus; the audio module misbehaves when it is
  // made before the app has it back and the system has settled.
  double waited = 0;
  // Without a media service there is no focus to ask for, so it counts as focused and the loop is
  // skipped.
  const auto focused = [] {
    auto* media = livekit::TryMedia();
    return !media || media->ApplicationFocused();
  };
  while (!focused() && waited < 2.0) {
    waited += livekit::UnscaledDelta();
    co_await NextFrame();
  }
  co_await WaitRealtime(0.7);
  for (int i = 0; i < 8; ++i) co_await NextFrame();
}

// Tries the platform module and leaves the outcome in _usingPlatformAudio, which the other audio
// methods branch on. The microphone source is made here, ahead of publishing; PublishMicrophone
// only wraps it in a track. A failure is not thrown on but recorded in _audioFallbackReason.
void LiveKitBridge::InitializeAudioBackend() {
  _teardownDeferred = false;
  _recordingStarted = false;
  _usingPlatformAudio = false;
  _audioFallbackReason = std::nullopt;
  try {
    _platformAudio = livekit::Sdk().CreatePlatformAudioDevice();
    auto options = _platformAudio->DefaultOptions();
    options.preferHardwareProcessing = AndroidVoipAudio::PreferHardwareAudioProcessing();
    _audioSource = _platformAudio->CreateSource(options);
    // Set only after the module and its source both exist, so a throw at an earlier step leaves
    // the flag false.
    _usingPlatformAudio = true;
    Log(std::string("[LiveKit] Android ses yolu: PlatformAudio (AEC/NS/AGC, ") +
        (options.preferHardwareProcessing ? "hardware" : "software") + " APM)");
  } catch (const std::exception& e) {
    const auto message = InnermostMessage(e);
    // The source goes before the module that makes such sources. A second failure while disposing
    // is swallowed, so that the fallback reason below is still recorded.
    DisposeLocalAudioSource();
    try {
      if (_platformAudio) _platformAudio->Dispose();
    } catch (...) {
    }
    _platformAudio = nullptr;
    _audioFallbackReason = "PlatformAudio kurulamadı: " + message;
    Warn("[LiveKit] PlatformAudio kullanılamadı, Engine Audio fallback: " + message);
  }
}

// Reports through _micGranted instead of throwing. An "init_recording failed" error leaves it true
// and the caller stays on the platform path; other standard exceptions, the missing module
// included, set it to false and the caller falls back.
Routine LiveKitBridge::SafeStartRecording(AudioDevicePtr module) {
  _micGranted = true;
  std::optional<std::string> failure;
  try {
    if (!module) throw std::runtime_error("no audio device module");
    Routine recording = module->StartRecording();
    const bool handedBack = static_cast<bool>(recording);
    co_await recording;
    // Reached only when the wait ended without a throw. SwitchToEngineAudioFallback reads the flag
    // to know whether there is a recording to stop.
    _recordingStarted = handedBack;
  } catch (const std::exception& e) {
    failure = InnermostMessage(e);
  }
  if (!failure) co_return;
  if (IsNonFatalStartRecordingError(*failure)) {
    Warn("[LiveKit] StartRecording ertelendi (yayında açılacak): " + *failure);
  } else {
    Warn("[LiveKit] StartRecording: " + *failure);
    _micGranted = false;
  }
}

// Drops an earlier microphone track, tries the platform path, falls through to the engine path
// within the same call if that fails, then publishes and waits. Each early return reports its
// result first, so the game learns where it stopped.
Routine LiveKitBridge::PublishMicrophone(std::function<void(LiveKitMicResult)> done) {
  auto self = shared_from_this();
  const auto report = [&done](LiveKitMicResult r) {
    if (done) done(r);
  };
  // Publishing needs a connected room; called without one it changes nothing of
  // the audio path and reports the publication as failed.
  bool connected = false;
  try {
    connected = _room && _room->Local();
  } catch (...) {
  }
  if (!connected) {
    Warn("[LiveKit] mikrofon yayınlanamadı");
    report(LiveKitMicResult::PublishFailed);
    co_return;
  }
  // Other calls of the game run during every wait below: a Disconnect ends this
  // table call, and the routine then leaves what it held to the teardown.
  const int gen = _gen;
  // A share of the room published into, kept across the waits so that a superseded publication can
  // be withdrawn from that same room.
  const auto room = _room;
  // Checks and reports in one step: when it returns true the result has already been given, and
  // the routine must return without touching the audio fields.
  const auto left = [this, gen, &report] {
    if (_gen == gen) return false;
    report(LiveKitMicResult::PublishFailed);
    return true;
  };
  ReleasePublishedMicrophone();
  if (_usingPlatformAudio) {
    auto starting = SafeStartRecording(_platformAudio);
    co_await starting;
    if (left()) co_return;
    // The fallback clears _usingPlatformAudio, which is why the flag is tested anew below instead
    // of using else: a refused recording skips the track creation and goes straight on to the
    // engine path.
    if (!_micGranted) SwitchToEngineAudioFallback("PlatformAudio kayıt başlatılamadı");
    if (_usingPlatformAudio) {
      try {
        if (!_room) throw std::runtime_error("oda yok");
        // The cast yields null both for a missing source and for one of another kind; either way
        // the throw leads into the fallback.
        if (!std::dynamic_pointer_cast<PlatformAudioSource>(_audioSource))
          throw std::runtime_error("PlatformAudioSource bağlantı öncesinde hazırlanmadı");
        _audioTrack = livekit::Sdk().CreateAudioTrack("mikrofon", _audioSource, *_room);
      } catch (const std::exception& e) {
        SwitchToEngineAudioFallback("PlatformAudioSource oluşturulamadı: " + InnermostMessage(e));
      }
    }
  }
  if (!_usingPlatformAudio) {
    double waited = 0;
    const auto devices = [] {
      auto* media = livekit::TryMedia();
      return media ? media->MicrophoneDevices() : std::vector<std::string>{};
    };
    // The device list may still be empty at first, so it is polled each frame for up to 2.0 s; a
    // device already present costs no wait.
    while (devices().empty() && waited < 2.0) {
      waited += livekit::UnscaledDelta();
      co_await NextFrame();
    }
    if (left()) co_return;
    const auto list = devices();
    if (list.empty()) {
      Warn("[LiveKit] Engine Audio: mikrofon aygıtı bulunamadı");
      report(LiveKitMicResult::NoDevice);
      co_return;
    }
    try {
      if (!_room) throw std::runtime_error("oda yok");
      // Stored in the field before the source is made, so that DisposeLocalAudioSource in the
      // handler also removes the object when one of the next two calls throws.
      _microphoneObject = livekit::MakeSceneObject("LiveKitEngineMicrophone");
      _audioSource = livekit::Sdk().CreateMicrophoneSource(list.front(), *_microphoneObject.Get());
      _audioTrack = livekit::Sdk().CreateAudioTrack("mikrofon", _audioSource, *_room);
    } catch (const std::exception& e) {
      Warn("[LiveKit] Engine Audio kaynak: " + InnermostMessage(e));
      DisposeLocalAudioSource();
      report(LiveKitMicResult::SourceFailed);
      co_return;
    }
  }

  PublishOptions options;
  options.source = TrackSource::Microphone;
  options.audioEncoding = AudioEncoding{_audioBitrate};
  // Copies of what this call publishes. After the wait the track is compared with the field to
  // notice a newer call, and the source started is the one published, not whatever the field holds
  // by then.
  const auto track = _audioTrack;
  const auto source = _audioSource;
  auto publish = PublishLocalTrack(track, options);
  auto published = WaitUntil([publish] { return publish->IsDone(); });
  co_await published;  // named: see Connect
  if (left()) co_return;
  if (_audioTrack != track) {
    // A newer PublishMicrophone took over while this one was published: this
    // publication must not stay beside it.
    try {
      // Only a publication that succeeded has anything to withdraw; after an error the condition
      // yields null and nothing is called.
      if (auto local = !publish->IsError() && room ? room->Local() : nullptr)
        local->UnpublishTrack(track, true);
    } catch (...) {
    }
    report(LiveKitMicResult::PublishFailed);
    co_return;
  }
  // The track stays in its field after this failure; the next PublishMicrophone clears it through
  // ReleasePublishedMicrophone.
  if (publish->IsError()) {
    Warn("[LiveKit] mikrofon yayınlanamadı");
    report(LiveKitMicResult::PublishFailed);
    co_return;
  }
  // Engine capture starts only once the track is published, whereas the platform path started
  // recording before its track was made.
  if (auto mic = std::dynamic_pointer_cast<EngineMicrophoneSource>(source)) {
    try {
      mic->Start();
      Log("[LiveKit] mikrofon Engine Audio fallback ile başladı");
    } catch (const std::exception& e) {
      Warn("[LiveKit] Engine Audio start: " + InnermostMessage(e));
      report(LiveKitMicResult::StartFailed);
      co_return;
    }
  }
  report(LiveKitMicResult::Ok);
}

// A missing room, a throwing SDK call and a null operation all become a failed operation, so the
// caller has a single course: wait, then ask IsError.
OperationPtr LiveKitBridge::PublishLocalTrack(std::shared_ptr<LocalTrack> track,
                                              const PublishOptions& options) {
  OperationPtr publish;
  try {
    auto local = _room ? _room->Local() : nullptr;
    if (!local) throw std::runtime_error("oda bağlı değil");
    publish = local->PublishTrack(std::move(track), options);
    if (!publish) throw std::runtime_error("no publish operation");
  } catch (const std::exception& e) {
    publish = std::make_shared<Operation>();
    publish->Fail(InnermostMessage(e));
  }
  return publish;
}

void LiveKitBridge::ReleasePublishedMicrophone() {
  if (!_audioTrack) return;
  // A second publication of the microphone replaces the first: its track leaves
  // the room, and on the engine-audio path its capture goes with it.
  try {
    if (auto local = _room ? _room->Local() : nullptr) local->UnpublishTrack(_audioTrack, true);
  } catch (...) {
  }
  // Cleared even when unpublishing threw. A PublishMicrophone still waiting sees that the field no
  // longer holds its track and withdraws its own publication.
  _audioTrack = nullptr;
  // The platform source is kept, because it was made in InitializeAudioBackend and the next track
  // is built on it.
  if (!_usingPlatformAudio) DisposeLocalAudioSource();
}

// Gives up the platform module in the middle of a call: source first, then recording, then the
// module. Remote voices registered so far had no player of their own, since the module played
// them, so each gets one at the end.
void LiveKitBridge::SwitchToEngineAudioFallback(const std::string& reason) {
  DisposeLocalAudioSource();
  _audioTrack = nullptr;
  try {
    if (_recordingStarted && _platformAudio) _platformAudio->StopRecording();
    if (_platformAudio) _platformAudio->Dispose();
  } catch (...) {
  }
  _platformAudio = nullptr;
  _usingPlatformAudio = false;
  // The refusal concerned the module just given up, so it must not count against the engine's
  // capture.
  _micGranted = true;
  _recordingStarted = false;
  _audioFallbackReason = reason;
  AndroidVoipAudio::UseEngineAudioFallback();
  Warn("[LiveKit] Engine Audio fallback etkin: " + reason);
  AttachExistingRemoteAudioSinks();
}

void LiveKitBridge::AttachExistingRemoteAudioSinks() {
  std::map<std::string, std::shared_ptr<RemoteTrack>> copy;
  {
    // Only the copy is made under the lock. Attaching calls the SDK and the host, and _gate is not
    // recursive: a call back into a method that locks it would deadlock.
    std::lock_guard lock(_gate);
    copy = _remoteAudio;
  }
  for (const auto& [uuid, track] : copy)
    if (auto audio = std::dynamic_pointer_cast<RemoteAudioTrack>(track))
      AttachRemoteAudioSink(uuid, audio);
}

// May be called repeatedly or with nothing held. A failing Dispose is swallowed so that the field
// is still cleared and the scene object, which the engine source was created on, is still
// destroyed after it.
void LiveKitBridge::DisposeLocalAudioSource() {
  try {
    if (_audioSource) _audioSource->Dispose();
  } catch (...) {
  }
  _audioSource = nullptr;
  // Tests the raw pointer, not Get(), so that the handle is reset even when the scene object is
  // already gone.
  if (_microphoneObject.object) {
    livekit::DestroySceneObject(_microphoneObject);
    _microphoneObject = {};
  }
}

// A later track for the same identity replaces the earlier one in the table. A player is attached
// only on the engine path; on the platform path the module itself plays the voice.
void LiveKitBridge::RegisterRemoteAudio(const std::string& uuid,
                                        const std::shared_ptr<RemoteTrack>& track) {
  {
    std::lock_guard lock(_gate);
    _remoteAudio[uuid] = track;
  }
  if (!_usingPlatformAudio)
    if (auto audio = std::dynamic_pointer_cast<RemoteAudioTrack>(track))
      AttachRemoteAudioSink(uuid, audio);
  // The null track makes the overload look up the entry just stored, so a new voice follows the
  // host's choice from the start.
  ApplyRemoteAudioEnabled(uuid, nullptr);
}

void LiveKitBridge::AttachRemoteAudioSink(const std::string& uuid,
                                          const std::shared_ptr<RemoteAudioTrack>& track) {
  // Removes the identity's earlier player first; otherwise a second subscription would overwrite
  // the map entries without disposing of what they held.
  DisposeRemoteAudioSink(uuid);
  try {
    auto object = livekit::MakeSceneObject("LiveKitRemoteAudio_" + uuid);
    // Recorded before the player and the stream exist, so that the handler's
    // DisposeRemoteAudioSink finds the object if either step fails.
    _remoteAudioObjects[uuid] = object;
    auto& player = object.Get()->AddComponent<platform::AudioPlayer>();
    player.playOnAwake = false;
    player.spatialBlend = 0.0f;
    player.volume = RemotePlaybackVolume();
    _remoteAudioStreams[uuid] = livekit::Sdk().CreateAudioStream(track, player);
  } catch (const std::exception& e) {
    Warn("[LiveKit] remote Engine Audio: " + InnermostMessage(e));
    DisposeRemoteAudioSink(uuid);
  }
}

// The stream goes before the object that carries its player. An identity without entries is left
// alone, so callers need not check first.
void LiveKitBridge::DisposeRemoteAudioSink(const std::string& uuid) {
  if (auto it = _remoteAudioStreams.find(uuid); it != _remoteAudioStreams.end()) {
    try {
      if (it->second) it->second->Dispose();
    } catch (...) {
    }
    _remoteAudioStreams.erase(it);
  }
  if (auto it = _remoteAudioObjects.find(uuid); it != _remoteAudioObjects.end()) {
    livekit::DestroySceneObject(it->second);
    _remoteAudioObjects.erase(it);
  }
}

void LiveKitBridge::DisposeAllRemoteAudioSinks() {
  if (_remoteAudioStreams.empty() && _remoteAudioObjects.empty()) return;
  // The identities are gathered first because DisposeRemoteAudioSink erases from both maps, which
  // would invalidate a loop running over them. The set joins identities present in both maps into
  // one.
  std::set<std::string> ids;
  for (const auto& [id, _] : _remoteAudioStreams) ids.insert(id);
  for (const auto& [id, _] : _remoteAudioObjects) ids.insert(id);
  for (const auto& id : ids) DisposeRemoteAudioSink(id);
}

// The table entry is gone and the lock released before the event is raised, so a handler may call
// back into the bridge. The uuid must not refer to a key inside these maps: the erase would
// destroy it before Raise uses it.
void LiveKitBridge::RemoveRemoteAudio(const std::string& uuid, bool dropAvailability) {
  if (uuid.empty()) return;
  DisposeRemoteAudioSink(uuid);
  {
    std::lock_guard lock(_gate);
    _remoteAudio.erase(uuid);
  }
  _remoteAudioRemoved.Raise(uuid, dropAvailability);
}

float LiveKitBridge::RemotePlaybackVolume() const {
  const float gain = std::clamp(_host->RemoteAudioGain(), 0.0f, 1.0f);
  return gain * (_host->IsMicrophoneEnabled() ? 0.55f : 0.8f);
}

// Reaches only voices with an engine player; where no sinks were attached the loop has nothing to
// do.
void LiveKitBridge::ApplyRemoteAudioVolume() {
  const float volume = RemotePlaybackVolume();
  for (const auto& [uuid, object] : _remoteAudioObjects) {
    auto* o = object.Get();
    if (!o) continue;
    if (auto* player = o->GetComponent<platform::AudioPlayer>()) player->volume = volume;
  }
}

// Works on a copy so that the host is asked and the tracks are switched without holding _gate.
void LiveKitBridge::ApplyRemoteAudioEnabled() {
  std::map<std::string, std::shared_ptr<RemoteTrack>> copy;
  {
    std::lock_guard lock(_gate);
    copy = _remoteAudio;
  }
  for (const auto& [uuid, track] : copy) ApplyRemoteAudioEnabled(uuid, track);
}

void LiveKitBridge::ApplyRemoteAudioEnabled(const std::string& uuid,
                                            std::shared_ptr<RemoteTrack> track) {
  // A null track means "use the table's entry", and an unknown identity is ignored. The lock ends
  // with this block, before the host and the SDK are called.
  if (!track) {
    std::lock_guard lock(_gate);
    auto it = _remoteAudio.find(uuid);
    if (it == _remoteAudio.end()) return;
    track = it->second;
  }
  // Caught for each voice, so that one failing track does not keep the others in the loop above
  // from being updated.
  try {
    track->SetEnabled(_host->ShouldPlayRemoteAudio(uuid));
  } catch (const std::exception& e) {
    Warn("[LiveKit] remote audio: " + InnermostMessage(e));
  }
}

// Source and track are muted separately, so a failure in one does not stop the other. Before
// anything is published both may be null, and only the volume is applied.
void LiveKitBridge::SetMicrophoneMuted(bool muted) {
  if (_audioSource) {
    try {
      _audioSource->SetMute(muted);
    } catch (const std::exception& e) {
      Warn("[LiveKit] kaynak mute: " + InnermostMessage(e));
    }
  }
  // The remote volume depends on the host's IsMicrophoneEnabled, not on the argument, so the host
  // must have updated its own state before calling this.
  ApplyRemoteAudioVolume();
  if (_audioTrack) {
    try {
      _audioTrack->SetMute(muted);
    } catch (const std::exception& e) {
      Warn("[LiveKit] track mute: " + InnermostMessage(e));
    }
  }
}

// Only Speaker turns the speakerphone on; another output value turns it off.
void LiveKitBridge::SetAudioOutput(LiveKitAudioOutput output) {
  AndroidVoipAudio::SetSpeakerphone(output == LiveKitAudioOutput::Speaker);
}

}  // namespace zarnovel::masa
