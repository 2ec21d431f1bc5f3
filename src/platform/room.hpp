#pragma once
// The room SDK as the table bridge uses it: rooms on a voice/video server, their
// participants, tracks and publications, the platform audio device module, audio
// sources, and the streams that play a remote voice through an engine audio player.
//
// Threads: an SDK runs its own threads. Operations complete there, and a room raises
// its events there; whoever listens hands them to the main thread. Every accessor of
// these objects is safe from any thread. Objects are shared pointers because the SDK
// keeps its own references too (a room holds its participants, a publication its track).
//
// What is not here yet: video tracks and their streams, per-track statistics and the
// connection quality of a participant. They join these classes beside the audio ones.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zarnovel/event.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::platform {
class GameObject;
class AudioPlayer;
}  // namespace zarnovel::platform

namespace zarnovel::platform::room {

enum class TrackKind { Audio, Video };
enum class TrackSource { Unknown, Microphone, Camera };

// An operation that completes on the SDK's thread (connect, publish); a routine
// waits for it with co_await (it is polled once per frame). Only the first completion counts.
class Operation {
 public:
  bool IsDone() const;
  bool IsError() const;
  std::string Error() const;

  void Succeed();
  void Fail(std::string message);

 private:
  mutable std::mutex mutex_;
  bool done_ = false;
  bool error_ = false;
  std::string message_;
};
using OperationPtr = std::shared_ptr<Operation>;

class Track {
 public:
  virtual ~Track() = default;
  virtual TrackKind Kind() const = 0;
  virtual std::string Sid() const = 0;
  virtual std::string Name() const = 0;
};

class LocalTrack : public Track {
 public:
  virtual void SetMute(bool muted) = 0;
  virtual bool Muted() const = 0;
};
class LocalAudioTrack : public LocalTrack {};

class RemoteTrack : public Track {
 public:
  // A disabled remote track is still subscribed but nothing of it is played.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};
class RemoteAudioTrack : public RemoteTrack {};

class TrackPublication {
 public:
  virtual ~TrackPublication() = default;
  virtual std::string Sid() const = 0;
  virtual std::string Name() const = 0;
  virtual TrackKind Kind() const = 0;
  virtual TrackSource Source() const = 0;
};

class RemoteTrackPublication : public TrackPublication {
 public:
  virtual void SetSubscribed(bool subscribed) = 0;
  virtual bool Subscribed() const = 0;
  // The track while subscribed, else null.
  virtual std::shared_ptr<RemoteTrack> Track() const = 0;
};

class Participant {
 public:
  virtual ~Participant() = default;
  // Null when the server gave none.
  virtual std::optional<std::string> Identity() const = 0;
  virtual std::string Sid() const = 0;
};

class RemoteParticipant : public Participant {
 public:
  virtual std::vector<std::shared_ptr<RemoteTrackPublication>> TrackPublications() const = 0;
};

struct AudioEncoding {
  std::uint64_t maxBitrate = 0;
};

struct PublishOptions {
  TrackSource source = TrackSource::Unknown;
  std::optional<AudioEncoding> audioEncoding;
};

class LocalParticipant : public Participant {
 public:
  virtual OperationPtr PublishTrack(std::shared_ptr<LocalTrack> track,
                                    const PublishOptions& options) = 0;
  virtual void UnpublishTrack(const std::shared_ptr<LocalTrack>& track, bool stopOnUnpublish) = 0;
};

struct RoomOptions {
  bool autoSubscribe = true;  // remote tracks are subscribed without asking
  bool dynacast = true;
  bool adaptiveStream = true;
};

// A room of the server as one client sees it. Created empty; Connect joins it.
class Room {
 public:
  using TrackHandler = Event<std::shared_ptr<RemoteTrack>, std::shared_ptr<RemoteTrackPublication>,
                             std::shared_ptr<RemoteParticipant>>;
  using PublicationHandler =
      Event<std::shared_ptr<RemoteTrackPublication>, std::shared_ptr<RemoteParticipant>>;

  virtual ~Room() = default;

  virtual OperationPtr Connect(const std::string& url, const std::string& token,
                               const RoomOptions& options) = 0;
  virtual void Disconnect() = 0;
  // Releases what the room holds; the room answers nothing afterwards.
  virtual void Dispose() = 0;

  // Null before the connection is made.
  virtual std::shared_ptr<LocalParticipant> Local() const = 0;
  virtual std::vector<std::shared_ptr<RemoteParticipant>> RemoteParticipants() const = 0;
  // The protocol's disconnect reason number (see DisconnectReasonName).
  virtual int DisconnectReason() const = 0;

  // Raised on the SDK's thread. Arguments may be null, as an SDK's may be.
  TrackHandler trackSubscribed;
  TrackHandler trackUnsubscribed;
  PublicationHandler trackPublished;
  PublicationHandler trackUnpublished;
  Event<std::vector<std::shared_ptr<Participant>>> activeSpeakersChanged;
  Event<std::shared_ptr<RemoteParticipant>> participantDisconnected;
  Event<Room*> disconnected;
  Event<Room*> reconnecting;
  Event<Room*> reconnected;
};

// The protocol's disconnect reasons by name ("ClientInitiated", "ParticipantRemoved", ...);
// a number without a name is written in decimal.
std::string DisconnectReasonName(int reason);

namespace reason {
inline constexpr int UnknownReason = 0;
inline constexpr int ClientInitiated = 1;
inline constexpr int DuplicateIdentity = 2;
inline constexpr int ServerShutdown = 3;
inline constexpr int ParticipantRemoved = 4;
inline constexpr int RoomDeleted = 5;
inline constexpr int JoinFailure = 7;
inline constexpr int SignalClose = 9;
inline constexpr int RoomClosed = 10;
inline constexpr int ConnectionTimeout = 14;
inline constexpr int MediaFailure = 15;
inline constexpr int Last = 16;  // AgentError
}  // namespace reason

// ---- audio ----

struct AudioProcessingOptions {
  bool echoCancellation = true;
  bool noiseSuppression = true;
  bool autoGainControl = true;
  bool preferHardwareProcessing = false;
};

// A local source of microphone audio. Dispose releases the capture.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual void SetMute(bool muted) = 0;
  virtual bool Muted() const = 0;
  virtual void Dispose() = 0;
};
// Captured by the platform audio device module, with its processing.
class PlatformAudioSource : public AudioSource {};
// Captured by the engine from one microphone device, living on a scene object.
class EngineMicrophoneSource : public AudioSource {
 public:
  virtual void Start() = 0;
};

// The SDK's native audio device module: captures the microphone and plays remote
// voices itself, with echo cancellation, noise suppression and gain control.
class PlatformAudioDevice {
 public:
  virtual ~PlatformAudioDevice() = default;
  virtual AudioProcessingOptions DefaultOptions() const = 0;
  virtual std::shared_ptr<PlatformAudioSource> CreateSource(
      const AudioProcessingOptions& options) = 0;
  // Asking may throw; the routine handed back fails when the recording cannot start.
  virtual Routine StartRecording() = 0;
  virtual void StopRecording() = 0;
  virtual void Dispose() = 0;
};

// Plays a remote audio track through an engine audio player.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual void Dispose() = 0;
};

// The SDK's factory functions (each may throw with the SDK's message).
class RoomSdk {
 public:
  virtual ~RoomSdk() = default;
  virtual std::shared_ptr<Room> CreateRoom() = 0;
  virtual std::shared_ptr<PlatformAudioDevice> CreatePlatformAudioDevice() = 0;
  virtual std::shared_ptr<EngineMicrophoneSource> CreateMicrophoneSource(const std::string& device,
                                                                         GameObject& object) = 0;
  virtual std::shared_ptr<LocalAudioTrack> CreateAudioTrack(const std::string& name,
                                                            std::shared_ptr<AudioSource> source,
                                                            Room& room) = 0;
  virtual std::shared_ptr<AudioStream> CreateAudioStream(std::shared_ptr<RemoteAudioTrack> track,
                                                         AudioPlayer& player) = 0;
};

}  // namespace zarnovel::platform::room
