// The bridge's quality presets, the remote camera publications it keeps, and the
// clearing of remote media. Camera capture, remote video streams and traffic
// sampling need the SDK's video and statistics facilities, which this build's room
// seam does not offer yet: those operations answer as "not available" (false, none).
#include <exception>

#include "masa/live_kit_bridge.hpp"
#include "masa/live_kit_support.hpp"
#include "platform/errors.hpp"

namespace zarnovel::masa {

using namespace platform::room;
using livekit::Warn;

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
  _camWidth = 640;
  _camHeight = 480;
  _videoBitrate = 512000;
  for (const auto& row : kRows) {
    if (row.name != videoKalite) continue;
    _camWidth = row.w;
    _camHeight = row.h;
    _videoBitrate = row.bitrate;
  }
  _audioBitrate = sesKalitesi == "konusma" ? 24000 : 64000;
}

Routine LiveKitBridge::PublishCamera(std::string device, std::function<void(bool ok)> done) {
  auto self = shared_from_this();
  if (_room && HasPermission(LiveKitPermission::Camera) && !device.empty())
    Warn("[LiveKit] kamera: camera capture is not available in this build");
  if (done) done(false);
  co_return;
}

void LiveKitBridge::StopCamera() {}

Routine LiveKitBridge::SwitchCamera(std::string device, std::function<void(bool ok)> done) {
  auto self = shared_from_this();
  bool ok = false;
  if (_room) {
    StopCamera();
    auto publishing = PublishCamera(std::move(device), [&ok](bool r) { ok = r; });
    co_await publishing;
    if (!ok) StopCamera();
  }
  if (done) done(ok);
}

void LiveKitBridge::OnRemoteVideoPublished(const std::shared_ptr<RemoteTrackPublication>& pub,
                                           const std::shared_ptr<RemoteParticipant>& p) {
  const auto id = p ? p->Identity().value_or("") : "";
  if (id.empty()) return;
  {
    std::lock_guard lock(_gate);
    _remoteVideoPubs[id] = pub;
  }
  _remoteVideoAvailable.Raise(id);
  try {
    pub->SetSubscribed(_host->IsWatchingVideo(id));
  } catch (const std::exception& e) {
    Warn("[LiveKit] video published: " + InnermostMessage(e));
  }
}

void LiveKitBridge::OnRemoteVideoSubscribed(const std::shared_ptr<RemoteTrack>&,
                                            const std::shared_ptr<RemoteTrackPublication>& pub,
                                            const std::shared_ptr<RemoteParticipant>&) {
  // Without video streams to play it, a camera subscription would only cost bandwidth.
  try {
    if (pub) pub->SetSubscribed(false);
  } catch (...) {
  }
}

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

void LiveKitBridge::StopRemoteVideo(const std::string& identity) {
  if (identity.empty()) return;
  _remoteVideoStopped.Raise(identity);
}

void LiveKitBridge::ClearRemoteMedia() {
  DisposeAllRemoteAudioSinks();
  std::vector<std::string> ids;
  {
    std::lock_guard lock(_gate);
    _remoteAudio.clear();
    for (const auto& [id, _] : _remoteVideoPubs) ids.push_back(id);
  }
  for (const auto& id : ids) StopRemoteVideo(id);
  if (const auto local = LocalIdentity(); local && !local->empty()) StopRemoteVideo(*local);
  std::lock_guard lock(_gate);
  _remoteVideoPubs.clear();
}

Routine LiveKitBridge::SampleTraffic(
    std::optional<TrafficPrevState>,
    std::function<void(std::optional<AggregateTrafficResult>)> done) {
  auto self = shared_from_this();
  if (done) done(std::nullopt);
  co_return;
}

}  // namespace zarnovel::masa
