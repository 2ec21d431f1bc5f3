#pragma once
// The room seam over a real selective-forwarding media server (janus, VideoRoom) and
// GStreamer's webrtcbin.
//
// The server address is the janus HTTP API ("http://host:port/janus") and the token
// a table token (janus_token.hpp): the server checks both halves; the identity it
// carries is the participant's display name. Each published track is a publisher
// feed of its own under the participant's identity, so a track comes and goes
// without renegotiating the others; a participant's presence is one more handle that
// publishes nothing. Remote tracks are subscribed one feed stream per peer.
//
// Media: the microphone is a synthetic voice (a steady 330 Hz tone) encoded
// Opus at the publication's bitrate; the camera is the texture of its video source,
// read once a frame on the main thread and encoded VP8 at the publication's bitrate
// and frame rate. Remote video is decoded into the stream's texture, remote voices
// into the audio player that plays them.
//
// Threads: each room has a worker thread of its own; its signalling, the server's
// events and webrtcbin's answers are handled there and the room's events are raised
// there, as the seam says. GStreamer's streaming threads only hand samples over.

#include <memory>

#include "platform/room.hpp"

namespace zarnovel::platform::webrtc {

class WebRtcRoomSdk final : public room::RoomSdk {
 public:
  WebRtcRoomSdk();
  ~WebRtcRoomSdk() override;
  WebRtcRoomSdk(const WebRtcRoomSdk&) = delete;
  WebRtcRoomSdk& operator=(const WebRtcRoomSdk&) = delete;

  // Objects made through the SDK and not yet released, for tests that prove none leak.
  struct Live {
    int rooms = 0;
    int peers = 0;  // webrtcbin pipelines
    int videoStreams = 0;
    int audioStreams = 0;
  };
  Live LiveObjects() const;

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

  struct Counters;

 private:
  std::shared_ptr<Counters> counters_;
};

}  // namespace zarnovel::platform::webrtc
