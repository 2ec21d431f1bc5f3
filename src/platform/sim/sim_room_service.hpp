#pragma once
// A room server and its client SDK in one process, behind the room seam: rooms keyed
// by server address and room name, access tokens checked as a server checks them,
// participants that see each other's tracks, scripted remote players ("bots") with a
// synthetic voice and a camera, the platform audio module, microphones, cameras,
// permissions and focus.
//
// Pictures: a camera, and every remote camera a client plays, shows a moving test
// pattern of its own (seeded by the camera's name, and for a remote one by its
// publisher's identity too), drawn on a picture thread at the camera's rate.
//
// Traffic: every published track sends at its bitrate (a camera on each of its
// simulcast layers); a subscription receives at the full layer's bitrate while it
// flows. With adaptive stream (the bridge's choice) a video subscription flows only
// while a video stream plays it, as a server pauses a video nobody shows. Statistics
// report those counters, with the loss, round-trip time and jitter set per
// participant, and faults injected per participant.
//
// Everything the service does happens on a thread of its own, as with a real SDK:
// connects and publications complete there, and rooms raise their events there.
// Several clients (bridges) in one process that join the same room meet there.
// Tests drive it through the methods below and wait with WaitIdle.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media_devices.hpp"
#include "platform/room.hpp"

namespace zarnovel::platform::sim {

struct SimRoomServiceOptions {
  std::string apiKey;
  std::string apiSecret;
  std::vector<std::string> servers;  // addresses the service answers on
  double connectLatency = 0;         // seconds of wall time before a connect settles
  double publishLatency = 0;
};

// Bots that join every room when its first client arrives: one after another,
// each publishes its voice, then they take turns speaking; they leave with the last client.
struct SimBotCamera {
  std::string name = "Sim Camera";
  int width = 640;
  int height = 480;
  double fps = 30;
  std::uint64_t bitrate = 800000;  // bits per second of the full layer
};

struct SimTableScript {
  std::vector<std::string> bots;
  double joinGap = 0.4;                // seconds between two bots joining
  double turnSeconds = 1.5;            // how long one bot speaks
  std::optional<SimBotCamera> camera;  // each bot also publishes this camera
};

// One participant's network as its own statistics see it.
struct SimLink {
  double loss = 0;      // fraction of the packets it receives that are lost
  double rttMs = 20;    // round-trip time of what it sends
  double jitterMs = 2;  // jitter of what it receives
};

// Faults of the statistics a participant's client asks for.
struct SimStatsFault {
  bool fail = false;          // the request fails
  bool empty = false;         // it succeeds without entries
  bool noTimestamps = false;  // entries lack their time stamp
  bool noCounters = false;    // entries lack their byte and packet counters
  bool negative = false;      // counters, time stamps, round-trip times and jitter negative
};

// A track as the server holds it, for tests to read what a client published.
struct SimPublished {
  std::string sid;
  std::string name;
  room::TrackKind kind = room::TrackKind::Audio;
  room::TrackSource source = room::TrackSource::Unknown;
  room::VideoCodec codec = room::VideoCodec::VP8;
  std::uint64_t maxBitrate = 0;  // of the full layer
  double fps = 0;
  std::string camera;
  int width = 0, height = 0;
  std::vector<std::string> layers;  // simulcast RIDs, lowest first
};

enum class SimPermission {
  Granted,   // granted already
  AskGrant,  // not yet; the user grants when asked
  AskDeny,   // not yet; the user refuses when asked
};

class SimRoomService final : public room::RoomSdk, public MediaDevices {
 public:
  explicit SimRoomService(SimRoomServiceOptions options);
  ~SimRoomService() override;
  SimRoomService(const SimRoomService&) = delete;
  SimRoomService& operator=(const SimRoomService&) = delete;

  // ---- the server ----
  void AddServer(std::string url);
  void AddApiKey(std::string key, std::string secret);
  void SetConnectLatency(double seconds);
  // While held, connects stay in flight; releasing settles them (after their latency).
  void HoldConnects(bool hold);
  // While held, publications stay in flight; releasing settles them (after their latency).
  void HoldPublishes(bool hold);
  // The next connect (or publication) fails with this message.
  void FailNextConnect(std::string message);
  void FailNextPublish(std::string message);
  void SetTableScript(std::optional<SimTableScript> script);

  // What one participant publishes in a room, in publishing order.
  std::vector<SimPublished> Published(const std::string& url, const std::string& room,
                                      const std::string& identity) const;
  // The test pattern seed of a participant's camera, as its subscribers see it.
  static std::uint32_t PatternSeed(const std::string& identity, const std::string& camera);

  // Identities in a room, in joining order (clients and bots).
  std::vector<std::string> Participants(const std::string& url, const std::string& room) const;
  // Server-side removal of one participant with a disconnect reason.
  void RemoveParticipant(const std::string& url, const std::string& room,
                         const std::string& identity, int reason);
  // The signal connection of one client drops and comes back after `seconds`.
  void Reconnect(const std::string& url, const std::string& room, const std::string& identity,
                 double seconds = 0.2);

  // ---- bots ----
  void AddBot(const std::string& url, const std::string& room, const std::string& identity);
  void BotPublishVoice(const std::string& url, const std::string& room,
                       const std::string& identity);
  void BotUnpublishVoice(const std::string& url, const std::string& room,
                         const std::string& identity);
  void BotPublishCamera(const std::string& url, const std::string& room,
                        const std::string& identity, SimBotCamera camera = {});
  void BotUnpublishCamera(const std::string& url, const std::string& room,
                          const std::string& identity);
  void BotLeave(const std::string& url, const std::string& room, const std::string& identity);
  // The room's active speakers, as the server's audio levels would elect them.
  void SetSpeakers(const std::string& url, const std::string& room,
                   std::vector<std::string> identities);

  // ---- traffic ----
  // Held per identity, also for one not (yet) in a room.
  void SetLink(const std::string& identity, SimLink link);
  void SetDefaultLink(SimLink link);  // of everyone without a link of their own
  void SetConnectionQuality(const std::string& identity, int quality);  // default Excellent
  void SetStatsFault(const std::string& identity, SimStatsFault fault);
  // The counters of that participant's streams restart from zero, as after an ICE restart.
  void ResetStatsCounters(const std::string& identity);
  // Video bytes the server sent `subscriber` of `publisher`'s cameras in this room,
  // over every subscription so far; and whether one is subscribed now.
  std::uint64_t VideoBytesSent(const std::string& url, const std::string& room,
                               const std::string& subscriber, const std::string& publisher) const;
  bool VideoSubscribed(const std::string& url, const std::string& room,
                       const std::string& subscriber, const std::string& publisher) const;

  // ---- devices ----
  // Creating the platform audio module, or starting its recording, fails with the
  // message while set.
  void FailAudioSetup(std::optional<std::string> message);
  void FailStartRecording(std::optional<std::string> message);
  void FailMicrophoneStart(std::optional<std::string> message);
  void SetMicrophones(std::vector<std::string> devices);
  void SetCameras(std::vector<CameraDevice> devices);  // default: a front and a back camera
  // Playing a camera fails with the message while set.
  void FailCameraOpen(std::optional<std::string> message);
  void SetPermission(const std::string& permission, SimPermission state);
  void SetFocused(bool focused);
  // How often a permission was asked for.
  int PermissionRequests() const;

  // ---- for tests ----
  // Waits until nothing is due on the service's thread; false on time-out.
  bool WaitIdle(double timeoutSeconds = 10) const;
  std::thread::id ThreadId() const;
  // Objects made through the SDK and not yet disposed.
  struct Live {
    int rooms = 0;
    int audioDevices = 0;
    int sources = 0;
    int streams = 0;
    int recordings = 0;
    int cameras = 0;
    int videoSources = 0;
    int videoStreams = 0;
    int textures = 0;
  };
  Live LiveObjects() const;

  // ---- room::RoomSdk ----
  std::shared_ptr<room::Room> CreateRoom() override;
  std::shared_ptr<room::PlatformAudioDevice> CreatePlatformAudioDevice() override;
  std::shared_ptr<room::EngineMicrophoneSource> CreateMicrophoneSource(const std::string& device,
                                                                       GameObject& object) override;
  std::shared_ptr<room::LocalAudioTrack> CreateAudioTrack(const std::string& name,
                                                          std::shared_ptr<room::AudioSource> source,
                                                          room::Room& room) override;
  std::shared_ptr<room::AudioStream> CreateAudioStream(
      std::shared_ptr<room::RemoteAudioTrack> track, AudioPlayer& player) override;
  std::shared_ptr<room::TextureVideoSource> CreateTextureVideoSource(
      std::shared_ptr<ITexture> texture, room::TextureFormat format) override;
  std::shared_ptr<room::LocalVideoTrack> CreateVideoTrack(
      const std::string& name, std::shared_ptr<room::TextureVideoSource> source,
      room::Room& room) override;
  std::shared_ptr<room::VideoStream> CreateVideoStream(
      std::shared_ptr<room::RemoteVideoTrack> track) override;

  // ---- MediaDevices ----
  std::vector<std::string> MicrophoneDevices() const override;
  std::vector<CameraDevice> CameraDevices() const override;
  std::shared_ptr<CameraTexture> OpenCamera(const std::string& device, int width, int height,
                                            int fps) override;
  bool HasUserAuthorizedPermission(std::string_view permission) const override;
  void RequestUserPermission(std::string permission, std::function<void()> granted,
                             std::function<void()> denied) override;
  bool ApplicationFocused() const override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace zarnovel::platform::sim
