/*
 * Runs the player's side of a voice and video table over a LiveKit bridge. Key presses are polled
 * once a frame and start or stop routines on the host's runner: Join asks for permissions,
 * connects and publishes, and Report then samples traffic for as long as there is a room. Bridge
 * callbacks keep the sets of participants, speakers and video textures up to date, and Snapshot
 * copies that state out for the screen. The joining flag marks the time between the key press and
 * the end of Join, when a second join and a camera switch are refused. Without LiveKit in the
 * shell there is no bridge, and only Snapshot and the destructor are prepared for that.
 */
#include "sample_table.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>

#include "zarnovel/config.hpp"
#include "zarnovel/engine.hpp"

namespace sample {
namespace {

using zarnovel::engine::Log;

// Collects bytes in a bit buffer and emits a character for every 6 bits, without '=' padding, as a
// JWT requires. The single byte 0x4D (01001101) gives 010011 = 19, 'T', then the last two bits 01
// shifted to 010000 = 16, 'Q': "TQ". Empty input gives an empty string.
std::string Base64Url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Older bits fall off the top of the unsigned buffer, which is harmless: they have been
    // emitted, and only the lowest `bits` bits are still to come.
    buffer = (buffer << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(buffer >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  // 2 or 4 bits can be left over here; they are filled with zeros on the right to make a last
  // character.
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
  return out;
}
std::string Base64Url(const std::string& text) {
  return Base64Url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// A development game mints its own room token with the key pair of the developer's
// room service. A released game gets its token from its own server instead: the
// secret never ships in a game.
std::string DevelopmentToken(const std::string& key, const std::string& secret,
                             const std::string& identity, const std::string& room) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  // The identity and room are this game's own letters and digits: no escaping needed.
  const std::string payload = R"({"iss":")" + key + R"(","sub":")" + identity + R"(","nbf":)" +
                              std::to_string(now) + R"(,"exp":)" + std::to_string(now + 3600) +
                              R"(,"video":{"room":")" + room +
                              R"(","roomJoin":true,"canPublish":true,"canSubscribe":true}})";
  // The signature covers the encoded header and payload with the dot between them, exactly as
  // sent. Any change to this string after the HMAC makes the token invalid.
  const std::string input = Base64Url(header) + "." + Base64Url(payload);
  unsigned char mac[EVP_MAX_MD_SIZE];
  // HMAC writes the real length here, 32 bytes for SHA-256; only that much of the larger buffer is
  // encoded.
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &size);
  return input + "." + Base64Url(mac, size);
}

// An unset variable comes back as an empty string, since building a std::string from a null
// pointer is undefined. Callers therefore can't tell unset from empty.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The final return covers a value outside the listed enumerators; a new enumerator needs its own
// case or it is logged as "?".
const char* ConnectName(zarnovel::LiveKitConnectResult r) {
  switch (r) {
    case zarnovel::LiveKitConnectResult::Ok:
      return "Ok";
    case zarnovel::LiveKitConnectResult::Error:
      return "Error";
    case zarnovel::LiveKitConnectResult::Superseded:
      return "Superseded";
  }
  return "?";
}

// The cameras of the engine the desktop host runs the game in.
constexpr const char* kFrontCamera = "Sim Front Camera";
constexpr const char* kBackCamera = "Sim Back Camera";

// Bits per second to whole kilobits, rounded to nearest: 1234567 gives "1235".
std::string Kbps(double bps) {
  return std::to_string(static_cast<long long>(std::llround(bps / 1000.0)));
}

const char* MicName(zarnovel::LiveKitMicResult r) {
  switch (r) {
    case zarnovel::LiveKitMicResult::Ok:
      return "Ok";
    case zarnovel::LiveKitMicResult::NoDevice:
      return "NoDevice";
    case zarnovel::LiveKitMicResult::SourceFailed:
      return "SourceFailed";
    case zarnovel::LiveKitMicResult::PublishFailed:
      return "PublishFailed";
    case zarnovel::LiveKitMicResult::StartFailed:
      return "StartFailed";
  }
  return "?";
}

}  // namespace

// What the bridge asks the game while it works. The table shares ownership of it with the pointer
// it gives to the bridge, and changes `muted` in place, so the next IsMicrophoneEnabled call sees
// the new state.
class SampleTable::Host final : public zarnovel::ILiveKitBridgeHost {
 public:
  zarnovel::Runner& Runner() override { return runner; }
  bool IsMicrophoneEnabled() const override { return !muted; }
  // The table shows everyone's camera.
  bool IsWatchingVideo(const std::string&) const override { return true; }
  bool ShouldPlayRemoteAudio(const std::string&) const override { return true; }
  float RemoteAudioGain() const override { return 1.0f; }

  zarnovel::FrameRunner runner;
  bool muted = false;
};

SampleTable::SampleTable(zarnovel::IShellServices& services)
    : services_(services), host_(std::make_shared<Host>()) {
  std::random_device random;
  // Adds a number from 1000 to 9999, always four digits: a draw of 12345 leaves 3345 after the
  // modulo and gives "oyuncu-4345". It is drawn once, so leaving and joining again keeps the same
  // identity.
  identity_ = "oyuncu-" + std::to_string(1000 + random() % 9000);
  if (!services.Has("livekit") || !services.LiveKit()) {
    Log("[Masa] bu kabukta masa sesi yok");
    return;
  }
  // From here on bridge_ is set until the destructor. The key handlers use it without a null check
  // because Keys is started only after this point.
  bridge_ = services.LiveKit()->Create(host_);
  // The callbacks are in place before Keys can start a join, so no event of the first connection
  // is missed.
  Subscribe();
  Log("[Masa] t: masaya katıl · m: mikrofon · l: hoparlör/ahize · c: ön/arka kamera · x: masadan "
      "çık");
  host_->runner.Start(Keys());
}

SampleTable::~SampleTable() {
  // The bridge's routines run on the host's runner and keep the bridge: stop them first.
  host_->runner.StopAll();
  // Each step checks the bridge because it is null where the shell has no LiveKit. The camera
  // stops before the room is left, and the textures are dropped before the bridge itself.
  if (bridge_) bridge_->StopCamera();
  if (bridge_ && bridge_->HasRoom()) bridge_->Disconnect();
  if (bridge_) bridge_->ClearRemoteMedia();
  videos_.clear();
  bridge_.reset();
}

// The callbacks capture `this` and are added once for the bridge's whole life, not per join;
// calling this again would handle each event twice.
void SampleTable::Subscribe() {
  bridge_->AddRemoteAudioAvailable([this](const std::string& id) {
    // A player is counted as seated when their audio becomes available, and video alone gives no
    // seat. The event may repeat for the same id; the list is printed only when the set grew.
    if (participants_.insert(id).second) PrintParticipants();
  });
  bridge_->AddParticipantLeft([this](const std::string& id) {
    participants_.erase(id);
    Log("[Masa] " + id + " masadan ayrıldı");
    PrintParticipants();
  });
  bridge_->AddSpeakersChanged([this](const std::vector<std::string>& ids) {
    // Compares order as well as content, so the same speakers in another order count as a change
    // and are logged again.
    if (ids == speakers_) return;
    speakers_ = ids;
    std::string line;
    for (const auto& id : ids) line += (line.empty() ? "" : ", ") + id;
    Log("[Masa] konuşan: " + (line.empty() ? std::string("(kimse)") : line));
  });
  bridge_->AddRemoteVideoTexture(
      [this](const std::string& id, std::shared_ptr<zarnovel::ITexture> texture) {
        // A new texture for the same player replaces the old one.
        videos_[id] = std::move(texture);
      });
  bridge_->AddRemoteVideoStopped([this](const std::string& id) { videos_.erase(id); });
  bridge_->AddDisconnected(
      [this] { Log("[Masa] bağlantı koptu: " + bridge_->LastDisconnectReason().value_or("?")); });
  bridge_->AddReconnecting([] { Log("[Masa] yeniden bağlanıyor…"); });
  bridge_->AddReconnected([] { Log("[Masa] yeniden bağlandı"); });
}

void SampleTable::PrintParticipants() const {
  std::string line = identity_ + " (sen)";
  for (const auto& id : participants_) line += ", " + id;
  Log("[Masa] katılımcılar: " + line);
}

// Handles each key in turn once a frame. Join runs as a routine of its own, so the other keys, x
// above all, keep working while it waits.
zarnovel::Routine SampleTable::Keys() {
  for (;;) {
    if (zarnovel::engine::KeyTyped('t')) {
      // HasRoom alone would not do: Join waits for permission and audio before it connects, and a
      // second t in that time would start a second join.
      if (bridge_->HasRoom() || joining_) {
        Log("[Masa] zaten masadasın");
      } else {
        join_ = host_->runner.Start(Join());
      }
    }
    if (zarnovel::engine::KeyTyped('m')) ToggleMute();
    if (zarnovel::engine::KeyTyped('l')) ToggleOutput();
    if (zarnovel::engine::KeyTyped('c')) SwitchCamera();
    if (zarnovel::engine::KeyTyped('x')) Leave();
    co_await zarnovel::NextFrame();
  }
}

// Each bridge step reports through a callback into a local variable, which lives in the
// coroutine's frame across the co_await. The variables start out as failures, so a step that ends
// without calling back counts as failed. Every way out has to clear joining_, or t would be
// refused from then on.
zarnovel::Routine SampleTable::Join() {
  joining_ = true;
  const auto& config = services_.Config();
  const std::string key = Env("ZARNOVEL_ROOM_API_KEY");
  const std::string secret = Env("ZARNOVEL_ROOM_API_SECRET");
  if (key.empty() || secret.empty()) {
    Log("[Masa] oda anahtarı yok: ZARNOVEL_ROOM_API_KEY / ZARNOVEL_ROOM_API_SECRET");
    joining_ = false;
    co_return;
  }
  Log("[Masa] masaya katılınıyor: " + config.LiveKitUrl() + " oda " + config.DefaultOdaUuid());
  bool granted = false;
  // The routine is kept in a named variable and awaited in its own statement, a pattern repeated
  // for each step below.
  auto asking = bridge_->RequestPermission(zarnovel::LiveKitPermission::Microphone,
                                           [&granted](bool g) { granted = g; });
  co_await asking;
  if (!granted) {
    Log("[Masa] mikrofon izni verilmedi");
    joining_ = false;
    co_return;
  }
  auto preparing = bridge_->PrepareAudio();
  co_await preparing;
  auto connectResult = zarnovel::LiveKitConnectResult::Error;
  auto connecting = bridge_->Connect(
      config.LiveKitUrl(), DevelopmentToken(key, secret, identity_, config.DefaultOdaUuid()),
      [&connectResult](zarnovel::LiveKitConnectResult r) { connectResult = r; });
  co_await connecting;
  if (connectResult != zarnovel::LiveKitConnectResult::Ok) {
    Log(std::string("[Masa] bağlanılamadı: ") + ConnectName(connectResult));
    // Only Error is followed by a Disconnect; a superseded connect just ends this join and leaves
    // the bridge as it is.
    if (connectResult == zarnovel::LiveKitConnectResult::Error) bridge_->Disconnect();
    joining_ = false;
    co_return;
  }
  // A failed microphone does not end the join: the player stays at the table and the result's
  // name, such as NoDevice, goes into the log line.
  auto micResult = zarnovel::LiveKitMicResult::PublishFailed;
  auto publishing =
      bridge_->PublishMicrophone([&micResult](zarnovel::LiveKitMicResult r) { micResult = r; });
  co_await publishing;
  // Set only when audio fell back to the engine, and then holds the reason; empty means platform
  // audio is in use.
  const auto reason = bridge_->AudioFallbackReason();
  Log("[Masa] masadasın: " + identity_ + " · mikrofon " + MicName(micResult) + " · ses yolu " +
      (reason ? "Engine Audio (" + *reason + ")" : std::string("PlatformAudio")));
  PrintParticipants();

  // Asks only when the permission is not there yet. Unlike the microphone's, a refusal here does
  // not end the join.
  bool cameraGranted = bridge_->HasPermission(zarnovel::LiveKitPermission::Camera);
  if (!cameraGranted) {
    auto askingCamera = bridge_->RequestPermission(zarnovel::LiveKitPermission::Camera,
                                                   [&cameraGranted](bool g) { cameraGranted = g; });
    co_await askingCamera;
  }
  // The room is checked again because it may have been lost while the permission question was
  // open.
  if (cameraGranted && bridge_->HasRoom()) {
    bool ok = false;
    auto camera = bridge_->PublishCamera(frontCamera_ ? kFrontCamera : kBackCamera,
                                         [&ok](bool r) { ok = r; });
    co_await camera;
    cameraOn_ = ok;
    Log(std::string("[Masa] kamera ") + (ok ? "açık: " : "açılamadı: ") +
        (frontCamera_ ? kFrontCamera : kBackCamera));
  } else {
    Log("[Masa] kamera izni verilmedi");
  }
  // Cleared only after the camera step, so until then c is refused and x stops this routine
  // instead of treating the join as done.
  joining_ = false;
  report_ = host_->runner.Start(Report());
}

// Ends by itself when the room is gone. Each pass takes a sample and then waits a second, so the
// period is one second plus the time the sampling takes.
zarnovel::Routine SampleTable::Report() {
  // Carries the counters from one sample to the next, from which the rates are worked out; it is
  // empty for the first. A pass without a result keeps the older state.
  std::optional<zarnovel::TrafficPrevState> prev;
  while (bridge_->HasRoom()) {
    std::optional<zarnovel::AggregateTrafficResult> result;
    auto sampling = bridge_->SampleTraffic(
        prev,
        [&result](std::optional<zarnovel::AggregateTrafficResult> r) { result = std::move(r); });
    co_await sampling;
    if (result) {
      // An unmeasured sample is not shown, and the previous line stays on the screen, but its
      // state is still passed on below so that the next one has something to compare with.
      if (result->Snapshot.Measured) {
        PrintVideo();
        traffic_ = TrafficLine(result->Snapshot);
        Log(traffic_);
      }
      prev = std::move(result->NextPrev);
    }
    co_await zarnovel::WaitRealtime(1.0);
  }
}

// Builds one line such as "sen 640x480 kare 120 · oyuncu-4345 görüntü yok". Entries in videos_ are
// dereferenced unchecked, so they must not hold null.
void SampleTable::PrintVideo() const {
  const auto size = [](const zarnovel::ITexture& t) {
    return std::to_string(t.Width()) + "x" + std::to_string(t.Height()) + " kare " +
           std::to_string(t.Version());
  };
  std::string line;
  if (auto local = bridge_->LocalCameraTexture()) line = "sen " + size(*local);
  for (const auto& id : participants_) {
    auto it = videos_.find(id);
    line += (line.empty() ? "" : " · ") + id + " " +
            (it == videos_.end() ? std::string("görüntü yok") : size(*it->second));
  }
  Log("[Masa] görüntü: " + (line.empty() ? std::string("(kimse)") : line));
}

// Values that were not measured show as "-". RTT is cut to whole milliseconds (47.9 gives 47),
// while jitter comes in seconds and is rounded (0.0126 gives 13 ms). Loss is shown against all
// packets expected: 5 lost and 95 received read "5/100".
std::string SampleTable::TrafficLine(const zarnovel::LiveKitTrafficSnapshot& s) const {
  const std::string rtt =
      s.RttMs ? std::to_string(static_cast<long long>(*s.RttMs)) + " ms" : std::string("-");
  const std::string jitter =
      s.JitterSec ? std::to_string(std::llround(*s.JitterSec * 1000.0)) + " ms" : std::string("-");
  std::string quality = "sen " + s.LocalQuality;
  for (const auto& q : s.RemoteQualities) quality += ", " + q.Identity + " " + q.Quality;
  return ("[Masa] trafik kbit/s: ↑ ses " + Kbps(s.Audio.UpBps) + " görüntü " + Kbps(s.Video.UpBps) +
          " · ↓ ses " + Kbps(s.Audio.DownBps) + " görüntü " + Kbps(s.Video.DownBps) + " · kayıp " +
          std::to_string(s.PacketsLost) + "/" + std::to_string(s.PacketsReceived + s.PacketsLost) +
          " paket · RTT " + rtt + " · jitter " + jitter + " · kalite: " + quality);
}

// Returns a copy that stays valid whatever the callbacks change later; the textures themselves are
// shared. Without a room it carries only the identity and the mute state.
SampleTable::View SampleTable::Snapshot() const {
  View v;
  v.identity = identity_;
  v.muted = host_->muted;
  if (!bridge_ || !bridge_->HasRoom()) return v;
  v.atTable = true;
  const auto speaking = [this](const std::string& id) {
    return std::find(speakers_.begin(), speakers_.end(), id) != speakers_.end();
  };
  v.speaking = speaking(identity_);
  v.camera = bridge_->LocalCameraTexture();
  // The set is sorted, so seats come in order of identity, not of arrival.
  for (const auto& id : participants_) {
    auto it = videos_.find(id);
    v.seats.push_back({id, it == videos_.end() ? nullptr : it->second, speaking(id)});
  }
  v.traffic = traffic_;
  return v;
}

void SampleTable::SwitchCamera() {
  if (!bridge_->HasRoom() || joining_) {
    Log("[Masa] kamera için önce masaya katıl");
    return;
  }
  // Flipped before the outcome is known, so it holds the camera asked for last. Leave does not
  // reset it, and the next Join publishes that same camera.
  frontCamera_ = !frontCamera_;
  host_->runner.Start(SwitchTo(frontCamera_ ? kFrontCamera : kBackCamera));
}

// Takes the name by value: the argument is a temporary made from a literal, and a reference to it
// would dangle once the routine is suspended.
zarnovel::Routine SampleTable::SwitchTo(std::string device) {
  bool ok = false;
  auto switching = bridge_->SwitchCamera(device, [&ok](bool r) { ok = r; });
  co_await switching;
  cameraOn_ = ok;
  Log(std::string("[Masa] kamera ") + (ok ? "açık: " : "açılamadı: ") + device);
}

void SampleTable::Leave() {
  if (joining_) {
    // Leaving halfway: the bridge's Disconnect copes with whatever step the join
    // reached, a connect still in flight included.
    host_->runner.Stop(join_);
    // The stopped routine never reaches its own reset, so the flag is cleared here.
    joining_ = false;
  } else if (!bridge_->HasRoom()) {
    Log("[Masa] masada değilsin");
    return;
  }
  // Reporting stops first, so no sample runs while the room is being taken down.
  host_->runner.Stop(report_);
  bridge_->StopCamera();
  cameraOn_ = false;
  bridge_->Disconnect();
  bridge_->ClearRemoteMedia();
  // Emptied so that the next table starts without the old one's players, pictures and traffic
  // line. The mute state is kept.
  videos_.clear();
  participants_.clear();
  speakers_.clear();
  traffic_.clear();
  Log("[Masa] masadan çıkıldı");
}

void SampleTable::ToggleMute() {
  // The host's flag changes before the bridge is told, so both agree if the bridge asks
  // IsMicrophoneEnabled during the call. No room is needed, so a player can mute before joining.
  host_->muted = !host_->muted;
  bridge_->SetMicrophoneMuted(host_->muted);
  Log(std::string("[Masa] mikrofon ") + (host_->muted ? "kapalı" : "açık"));
}

void SampleTable::ToggleOutput() {
  auto* audio = services_.AudioDevice();
  if (!audio) return;
  // Any output other than the loudspeaker switches to the loudspeaker, so one press always leads
  // to one of the two.
  const bool toEarpiece = audio->Output() == zarnovel::LiveKitAudioOutput::Speaker;
  audio->SetOutput(toEarpiece ? zarnovel::LiveKitAudioOutput::Earpiece
                              : zarnovel::LiveKitAudioOutput::Speaker);
  Log(std::string("[Masa] ses çıkışı: ") + (toEarpiece ? "ahize" : "hoparlör") +
      (audio->IsCommunicationMode() ? " (görüşme modu)" : ""));
}

}  // namespace sample
