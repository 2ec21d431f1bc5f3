#pragma once
// Table voice and video. The game never sees the LiveKit SDK: it asks
// IShellLiveKit for a room bridge, drives it, and answers the bridge's questions
// through its own ILiveKitBridgeHost. Participants are named by their identity.
//
// Calling order of a table call: RequestPermission(Microphone), PrepareAudio,
// Connect, PublishMicrophone; Disconnect at the end. The routines the bridge
// returns are run by the game on its own runner. Event handlers may be added and
// removed from any thread; they are called on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarnovel/event.hpp"
#include "zarnovel/livekit_traffic.hpp"
#include "zarnovel/routine.hpp"
#include "zarnovel/texture.hpp"

namespace zarnovel {

enum class LiveKitPermission : int { Microphone = 0, Camera = 1 };
enum class LiveKitConnectResult : int { Ok = 0, Error = 1, Superseded = 2 };
enum class LiveKitMicResult : int {
  Ok = 0,
  NoDevice = 1,
  SourceFailed = 2,
  PublishFailed = 3,
  StartFailed = 4
};
enum class LiveKitAudioOutput : int { Speaker = 0, Earpiece = 1 };

// Implemented by the game; the bridge only reads it.
class ILiveKitBridgeHost {
 public:
  virtual ~ILiveKitBridgeHost() = default;
  // Where the bridge runs its own routines (a component of the game's scene).
  virtual zarnovel::Runner& Runner() = 0;
  // Whether the local player's microphone is on.
  virtual bool IsMicrophoneEnabled() const = 0;
  // Whether the game shows this participant's video (decides the subscription).
  virtual bool IsWatchingVideo(const std::string& identity) const = 0;
  // Whether this participant's voice may be heard.
  virtual bool ShouldPlayRemoteAudio(const std::string& identity) const = 0;
  // Master gain of remote voices, 0 to 1.
  virtual float RemoteAudioGain() const = 0;
};

class ILiveKitBridge {
 public:
  using IdentityHandler = std::function<void(const std::string& identity)>;

  virtual ~ILiveKitBridge() = default;

  virtual bool HasRoom() const = 0;
  virtual std::optional<std::string> LocalIdentity() const = 0;
  virtual std::shared_ptr<ITexture> LocalCameraTexture() const = 0;
  virtual std::optional<std::string> AudioFallbackReason() const = 0;
  virtual std::optional<std::string> LastDisconnectReason() const = 0;

  // Voice quality ("konusma" for speech) and video quality ("180p", "360p",
  // "540p", "720p"); they apply to the next publication.
  virtual void SetQuality(std::string_view sesKalitesi, std::string_view videoKalite) = 0;
  virtual bool HasPermission(LiveKitPermission permission) const = 0;
  virtual Routine RequestPermission(LiveKitPermission permission,
                                    std::function<void(bool granted)> done) = 0;
  virtual Routine PrepareAudio() = 0;
  // `url` from IShellConfig::LiveKitUrl, `token` the room access token; `done` may be empty.
  virtual Routine Connect(std::string url, std::string token,
                          std::function<void(LiveKitConnectResult)> done) = 0;
  virtual Routine PublishMicrophone(std::function<void(LiveKitMicResult)> done) = 0;
  virtual void SetMicrophoneMuted(bool muted) = 0;
  virtual void ApplyRemoteAudioEnabled() = 0;
  virtual void ApplyRemoteAudioVolume() = 0;
  virtual void SetAudioOutput(LiveKitAudioOutput output) = 0;
  virtual Routine PublishCamera(std::string device, std::function<void(bool ok)> done) = 0;
  virtual void StopCamera() = 0;
  virtual Routine SwitchCamera(std::string device, std::function<void(bool ok)> done) = 0;
  virtual void SetVideoSubscribed(const std::string& identity, bool subscribed) = 0;
  virtual void ForgetVideo(const std::string& identity) = 0;
  virtual void StopRemoteVideo(const std::string& identity) = 0;
  virtual void ClearRemoteMedia() = 0;
  virtual void Disconnect() = 0;
  // One traffic sample; `prev` is the NextPrev of the previous result (none at
  // first). Without a room it reports none at its first step.
  virtual Routine SampleTraffic(
      std::optional<TrafficPrevState> prev,
      std::function<void(std::optional<AggregateTrafficResult>)> done) = 0;

  virtual EventToken AddRemoteAudioAvailable(IdentityHandler handler) = 0;
  virtual void RemoveRemoteAudioAvailable(EventToken token) = 0;
  virtual EventToken AddRemoteAudioSubscribed(IdentityHandler handler) = 0;
  virtual void RemoveRemoteAudioSubscribed(EventToken token) = 0;
  // (identity, dropAvailability): false when only unsubscribed, true when
  // unpublished or the participant left.
  virtual EventToken AddRemoteAudioRemoved(
      std::function<void(const std::string& identity, bool dropAvailability)> handler) = 0;
  virtual void RemoveRemoteAudioRemoved(EventToken token) = 0;
  virtual EventToken AddRemoteVideoAvailable(IdentityHandler handler) = 0;
  virtual void RemoveRemoteVideoAvailable(EventToken token) = 0;
  virtual EventToken AddRemoteVideoUnpublished(IdentityHandler handler) = 0;
  virtual void RemoveRemoteVideoUnpublished(EventToken token) = 0;
  virtual EventToken AddRemoteVideoStopped(IdentityHandler handler) = 0;
  virtual void RemoveRemoteVideoStopped(EventToken token) = 0;
  virtual EventToken AddRemoteVideoTexture(
      std::function<void(const std::string& identity, std::shared_ptr<ITexture> texture)>
          handler) = 0;
  virtual void RemoveRemoteVideoTexture(EventToken token) = 0;
  virtual EventToken AddParticipantLeft(IdentityHandler handler) = 0;
  virtual void RemoveParticipantLeft(EventToken token) = 0;
  virtual EventToken AddSpeakersChanged(
      std::function<void(const std::vector<std::string>& identities)> handler) = 0;
  virtual void RemoveSpeakersChanged(EventToken token) = 0;
  virtual EventToken AddDisconnected(std::function<void()> handler) = 0;
  virtual void RemoveDisconnected(EventToken token) = 0;
  virtual EventToken AddReconnecting(std::function<void()> handler) = 0;
  virtual void RemoveReconnecting(EventToken token) = 0;
  virtual EventToken AddReconnected(std::function<void()> handler) = 0;
  virtual void RemoveReconnected(EventToken token) = 0;
};

// The contract's entry to table calls.
class IShellLiveKit {
 public:
  virtual ~IShellLiveKit() = default;
  // A new, independent bridge on every call. The bridge keeps the host.
  virtual std::shared_ptr<ILiveKitBridge> Create(std::shared_ptr<ILiveKitBridgeHost> host) = 0;
  // True when a start-recording failure message is the harmless "init_recording failed".
  virtual bool IsNonFatalStartRecordingError(std::string_view message) const = 0;
};

// The phone's voice-call audio mode and its output route.
class IShellAudioDevice {
 public:
  virtual ~IShellAudioDevice() = default;
  virtual bool IsCommunicationMode() const = 0;
  virtual LiveKitAudioOutput Output() const = 0;
  virtual void SetOutput(LiveKitAudioOutput output) = 0;
};

}  // namespace zarnovel
