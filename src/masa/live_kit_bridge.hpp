#pragma once
// The room bridge a game drives at a table: one room at a time, the microphone
// and the remote voices, and the room's events handed to the main thread. The
// game sees identities, results and events; nothing of the room SDK.
//
// Connection life: Connect creates and joins a room; Disconnect leaves it and tears
// the audio chain down. A Disconnect while the connect is still in flight must not
// close the room under the SDK's feet: the room is closed when the connect settles,
// and the native audio chain only a grace period of real time after that. That late
// close uses only what it was handed, so a new table call may start meanwhile.
//
// Threads: everything runs on the main thread. The SDK raises room events on its own
// thread; each is posted to the main thread and dropped there when its room is no
// longer bound. _gate guards the identity tables marked as locked, held only for a
// read or a write and never while the SDK, the host or an event handler is called.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/media_devices.hpp"
#include "platform/room.hpp"
#include "zarnovel/event.hpp"
#include "zarnovel/livekit.hpp"

namespace zarnovel::platform {
class GameObject;
}

namespace zarnovel::masa {

class LiveKitBridge final : public ILiveKitBridge,
                            public std::enable_shared_from_this<LiveKitBridge> {
 public:
  static constexpr float PendingConnectTimeout = 20.0f;
  static constexpr float NativeSettleGrace = 1.5f;
  static constexpr int MaxSettleSpins = 4000;

  static std::shared_ptr<LiveKitBridge> Create(std::shared_ptr<ILiveKitBridgeHost> host);
  // True for the harmless "init_recording failed" kind of start-recording failure.
  static bool IsNonFatalStartRecordingError(std::string_view message);

  ~LiveKitBridge() override;

  bool HasRoom() const override { return _room != nullptr; }
  std::optional<std::string> LocalIdentity() const override;
  std::shared_ptr<ITexture> LocalCameraTexture() const override { return _webCam; }
  std::optional<std::string> AudioFallbackReason() const override { return _audioFallbackReason; }
  std::optional<std::string> LastDisconnectReason() const override { return _lastDisconnectReason; }

  void SetQuality(std::string_view sesKalitesi, std::string_view videoKalite) override;
  bool HasPermission(LiveKitPermission permission) const override;
  Routine RequestPermission(LiveKitPermission permission,
                            std::function<void(bool granted)> done) override;
  Routine PrepareAudio() override;
  Routine Connect(std::string url, std::string token,
                  std::function<void(LiveKitConnectResult)> done) override;
  Routine PublishMicrophone(std::function<void(LiveKitMicResult)> done) override;
  void SetMicrophoneMuted(bool muted) override;
  void ApplyRemoteAudioEnabled() override;
  void ApplyRemoteAudioVolume() override;
  void SetAudioOutput(LiveKitAudioOutput output) override;
  Routine PublishCamera(std::string device, std::function<void(bool ok)> done) override;
  void StopCamera() override;
  Routine SwitchCamera(std::string device, std::function<void(bool ok)> done) override;
  void SetVideoSubscribed(const std::string& identity, bool subscribed) override;
  void ForgetVideo(const std::string& identity) override;
  void StopRemoteVideo(const std::string& identity) override;
  void ClearRemoteMedia() override;
  void Disconnect() override;
  Routine SampleTraffic(std::optional<TrafficPrevState> prev,
                        std::function<void(std::optional<AggregateTrafficResult>)> done) override;

  EventToken AddRemoteAudioAvailable(IdentityHandler h) override;
  void RemoveRemoteAudioAvailable(EventToken t) override;
  EventToken AddRemoteAudioSubscribed(IdentityHandler h) override;
  void RemoveRemoteAudioSubscribed(EventToken t) override;
  EventToken AddRemoteAudioRemoved(std::function<void(const std::string&, bool)> h) override;
  void RemoveRemoteAudioRemoved(EventToken t) override;
  EventToken AddRemoteVideoAvailable(IdentityHandler h) override;
  void RemoveRemoteVideoAvailable(EventToken t) override;
  EventToken AddRemoteVideoUnpublished(IdentityHandler h) override;
  void RemoveRemoteVideoUnpublished(EventToken t) override;
  EventToken AddRemoteVideoStopped(IdentityHandler h) override;
  void RemoveRemoteVideoStopped(EventToken t) override;
  EventToken AddRemoteVideoTexture(
      std::function<void(const std::string&, std::shared_ptr<ITexture>)> h) override;
  void RemoveRemoteVideoTexture(EventToken t) override;
  EventToken AddParticipantLeft(IdentityHandler h) override;
  void RemoveParticipantLeft(EventToken t) override;
  EventToken AddSpeakersChanged(std::function<void(const std::vector<std::string>&)> h) override;
  void RemoveSpeakersChanged(EventToken t) override;
  EventToken AddDisconnected(std::function<void()> h) override;
  void RemoveDisconnected(EventToken t) override;
  EventToken AddReconnecting(std::function<void()> h) override;
  void RemoveReconnecting(EventToken t) override;
  EventToken AddReconnected(std::function<void()> h) override;
  void RemoveReconnected(EventToken t) override;

  // A scene object the bridge made, and whether it still exists.
  struct SceneObject {
    platform::GameObject* object = nullptr;
    std::shared_ptr<bool> alive;
    platform::GameObject* Get() const { return alive && *alive ? object : nullptr; }
  };

 private:
  struct Binding;
  using RoomPtr = std::shared_ptr<platform::room::Room>;
  using AudioDevicePtr = std::shared_ptr<platform::room::PlatformAudioDevice>;
  using SourcePtr = std::shared_ptr<platform::room::AudioSource>;

  explicit LiveKitBridge(std::shared_ptr<ILiveKitBridgeHost> host);

  // connection and events
  void BindRoomEvents();
  void UnbindRoomEvents();
  static void CloseRoomNow(const RoomPtr& room);
  static void DisposeAudioChain(const AudioDevicePtr& audio, const SourcePtr& source,
                                const SceneObject& microphone, int epoch, bool recordingStarted);
  static Routine CloseWhenConnectSettles(RoomPtr room, platform::room::OperationPtr connect,
                                         AudioDevicePtr audio, SourcePtr source,
                                         SceneObject microphone, int epoch, bool recordingStarted);
  void OnTrackSubscribed(const std::shared_ptr<platform::room::RemoteTrack>& track,
                         const std::shared_ptr<platform::room::RemoteTrackPublication>& pub,
                         const std::shared_ptr<platform::room::RemoteParticipant>& participant);
  void OnTrackUnsubscribed(const std::shared_ptr<platform::room::RemoteTrack>& track,
                           const std::shared_ptr<platform::room::RemoteParticipant>& participant);
  void OnTrackPublished(const std::shared_ptr<platform::room::RemoteTrackPublication>& pub,
                        const std::shared_ptr<platform::room::RemoteParticipant>& participant);
  void OnTrackUnpublished(const std::shared_ptr<platform::room::RemoteTrackPublication>& pub,
                          const std::shared_ptr<platform::room::RemoteParticipant>& participant);
  void OnActiveSpeakers(const std::vector<std::shared_ptr<platform::room::Participant>>& list);
  void OnParticipantDisconnected(
      const std::shared_ptr<platform::room::RemoteParticipant>& participant);
  void OnRoomDisconnected(const platform::room::Room* room);

  // audio
  Routine SettleAfterAndroidPermission();
  void InitializeAudioBackend();
  Routine SafeStartRecording(AudioDevicePtr module);
  void SwitchToEngineAudioFallback(const std::string& reason);
  // Unpublishes the microphone track of an earlier PublishMicrophone, if any.
  void ReleasePublishedMicrophone();
  // Publishes by the room's local participant; a failure comes back as a failed operation.
  platform::room::OperationPtr PublishLocalTrack(std::shared_ptr<platform::room::LocalTrack> track,
                                                 const platform::room::PublishOptions& options);
  void AttachExistingRemoteAudioSinks();
  void DisposeLocalAudioSource();
  void RemoveRemoteAudio(const std::string& uuid, bool dropAvailability);
  void RegisterRemoteAudio(const std::string& uuid,
                           const std::shared_ptr<platform::room::RemoteTrack>& track);
  void AttachRemoteAudioSink(const std::string& uuid,
                             const std::shared_ptr<platform::room::RemoteAudioTrack>& track);
  float RemotePlaybackVolume() const;
  void DisposeRemoteAudioSink(const std::string& uuid);
  void DisposeAllRemoteAudioSinks();
  void ApplyRemoteAudioEnabled(const std::string& uuid,
                               std::shared_ptr<platform::room::RemoteTrack> track);

  // video
  void SetCam(int w, int h, std::uint64_t bitrate);
  void AttachRemoteVideo(const std::string& uuid,
                         const std::shared_ptr<platform::room::RemoteVideoTrack>& track);
  // Releases what a PublishCamera made that a StopCamera or a newer camera replaced
  // while it waited: its publication, and its source and capture when no field holds them.
  void ReleaseStaleCamera(const RoomPtr& room, const platform::room::OperationPtr& publish,
                          const std::shared_ptr<platform::CameraTexture>& webCam,
                          const std::shared_ptr<platform::room::TextureVideoSource>& source,
                          const std::shared_ptr<platform::room::LocalVideoTrack>& track);
  // Stops the camera and every remote stream without telling the game (the bridge is going).
  void StopAllVideoQuietly();
  static Routine NoRoomSample(std::function<void(std::optional<AggregateTrafficResult>)> done);
  void OnRemoteVideoPublished(const std::shared_ptr<platform::room::RemoteTrackPublication>& pub,
                              const std::shared_ptr<platform::room::RemoteParticipant>& p);
  void OnRemoteVideoSubscribed(const std::shared_ptr<platform::room::RemoteTrack>& track,
                               const std::shared_ptr<platform::room::RemoteTrackPublication>& pub,
                               const std::shared_ptr<platform::room::RemoteParticipant>& p);

  const std::shared_ptr<ILiveKitBridgeHost> _host;
  mutable std::mutex _gate;
  std::map<std::string, std::shared_ptr<platform::room::RemoteTrack>> _remoteAudio;  // locked
  std::map<std::string, std::shared_ptr<platform::room::AudioStream>> _remoteAudioStreams;
  std::map<std::string, SceneObject> _remoteAudioObjects;
  std::map<std::string, std::shared_ptr<platform::room::RemoteTrackPublication>>
      _remoteVideoPubs;                                                               // locked
  std::map<std::string, std::shared_ptr<platform::room::VideoStream>> _videoStreams;  // locked
  std::map<std::string, RoutineId> _videoStreamCos;                                   // locked
  RoomPtr _room;
  platform::room::OperationPtr _pendingConnect;
  int _gen = 0;
  bool _teardownDeferred = false;
  AudioDevicePtr _platformAudio;
  bool _usingPlatformAudio = false;
  SourcePtr _audioSource;
  SceneObject _microphoneObject;
  std::shared_ptr<platform::room::LocalAudioTrack> _audioTrack;
  bool _micGranted = true;
  bool _recordingStarted = false;
  std::shared_ptr<platform::CameraTexture> _webCam;
  std::shared_ptr<platform::room::TextureVideoSource> _videoSource;
  std::shared_ptr<platform::room::LocalVideoTrack> _videoTrack;
  RoutineId _videoSourceCo;
  // +1 at every StopCamera and every camera a PublishCamera opens: a routine that
  // waited knows from it whether the camera is still its own.
  int _cameraGen = 0;
  std::shared_ptr<Binding> _binding;

  Event<const std::string&> _remoteAudioAvailable;
  Event<const std::string&> _remoteAudioSubscribed;
  Event<const std::string&, bool> _remoteAudioRemoved;
  Event<const std::string&> _remoteVideoAvailable;
  Event<const std::string&> _remoteVideoUnpublished;
  Event<const std::string&> _remoteVideoStopped;
  Event<const std::string&, std::shared_ptr<ITexture>> _remoteVideoTexture;
  Event<const std::string&> _participantLeft;
  Event<const std::vector<std::string>&> _speakersChanged;
  Event<> _disconnected;
  Event<> _reconnecting;
  Event<> _reconnected;

  std::uint64_t _audioBitrate = 64000;
  int _camWidth = 640;
  int _camHeight = 480;
  std::uint64_t _videoBitrate = 512000;
  std::optional<std::string> _audioFallbackReason;
  std::optional<std::string> _lastDisconnectReason;
};

}  // namespace zarnovel::masa
