// Two clients of the WebRTC backend at one table on the real media server: each
// publishes a voice and a camera (a moving test pattern of its own colour), and each
// receives the other's picture and voice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/frame_texture.hpp"
#include "platform/media_devices.hpp"
#include "platform/sim/room_token.hpp"
#include "platform/webrtc/janus_token.hpp"
#include "platform/webrtc/media_server.hpp"
#include "platform/webrtc/net_namespace.hpp"
#include "platform/webrtc/webrtc_room_sdk.hpp"
#include "webrtc/table_server.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::platform::webrtc {
namespace {

using namespace platform::room;
using testkit::TableServer;

// What one client's room reported, from the room's thread.
struct Seen {
  // Guards both containers below: the room's handlers write them while the test thread polls them.
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<RemoteTrack>> tracks;  // "<identity>:audio|video"
  std::vector<std::string> events;
  // Takes the lock itself, and std::mutex is not recursive, so code already holding the mutex must
  // not call this or Track.
  bool Has(const std::string& e) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  // Returns a shared pointer by value, so the track stays alive after the lock is released; null
  // until that track has been subscribed.
  std::shared_ptr<RemoteTrack> Track(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = tracks.find(key);
    return it == tracks.end() ? nullptr : it->second;
  }
};

// Gives "?" for a missing participant or identity, so the handlers can build their keys and event
// texts without checks of their own.
std::string Who(const std::shared_ptr<Participant>& p) {
  return p && p->Identity() ? *p->Identity() : "?";
}

// One player: a room, a camera texture drawn every frame, a voice.
struct Player {
  // The handlers capture this, so a Player has to stay at one address for as long as its room can
  // call them. They are added before any Connect, so no early event is missed.
  Player(WebRtcRoomSdk& sdk, std::string name, std::uint32_t colourSeed)
      : identity(std::move(name)), seed(colourSeed), room(sdk.CreateRoom()) {
    // Bora's camera is stored as "Bora:video" and her voice as "Bora:audio"; a later subscription
    // under the same key replaces the track, while events gains one entry per call.
    room->trackSubscribed.Add([this](auto track, auto, auto participant) {
      std::lock_guard lock(seen.mutex);
      seen.tracks[Who(participant) + (track->Kind() == TrackKind::Audio ? ":audio" : ":video")] =
          track;
      seen.events.push_back("subscribed:" + Who(participant));
    });
    room->trackUnpublished.Add([this](auto, auto participant) {
      std::lock_guard lock(seen.mutex);
      seen.events.push_back("unpublished:" + Who(participant));
    });
    room->participantDisconnected.Add([this](auto participant) {
      std::lock_guard lock(seen.mutex);
      seen.events.push_back("left:" + Who(participant));
    });
    room->disconnected.Add([this](Room* r) {
      std::lock_guard lock(seen.mutex);
      seen.events.push_back("disconnected:" + DisconnectReasonName(r->DisconnectReason()));
    });
    room->reconnecting.Add([this](Room*) {
      std::lock_guard lock(seen.mutex);
      seen.events.push_back("reconnecting");
    });
  }
  // Members are destroyed in reverse order, seen before room. Disposing here, in the destructor's
  // body, happens while seen still exists for a handler to write to.
  ~Player() { room->Dispose(); }

  std::string identity;
  // Picks the colour of this player's test pattern, which the other side looks for in the picture
  // it receives.
  std::uint32_t seed;
  std::shared_ptr<Room> room;
  std::shared_ptr<FrameTexture> camera = std::make_shared<FrameTexture>(320, 240);
  std::uint64_t frame = 0;
  std::shared_ptr<LocalTrack> voice, cameraTrack;
  Seen seen;
};

class WebRtcTable : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testkit::SharedTableServer();
    // A fatal failure in SetUp makes Google Test skip the test's body, so the tests can use
    // server_ without checking it.
    ASSERT_TRUE(server_);
  }

  // Signed with the shared server's secret and valid for ten minutes from the call, well beyond
  // the 90 seconds a single wait may take.
  std::string Token(const std::string& identity, const std::string& room = TableServer::kRoom) {
    return MintTableToken({.identity = identity, .room = room, .expires = sim::UnixNow() + 600},
                          server_->secret);
  }

  // Frames in real time (the media arrives on other threads), drawing every camera.
  // The bound is generous: a sanitizer build on a busy machine is slow, and a wait
  // that holds early costs nothing.
  bool Until(const std::function<bool()>& done, double seconds = 90) {
    // The steady clock keeps the limit right even when the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      for (auto* p : players_) {
        // Each camera gets its next picture before the frame runs. Only players in players_ are
        // drawn, so one missing from the list would send no moving picture.
        DrawTestPattern(p->camera->BackBuffer(), p->camera->Width(), p->camera->Height(), p->seed,
                        ++p->frame);
        p->camera->PublishBack();
        p->camera->Present();
      }
      tp_.RunFrames(1);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, as the condition may have come true on another thread during the final sleep.
    return done();
  }

  // Declared a friend because Traffic waits through the protected Done.
  friend std::string Traffic(WebRtcTable* table, Track& track);
  // False for a timeout as well as for an operation that ended in an error.
  bool Done(const OperationPtr& op) {
    return Until([&] { return op->IsDone(); }) && !op->IsError();
  }

  void PlayTogether(Player& ayse, Player& bora);
  // Adds the player to players_ before connecting, so its camera is already being drawn during the
  // wait. The list keeps a bare pointer: the test must clear it before the Player is destroyed.
  void Join(Player& p) {
    players_.push_back(&p);
    auto op = p.room->Connect(server_->url, Token(p.identity), {});
    ASSERT_TRUE(Done(op)) << op->Error();
  }

  // Needs a player that has joined, as Local() is null on a room whose connect was refused. The
  // voice is published and waited for first, then the camera.
  void Publish(Player& p) {
    auto voice = sdk_.CreateAudioTrack("mikrofon",
                                       sdk_.CreatePlatformAudioDevice()->CreateSource({}), *p.room);
    PublishOptions voiceOptions;
    voiceOptions.source = TrackSource::Microphone;
    voiceOptions.audioEncoding = AudioEncoding{24000};
    auto op = p.room->Local()->PublishTrack(voice, voiceOptions);
    ASSERT_TRUE(Done(op)) << op->Error();
    auto source = sdk_.CreateTextureVideoSource(p.camera, TextureFormat::RGBA32);
    source->Start();
    // Update is a routine that has to be carried on over the frames, so starting the source alone
    // is not enough; runner_ takes it over here.
    runner_.Start(source->Update());
    auto camera = sdk_.CreateVideoTrack("kamera", source, *p.room);
    PublishOptions cameraOptions;
    cameraOptions.source = TrackSource::Camera;
    cameraOptions.videoEncoding = VideoEncoding{450000, 24};
    op = p.room->Local()->PublishTrack(camera, cameraOptions);
    ASSERT_TRUE(Done(op)) << op->Error();
    // Kept on the player so that a later failure message can ask the camera track for its
    // statistics.
    p.voice = voice;
    p.cameraTrack = camera;
  }

  const TableServer* server_ = nullptr;
  testkit::TestPlatform tp_;
  FrameRunner runner_;
  WebRtcRoomSdk sdk_;
  // Not owned. The Players are locals of the tests and are gone before sdk_ and this list.
  std::vector<Player*> players_;
};

// Bytes a track's statistics count (sent or received), for failure messages.
std::string Traffic(WebRtcTable* table, Track& track);

// The share of a picture's pixels near `colour` (R, G, B): VP8 is lossy.
double ShareOfColour(const ITexture& texture, std::uint32_t colour) {
  const auto pixels = texture.Pixels();
  // Four bytes a pixel, of which the fourth is not compared: a 320x240 picture has 307200 bytes
  // and 76800 pixels.
  std::size_t near = 0, all = pixels.size() / 4;
  for (std::size_t i = 0; i < all; ++i) {
    const int dr = pixels[i * 4] - static_cast<int>((colour >> 16) & 0xff);
    const int dg = pixels[i * 4 + 1] - static_cast<int>((colour >> 8) & 0xff);
    const int db = pixels[i * 4 + 2] - static_cast<int>(colour & 0xff);
    // All three channels must be less than 40 away. For colour 0x204060, that is (32, 64, 96), a
    // pixel (60, 64, 96) counts with a difference of 28, while (72, 64, 96) does not, its
    // difference being exactly 40.
    if (std::abs(dr) < 40 && std::abs(dg) < 40 && std::abs(db) < 40) ++near;
  }
  // An empty picture gives 0 rather than a division by zero.
  return all ? static_cast<double>(near) / all : 0;
}

// Waits for the statistics by running frames, so it belongs on the test's thread. Entries without
// a byte count add 0: outbound entries of 1000 and 500 bytes alone give "1500 bytes sent, 0
// received".
std::string Traffic(WebRtcTable* table, Track& track) {
  auto op = track.GetStats();
  if (!table->Done(op)) return "no statistics";
  std::int64_t sent = 0, received = 0;
  for (const auto& e : op->Entries()) {
    if (e.outboundRtp && e.outboundRtp->sent) sent += e.outboundRtp->sent->bytesSent.value_or(0);
    if (e.inboundRtp) received += e.inboundRtp->bytesReceived.value_or(0);
  }
  return std::to_string(sent) + " bytes sent, " + std::to_string(received) + " received";
}

// The client joins the room its token names; a token of one room presented at
// another is refused by the server (media_server_test.cpp).
TEST_F(WebRtcTable, ConnectFailsWithTheServersReasonForABadToken) {
  const std::int64_t now = sim::UnixNow();
  struct Case {
    const char* what;
    std::string token;
    const char* reason;  // part of the server's refusal
  };
  // Each of the first two tokens has one flaw, the wrong secret or a time five seconds past, so
  // the refusal can have no other cause. The third cannot be taken apart as a token at all.
  const Case cases[] = {
      {"forged", MintTableToken({"Ayse", TableServer::kRoom, now + 600}, "not-the-secret"),
       "Unauthorized"},
      {"expired", MintTableToken({"Ayse", TableServer::kRoom, now - 5}, server_->secret),
       "Unauthorized"},
      {"not a table token", "garbage", "not a table token"},
  };
  for (const auto& c : cases) {
    auto room = sdk_.CreateRoom();
    auto op = room->Connect(server_->url, c.token, {});
    // Waits for the end only; Done would be false here even when the refusal comes as expected.
    ASSERT_TRUE(Until([&] { return op->IsDone(); })) << c.what;
    EXPECT_TRUE(op->IsError()) << c.what << " token let in";
    EXPECT_NE(op->Error().find(c.reason), std::string::npos) << c.what << ": " << op->Error();
    EXPECT_EQ(room->Local(), nullptr) << c.what;
    room->Dispose();
  }
  EXPECT_EQ(sdk_.LiveObjects().peers, 0);
}

TEST_F(WebRtcTable, TwoPlayersSeeAndHearEachOther) {
  {
    // Two different seeds, because the checks tell the players apart by the colour of their
    // patterns.
    Player ayse(sdk_, "Ayse", 11), bora(sdk_, "Bora", 22);
    PlayTogether(ayse, bora);
    // Must come before the closing brace, which destroys both Players and would leave dangling
    // pointers in the list.
    players_.clear();
  }
  // Leaving released every pipeline and room the table made.
  EXPECT_EQ(sdk_.LiveObjects().peers, 0);
  EXPECT_EQ(sdk_.LiveObjects().rooms, 0);
}

// Works in stages, each for both players: join, publish, wait for the tracks, open the streams,
// then check picture and sound.
void WebRtcTable::PlayTogether(Player& ayse, Player& bora) {
  Join(ayse);
  Join(bora);
  Publish(ayse);
  Publish(bora);

  // Runs once in each direction: first Ayse waits for "Bora:video" and "Bora:audio", then Bora for
  // Ayse's.
  for (auto [me, other] : {std::pair{&ayse, &bora}, std::pair{&bora, &ayse}}) {
    ASSERT_TRUE(Until([&] {
      return me->seen.Track(other->identity + ":video") &&
             me->seen.Track(other->identity + ":audio");
    })) << me->identity
        << " did not get " << other->identity << "'s tracks";
  }
  // Each plays the other's camera and voice.
  struct Watch {
    std::shared_ptr<VideoStream> stream;
    std::shared_ptr<ITexture> texture;
    std::shared_ptr<AudioStream> voice;
  };
  // The texture handler below keeps a reference to its entry. A std::map leaves entries in place
  // when others are added; a growing vector would move them.
  std::map<std::string, Watch> watch;
  auto& objects = tp_.engine().world;
  for (auto [me, other] : {std::pair{&ayse, &bora}, std::pair{&bora, &ayse}}) {
    auto& w = watch[me->identity];
    w.stream = sdk_.CreateVideoStream(
        std::dynamic_pointer_cast<RemoteVideoTrack>(me->seen.Track(other->identity + ":video")));
    // Added before Start, so the first texture cannot arrive unheard.
    w.stream->textureReceived.Add([&w](std::shared_ptr<ITexture> t) { w.texture = t; });
    w.stream->Start();
    runner_.Start(w.stream->Update());
    // Named after the listener, not the speaker: "voice-Ayse" plays Bora. The check below finds it
    // again by that name.
    auto& player = objects.CreateObject("voice-" + me->identity).AddComponent<AudioPlayer>();
    w.voice = sdk_.CreateAudioStream(
        std::dynamic_pointer_cast<RemoteAudioTrack>(me->seen.Track(other->identity + ":audio")),
        player);
  }
  for (auto [me, other] : {std::pair{&ayse, &bora}, std::pair{&bora, &ayse}}) {
    auto& w = watch[me->identity];
    // The texture is null until the first picture arrives, hence the test before measuring. The
    // message is built only on failure, so the extra frames Traffic runs cost a passing test
    // nothing.
    ASSERT_TRUE(Until([&] {
      return w.texture && ShareOfColour(*w.texture, TestPatternColour(other->seed)) > 0.5;
    })) << me->identity
        << " does not see " << other->identity << "'s test pattern: "
        << (w.texture
                ? std::to_string(w.texture->Width()) + "x" + std::to_string(w.texture->Height()) +
                      " with " +
                      std::to_string(ShareOfColour(*w.texture, TestPatternColour(other->seed))) +
                      " of its colour"
                : std::string("no picture"))
        << "; publisher " << Traffic(this, *other->cameraTrack) << "; subscriber "
        << Traffic(this, *me->seen.Track(other->identity + ":video"));
    // Rules out a player being shown its own camera in place of the other's.
    EXPECT_LT(ShareOfColour(*w.texture, TestPatternColour(me->seed)), 0.1);
    auto* player = objects.Find("voice-" + me->identity)->GetComponent<AudioPlayer>();
    EXPECT_TRUE(Until([&] { return player->LastPeak() > 0.05f; }))
        << me->identity << " hears only silence from " << other->identity;
  }
  for (auto& [who, w] : watch) w.voice->Dispose();
}

}  // namespace
}  // namespace zarnovel::platform::webrtc

namespace zarnovel::platform::webrtc {
namespace {

// A server of its own, so stopping it leaves the shared one to the other tests.
TEST_F(WebRtcTable, AServerThatStopsMidCallEndsTheCallWithItsReason) {
  // Declared before the server, so it is destroyed after it and the server's folder outlasts the
  // server.
  testkit::TempDir folder("zv-janus-stop");
  auto own = MediaServer::Start({.folder = folder.path(),
                                 .address = NetNamespace::kServerAddress,
                                 .iceInterfaces = NetNamespace::kServerInterface,
                                 .secret = server_->secret,
                                 .rooms = {TableServer::kRoom}});
  Player ayse(sdk_, "Ayse", 11);
  // Done by hand instead of through Join, which would connect to the shared server. Token still
  // fits, since this server was given the same secret and has the same room.
  players_.push_back(&ayse);
  auto op = ayse.room->Connect(own->Url(), Token("Ayse"), {});
  ASSERT_TRUE(Done(op)) << op->Error();
  own->Stop();
  EXPECT_TRUE(Until([&] { return ayse.seen.Has("disconnected:ServerShutdown"); }));
  // Checked without waiting: the attempt to reconnect must already have been reported by the time
  // the room gives up.
  EXPECT_TRUE(ayse.seen.Has("reconnecting"));
  players_.clear();
}

}  // namespace
}  // namespace zarnovel::platform::webrtc
