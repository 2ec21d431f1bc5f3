// The bridge's camera and the other players' cameras: quality presets, publishing,
// switching and stopping the local camera, remote camera publications subscribed
// only while the game shows them, the streams that turn them into textures, and
// the clearing of remote media at the end of a table call.
#include <exception>

#include "masa/live_kit_bridge.hpp"
#include "masa/live_kit_support.hpp"
#include "masa/masa_live_kit_traffic.hpp"
#include "platform/errors.hpp"

namespace zarnovel::masa {

using namespace platform::room;
using livekit::Warn;

namespace {

// Fixed settings of the published camera.
constexpr int kCameraFps = 24;
constexpr const char* kCameraTrackName = "kamera";

}  // namespace

// Only the fields change here. PublishCamera reads them when it opens the camera and fills the
// publish options, so a camera already running keeps its old size and bitrate until it is
// published again.
void LiveKitBridge::SetCam(int w, int h, std::uint64_t bitrate) {
  _camWidth = w;
  _camHeight = h;
  _videoBitrate = bitrate;
}

// Maps the two setting names to numbers by exact match. For example, "540p" gives 960x540 at
// 800000, while an unlisted video name leaves 640x480 at 512000. For audio, "konusma" gives 24000
// and any other text 64000.
void LiveKitBridge::SetQuality(std::string_view sesKalitesi, std::string_view videoKalite) {
  struct Row {
    std::string_view name;
    int w, h;
    std::uint64_t bitrate;
  };
  static constexpr Row kRows[] = {{"180p", 320, 180, 160000},
                                  {"360p", 640, 360, 450000},
                                  {"540p", 960, 540, 800000},
                                  {"720p", 1280, 720, 1200000}};
  // The fallback is set first, so an unknown name cannot leave the values of an earlier preset in
  // place.
  SetCam(640, 480, 512000);
  for (const auto& row : kRows)
    if (row.name == videoKalite) SetCam(row.w, row.h, row.bitrate);
  _audioBitrate = sesKalitesi == "konusma" ? 24000 : 64000;
}

// Opens the camera, publishes its track, and starts the frame routine only once the publication
// has succeeded and is still wanted. Each return path calls done with the outcome. After a failure
// past the opening step the fields keep what was made, so the caller has to run StopCamera, as
// SwitchCamera does.
Routine LiveKitBridge::PublishCamera(std::string device, std::function<void(bool ok)> done) {
  auto self = shared_from_this();
  const auto report = [&done](bool ok) {
    if (done) done(ok);
  };
  // A refused call returns before the generation is raised, so it does not make another
  // publication that is still waiting stale.
  if (!_room || !HasPermission(LiveKitPermission::Camera) || device.empty()) {
    report(false);
    co_return;
  }
  // This call's own camera: the fields may pass to a newer one while it waits.
  const int attempt = ++_cameraGen;
  // Kept for the comparison after the wait: _room may be empty or another room by then, and a
  // stale track must be unpublished from the room it went to.
  const auto room = _room;
  std::shared_ptr<platform::CameraTexture> webCam;
  std::shared_ptr<TextureVideoSource> source;
  std::shared_ptr<LocalVideoTrack> track;
  try {
    // Field and local are set together at each step. If a later step throws, StopCamera still
    // finds the half-made camera in the fields.
    _webCam = webCam = livekit::Media().OpenCamera(device, _camWidth, _camHeight, kCameraFps);
    webCam->Play();
    _videoSource = source = livekit::Sdk().CreateTextureVideoSource(webCam, TextureFormat::RGBA32);
    _videoTrack = track = livekit::Sdk().CreateVideoTrack(kCameraTrackName, source, *room);
  } catch (const std::exception& e) {
    Warn("[LiveKit] kamera: " + InnermostMessage(e));
    report(false);
    co_return;
  }

  PublishOptions options;
  options.source = TrackSource::Camera;
  options.videoCodec = VideoCodec::VP8;
  options.videoEncoding = VideoEncoding{_videoBitrate, static_cast<double>(kCameraFps)};
  auto publish = PublishLocalTrack(track, options);
  auto published = WaitUntil([publish] { return publish->IsDone(); });
  co_await published;  // named: see Connect
  // Checked before the error state, because a stale camera needs releasing whether or not its
  // publication succeeded.
  if (_cameraGen != attempt) {
    // A StopCamera or a newer camera came while this one was being published: it
    // must not start, and what the server took of it must not stay there.
    ReleaseStaleCamera(room, publish, webCam, source, track);
    report(false);
    co_return;
  }
  if (publish->IsError()) {
    Warn("[LiveKit] kamera yayınlanamadı");
    report(false);
    co_return;
  }
  if (_room != room) {
    // Left the room meanwhile: the publication went with it. The camera stays in
    // its fields, as after a failed publication, until StopCamera.
    report(false);
    co_return;
  }

  try {
    source->Start();
    // An earlier frame routine is stopped before its id is overwritten; without the id nothing
    // could stop it any more.
    if (_videoSourceCo) _host->Runner().Stop(_videoSourceCo);
    _videoSourceCo = _host->Runner().Start(source->Update());
  } catch (const std::exception& e) {
    Warn("[LiveKit] kamera source: " + InnermostMessage(e));
  }
  report(true);
}

void LiveKitBridge::ReleaseStaleCamera(const RoomPtr& room,
                                       const platform::room::OperationPtr& publish,
                                       const std::shared_ptr<platform::CameraTexture>& webCam,
                                       const std::shared_ptr<TextureVideoSource>& source,
                                       const std::shared_ptr<LocalVideoTrack>& track) {
  // Unpublishing makes sense only for a publication that completed without error. Each release has
  // its own try block, so a failure in one does not skip the next.
  try {
    if (auto local = room && publish->IsDone() && !publish->IsError() ? room->Local() : nullptr)
      local->UnpublishTrack(track, true);
  } catch (...) {
  }
  // What is no longer in the fields is this call's alone to release.
  try {
    if (source && source != _videoSource) source->Stop();
  } catch (...) {
  }
  try {
    if (webCam && webCam != _webCam) {
      webCam->Stop();
      webCam->Destroy();
    }
  } catch (...) {
  }
}

// Can be called with no camera or a half-made one, as each step checks its field first. Raising
// the generation makes a PublishCamera that is still waiting see itself as stale and release its
// own objects.
void LiveKitBridge::StopCamera() {
  ++_cameraGen;
  if (_videoTrack) {
    try {
      if (auto local = _room ? _room->Local() : nullptr) local->UnpublishTrack(_videoTrack, true);
    } catch (...) {
    }
  }
  // The routine goes first, so that no further Update runs on a source that has been stopped. The
  // camera feeding the source is stopped last.
  if (_videoSourceCo) {
    _host->Runner().Stop(_videoSourceCo);
    _videoSourceCo = {};
  }
  if (_videoSource) {
    try {
      _videoSource->Stop();
    } catch (...) {
    }
  }
  _videoSource = nullptr;
  _videoTrack = nullptr;
  if (_webCam) {
    try {
      _webCam->Stop();
      _webCam->Destroy();
    } catch (...) {
    }
    _webCam = nullptr;
  }
}

// Replaces the running camera: stop, publish, then tidy up if publishing failed. Without a room
// nothing is stopped and done receives false.
Routine LiveKitBridge::SwitchCamera(std::string device, std::function<void(bool ok)> done) {
  auto self = shared_from_this();
  bool ok = false;
  if (_room) {
    StopCamera();
    // Example: StopCamera raises the generation to 5 and PublishCamera to 6, so on failure 6 <= 5
    // + 1 holds and the camera is released. Had another switch raised it to 7 or more, the fields
    // would be left to that one.
    const int stopped = _cameraGen;
    auto publishing = PublishCamera(std::move(device), [&ok](bool r) { ok = r; });
    co_await publishing;
    // The half-made camera is released only while it is still this call's: at most
    // its own PublishCamera came after its StopCamera. A newer switch owns the camera.
    if (!ok && _cameraGen <= stopped + 1) StopCamera();
  }
  if (done) done(ok);
}

// Remembers one publication per identity, a later one replacing the earlier, so SetVideoSubscribed
// can find it when watching starts after publishing.
void LiveKitBridge::OnRemoteVideoPublished(const std::shared_ptr<RemoteTrackPublication>& pub,
                                           const std::shared_ptr<RemoteParticipant>& p) {
  const auto id = p ? p->Identity().value_or("") : "";
  if (id.empty()) return;
  {
    std::lock_guard lock(_gate);
    _remoteVideoPubs[id] = pub;
  }
  // Raised without holding _gate, so a handler may call methods here that take the lock. The watch
  // state is asked afterwards and thus includes what a handler changed.
  _remoteVideoAvailable.Raise(id);
  try {
    pub->SetSubscribed(_host->IsWatchingVideo(id));
  } catch (const std::exception& e) {
    Warn("[LiveKit] video published: " + InnermostMessage(e));
  }
}

void LiveKitBridge::OnRemoteVideoSubscribed(const std::shared_ptr<RemoteTrack>& track,
                                            const std::shared_ptr<RemoteTrackPublication>& pub,
                                            const std::shared_ptr<RemoteParticipant>& p) {
  const auto id = p ? p->Identity().value_or("") : "";
  // Auto-subscribe takes every camera; only a watched one stays subscribed.
  if (!track || id.empty() || !_host->IsWatchingVideo(id)) {
    try {
      if (pub) pub->SetSubscribed(false);
    } catch (...) {
    }
    return;
  }
  if (auto video = std::dynamic_pointer_cast<RemoteVideoTrack>(track)) AttachRemoteVideo(id, video);
}

void LiveKitBridge::AttachRemoteVideo(const std::string& uuid,
                                      const std::shared_ptr<RemoteVideoTrack>& track) {
  // Keeps one stream per identity. Listeners also get the stopped event before the first texture
  // of the new stream.
  StopRemoteVideo(uuid);
  try {
    auto stream = livekit::Sdk().CreateVideoStream(track);
    // The bridge owns the stream and the stream owns this handler; a strong pointer would close
    // the circle and neither would be freed.
    std::weak_ptr<LiveKitBridge> weak = weak_from_this();
    stream->textureReceived.Add([weak, uuid](std::shared_ptr<ITexture> texture) {
      if (auto self = weak.lock()) self->_remoteVideoTexture.Raise(uuid, std::move(texture));
    });
    {
      std::lock_guard lock(_gate);
      _videoStreams[uuid] = stream;
    }
    stream->Start();
    const auto co = _host->Runner().Start(stream->Update());
    std::lock_guard lock(_gate);
    _videoStreamCos[uuid] = co;
  } catch (const std::exception& e) {
    Warn("[LiveKit] VideoStream: " + InnermostMessage(e));
  }
}

// Does nothing for an identity without a known publication; OnRemoteVideoPublished asks for the
// watch state itself once one arrives.
void LiveKitBridge::SetVideoSubscribed(const std::string& identity, bool subscribed) {
  if (identity.empty()) return;
  std::shared_ptr<RemoteTrackPublication> pub;
  {
    std::lock_guard lock(_gate);
    auto it = _remoteVideoPubs.find(identity);
    if (it == _remoteVideoPubs.end()) return;
    pub = it->second;
  }
  try {
    pub->SetSubscribed(subscribed);
  } catch (const std::exception& e) {
    Warn("[LiveKit] video subscribe: " + InnermostMessage(e));
  }
}

// Drops the publication and its subscription, but not a running stream, which is StopRemoteVideo's
// part.
void LiveKitBridge::ForgetVideo(const std::string& identity) {
  if (identity.empty()) return;
  std::shared_ptr<RemoteTrackPublication> pub;
  {
    std::lock_guard lock(_gate);
    auto it = _remoteVideoPubs.find(identity);
    if (it == _remoteVideoPubs.end()) return;
    pub = std::move(it->second);
    _remoteVideoPubs.erase(it);
  }
  try {
    if (pub) pub->SetSubscribed(false);
  } catch (...) {
  }
}

// Takes routine and stream out of the maps under the lock and stops them outside it, so a repeated
// call finds nothing to stop twice. The stopped event is raised for every non-empty identity, even
// when no stream was running.
void LiveKitBridge::StopRemoteVideo(const std::string& identity) {
  if (identity.empty()) return;
  RoutineId co;
  std::shared_ptr<VideoStream> stream;
  {
    std::lock_guard lock(_gate);
    if (auto it = _videoStreamCos.find(identity); it != _videoStreamCos.end()) {
      co = it->second;
      _videoStreamCos.erase(it);
    }
    if (auto it = _videoStreams.find(identity); it != _videoStreams.end()) {
      stream = std::move(it->second);
      _videoStreams.erase(it);
    }
  }
  if (co) _host->Runner().Stop(co);
  if (stream) {
    try {
      stream->Stop();
    } catch (...) {
    }
  }
  _remoteVideoStopped.Raise(identity);
}

void LiveKitBridge::ClearRemoteMedia() {
  DisposeAllRemoteAudioSinks();
  std::vector<std::string> ids;
  {
    std::lock_guard lock(_gate);
    _remoteAudio.clear();
    // The ids are copied because StopRemoteVideo takes _gate itself and raises events, neither of
    // which should happen while this loop holds the lock.
    for (const auto& [id, _] : _remoteVideoPubs) ids.push_back(id);
  }
  for (const auto& id : ids) StopRemoteVideo(id);
  if (const auto local = LocalIdentity(); local && !local->empty()) StopRemoteVideo(*local);
  std::lock_guard lock(_gate);
  _remoteVideoPubs.clear();
}

// Unlike ClearRemoteMedia, this raises no stopped events and leaves the known publications in
// place. Swapping the maps out empties them in one step, and the stopping then runs without the
// lock.
void LiveKitBridge::StopAllVideoQuietly() {
  StopCamera();
  std::map<std::string, std::shared_ptr<VideoStream>> streams;
  std::map<std::string, RoutineId> cos;
  {
    std::lock_guard lock(_gate);
    streams.swap(_videoStreams);
    cos.swap(_videoStreamCos);
  }
  for (const auto& [_, co] : cos) _host->Runner().Stop(co);
  for (const auto& [_, stream] : streams) {
    try {
      if (stream) stream->Stop();
    } catch (...) {
    }
  }
}

Routine LiveKitBridge::SampleTraffic(
    std::optional<TrafficPrevState> prev,
    std::function<void(std::optional<AggregateTrafficResult>)> done) {
  if (_room)
    return MasaLiveKitTrafficSample::AggregateTraffic(_room, std::move(prev), std::move(done));
  return NoRoomSample(std::move(done));
}

// Gives SampleTraffic a Routine to return in its branch without a room, so the caller gets its
// null result in the same way.
Routine LiveKitBridge::NoRoomSample(
    std::function<void(std::optional<AggregateTrafficResult>)> done) {
  if (done) done(std::nullopt);
  co_return;
}

}  // namespace zarnovel::masa
