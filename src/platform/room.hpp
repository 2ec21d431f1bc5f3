#pragma once
// The room SDK as the table bridge uses it: rooms on a voice/video server, their
// participants, tracks and publications, the platform audio device module, audio
// sources, the streams that play a remote voice through an engine audio player,
// texture video sources and the streams that render a remote camera into a texture,
// per-track statistics and each participant's connection quality.
//
// Threads: an SDK runs its own threads. Operations complete there, and a room raises
// its events there; whoever listens hands them to the main thread. Every accessor of
// these objects is safe from any thread. Objects are shared pointers because the SDK
// keeps its own references too (a room holds its participants, a publication its track).
// The update routines of video sources and streams run on the main thread, one step a frame.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zarnovel/event.hpp"
#include "zarnovel/routine.hpp"
#include "zarnovel/texture.hpp"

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

// WebRTC statistics of one track, as the SDK reports them. Every part and field may
// be missing; counters are signed because a broken report may carry anything.
namespace stats {
struct SentRtpStream {
  std::optional<std::int64_t> bytesSent;
  std::optional<std::int64_t> packetsSent;
};
struct OutboundRtp {
  std::optional<std::string> rid;  // the simulcast layer; none for a single stream
  std::optional<SentRtpStream> sent;
  std::optional<int> frameWidth, frameHeight;
};
struct RemoteInboundRtp {
  std::optional<double> roundTripTime;  // seconds
  std::optional<double> fractionLost;
};
struct ReceivedRtpStream {
  std::optional<std::int64_t> packetsReceived;
  std::optional<std::int64_t> packetsLost;
  std::optional<double> jitter;  // seconds
};
struct InboundRtp {
  std::optional<std::int64_t> bytesReceived;
  std::optional<ReceivedRtpStream> received;
  std::optional<std::int64_t> framesDecoded;
  std::optional<int> frameWidth, frameHeight;
};
struct Entry {
  std::string id;
  std::optional<std::int64_t> timestamp;  // milliseconds
  std::optional<OutboundRtp> outboundRtp;
  std::optional<RemoteInboundRtp> remoteInboundRtp;
  std::optional<InboundRtp> inboundRtp;
};
}  // namespace stats

// A statistics request; its entries are there once it is done without error.
class StatsOperation : public Operation {
 public:
  void Complete(std::vector<stats::Entry> entries);
  std::vector<stats::Entry> Entries() const;

 private:
  mutable std::mutex entriesMutex_;
  std::vector<stats::Entry> entries_;
};
using StatsOperationPtr = std::shared_ptr<StatsOperation>;

class Track {
 public:
  virtual ~Track() = default;
  virtual TrackKind Kind() const = 0;
  virtual std::string Sid() const = 0;
  virtual std::string Name() const = 0;
  // Asks for the track's statistics; may throw when the track is gone.
  virtual StatsOperationPtr GetStats() = 0;
};

class LocalTrack : public Track {
 public:
  virtual void SetMute(bool muted) = 0;
  virtual bool Muted() const = 0;
};
class LocalAudioTrack : public LocalTrack {};
class LocalVideoTrack : public LocalTrack {};

class RemoteTrack : public Track {
 public:
  // A disabled remote track is still subscribed but nothing of it is played.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};
class RemoteAudioTrack : public RemoteTrack {};
class RemoteVideoTrack : public RemoteTrack {};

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
  // Whether its publisher muted it, as the server last told this client.
  virtual bool Muted() const = 0;
  virtual void SetSubscribed(bool subscribed) = 0;
  virtual bool Subscribed() const = 0;
  // The track while subscribed, else null.
  virtual std::shared_ptr<RemoteTrack> Track() const = 0;
};

class LocalTrackPublication : public TrackPublication {
 public:
  virtual std::shared_ptr<LocalTrack> Track() const = 0;
};

// A local track as a room publishes it: the same for every backend.
class PublishedLocalTrack final : public LocalTrackPublication {
 public:
  PublishedLocalTrack(std::shared_ptr<LocalTrack> track, TrackSource source)
      : track_(std::move(track)), source_(source) {}
  std::string Sid() const override { return track_->Sid(); }
  std::string Name() const override { return track_->Name(); }
  TrackKind Kind() const override { return track_->Kind(); }
  TrackSource Source() const override { return source_; }
  std::shared_ptr<LocalTrack> Track() const override { return track_; }

 private:
  std::shared_ptr<LocalTrack> track_;
  TrackSource source_;
};

// The protocol's connection quality values; a server may send others.
namespace quality {
inline constexpr int Poor = 0;
inline constexpr int Good = 1;
inline constexpr int Excellent = 2;
inline constexpr int Lost = 3;
}  // namespace quality

class Participant {
 public:
  virtual ~Participant() = default;
  // Null when the server gave none.
  virtual std::optional<std::string> Identity() const = 0;
  virtual std::string Sid() const = 0;
  // The server's last word on this participant's connection (see `quality`).
  virtual int ConnectionQuality() const = 0;
};

class RemoteParticipant : public Participant {
 public:
  virtual std::vector<std::shared_ptr<RemoteTrackPublication>> TrackPublications() const = 0;
};

struct AudioEncoding {
  std::uint64_t maxBitrate = 0;
};

enum class VideoCodec { VP8, H264, VP9, AV1 };

struct VideoEncoding {
  std::uint64_t maxBitrate = 0;  // bits per second
  double maxFramerate = 0;
};

// One lower simulcast layer: the picture scaled down by `scaleDown`, at most `maxBitrate`.
struct VideoLayer {
  std::string rid;
  double scaleDown = 1;
  std::uint64_t maxBitrate = 0;
};

struct PublishOptions {
  TrackSource source = TrackSource::Unknown;
  std::optional<AudioEncoding> audioEncoding;
  std::optional<VideoEncoding> videoEncoding;
  VideoCodec videoCodec = VideoCodec::VP8;
  bool simulcast = true;
  // Layers sent below the full picture; empty with simulcast on: the SDK's own two.
  std::vector<VideoLayer> simulcastLayers;
};

class LocalParticipant : public Participant {
 public:
  virtual std::vector<std::shared_ptr<LocalTrackPublication>> TrackPublications() const = 0;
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

// ---- video ----

// Feeds a local video track from an engine texture. The update routine reads the
// texture once a frame while the source is started; it must run every frame.
class TextureVideoSource {
 public:
  virtual ~TextureVideoSource() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual Routine Update() = 0;
};

// Renders a remote video track into a texture. The update routine, run every frame
// on the main thread, puts the latest decoded picture into the texture; the texture
// is announced through `textureReceived` when the stream makes it (first picture,
// change of size), not on every picture.
class VideoStream {
 public:
  virtual ~VideoStream() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual Routine Update() = 0;
  Event<std::shared_ptr<ITexture>> textureReceived;
};

enum class TextureFormat { RGBA32 };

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
  virtual std::shared_ptr<TextureVideoSource> CreateTextureVideoSource(
      std::shared_ptr<ITexture> texture, TextureFormat format) = 0;
  virtual std::shared_ptr<LocalVideoTrack> CreateVideoTrack(
      const std::string& name, std::shared_ptr<TextureVideoSource> source, Room& room) = 0;
  virtual std::shared_ptr<VideoStream> CreateVideoStream(
      std::shared_ptr<RemoteVideoTrack> track) = 0;
};

}  // namespace zarnovel::platform::room
