// The bridge's camera and the other players' cameras on the simulated room service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/console.hpp"
#include "platform/frame_texture.hpp"
#include "table_fixture.hpp"

namespace zarnovel::masa::test {
namespace {

using platform::sim::SimBotCamera;
using platform::sim::SimPermission;
using platform::sim::SimRoomService;
using ::testing::ElementsAre;

// Device names the simulated service can open. The tests use "Kamera 9" for a device that it
// cannot.
constexpr const char* kFront = "Sim Front Camera";
constexpr const char* kBack = "Sim Back Camera";
// Small pictures at a high rate: the tests see many of them in little wall time.
const SimBotCamera kTinyCamera{"Sim Camera", 32, 24, 120, 200000};

// What a game sees of the video events, and the textures it was handed.
struct VideoRecorder {
  // All four handlers write to one log, so a test can check the order of different kinds of event
  // and not just that they came. A new texture replaces the earlier one of the same identity. A
  // stop leaves the last texture in the map, so its picture count can still be read afterwards.
  explicit VideoRecorder(LiveKitBridge& b) {
    b.AddRemoteVideoAvailable([this](const std::string& id) { log.push_back("available:" + id); });
    b.AddRemoteVideoUnpublished(
        [this](const std::string& id) { log.push_back("unpublished:" + id); });
    b.AddRemoteVideoStopped([this](const std::string& id) { log.push_back("stopped:" + id); });
    b.AddRemoteVideoTexture([this](const std::string& id, std::shared_ptr<ITexture> t) {
      log.push_back("texture:" + id);
      textures[id] = std::move(t);
    });
  }
  bool Has(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // Uses the texture's version as a picture count. An identity without a texture counts as 0, so a
  // wait may poll this before the first texture event.
  std::uint64_t Frames(const std::string& id) const {
    auto it = textures.find(id);
    return it == textures.end() ? 0 : it->second->Version();
  }
  std::vector<std::string> log;
  std::map<std::string, std::shared_ptr<ITexture>> textures;
};

// The share of a picture's pixels that have a colour (0xRRGGBB).
double ShareOf(const ITexture& t, std::uint32_t colour) {
  const auto px = t.Pixels();
  std::size_t hits = 0;
  // Four bytes make a pixel and the fourth is ignored: 0x12, 0x34, 0x56 and any last byte compare
  // as 0x123456. The bound i + 3 keeps the read inside the buffer.
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    const std::uint32_t c =
        (std::uint32_t{px[i]} << 16) | (std::uint32_t{px[i + 1]} << 8) | px[i + 2];
    hits += c == colour;
  }
  // A 32x24 picture has 3072 bytes, so 768 pixels, and a share above 0.5 needs at least 385
  // matches. An empty picture gives 0/0, which is not a number and passes no greater-than check.
  return static_cast<double>(hits) / static_cast<double>(px.size() / 4);
}

class VideoTest : public TableTest {
 protected:
  // Two separate outcomes: the expectation fails if the routine never ends, while the return value
  // is what the bridge reported. `ok` starts false, so a routine that ends without calling back
  // counts as not published.
  bool Publish(LiveKitBridge& bridge, const std::string& device) {
    bool ok = false;
    EXPECT_TRUE(Run(bridge.PublishCamera(device, [&](bool r) { ok = r; })));
    return ok;
  }
  bool Switch(const std::string& device) {
    bool ok = false;
    EXPECT_TRUE(Run(bridge_->SwitchCamera(device, [&](bool r) { ok = r; })));
    return ok;
  }
  // Keeps only the video tracks, so a published microphone does not disturb the counts.
  std::vector<platform::sim::SimPublished> Cameras(const std::string& identity) {
    std::vector<platform::sim::SimPublished> out;
    for (auto& p : service_.Published(kUrl, kRoom, identity))
      if (p.kind == platform::room::TrackKind::Video) out.push_back(p);
    return out;
  }
  // Call this after the test has let go of its own textures, since a texture still held counts as
  // alive. Only the fixture host's runner is checked; a second host has to be cleaned up by its
  // own test.
  void ExpectNoVideoLeft() {
    Settle();
    // The picture thread may hold a dropped picture for the moment it draws.
    DriveWall([&] { return service_.LiveObjects().textures == 0; }, 10);
    // One snapshot for all the counts. The result of the wait above is not checked because a
    // texture that stayed alive fails here.
    const auto live = service_.LiveObjects();
    EXPECT_EQ(live.cameras, 0);
    EXPECT_EQ(live.videoSources, 0);
    EXPECT_EQ(live.videoStreams, 0);
    EXPECT_EQ(live.textures, 0);
    EXPECT_EQ(host_->runner.Count(), 0u);
  }
};

// One row: the two arguments of SetQuality, then the picture size and bitrates expected from them.
struct Preset {
  const char* ses;
  const char* video;
  int w, h;
  std::uint64_t videoBitrate, micBitrate;
};

TEST_F(VideoTest, QualityPresetsDecideTheCameraAndTheBitrates) {
  // The last two rows show that names must match exactly. "720p" gives 1280x720, but "720P" and
  // "1080p" both end at 640x480 with 512000. "konusma" lowers the microphone to 24000, while
  // "Konusma" leaves it at 64000.
  const std::vector<Preset> presets = {
      {"", "180p", 320, 180, 160000, 64000},         {"", "360p", 640, 360, 450000, 64000},
      {"", "540p", 960, 540, 800000, 64000},         {"x", "720p", 1280, 720, 1200000, 64000},
      {"konusma", "1080p", 640, 480, 512000, 24000}, {"Konusma", "720P", 640, 480, 512000, 64000},
  };
  for (const auto& p : presets) {
    SCOPED_TRACE(std::string(p.ses) + "/" + p.video);
    // A fresh bridge for each row, so no quality setting or track carries over. The quality is set
    // before anything is published.
    auto bridge = LiveKitBridge::Create(host_);
    bridge->SetQuality(p.ses, p.video);
    ASSERT_TRUE(Run(bridge->PrepareAudio()));
    ASSERT_EQ(ConnectAs(*bridge, Token("ayse")), LiveKitConnectResult::Ok);
    ASSERT_TRUE(Run(bridge->PublishMicrophone(nullptr)));
    ASSERT_TRUE(Publish(*bridge, kFront));
    ASSERT_NE(bridge->LocalCameraTexture(), nullptr);
    EXPECT_EQ(bridge->LocalCameraTexture()->Width(), p.w);
    EXPECT_EQ(bridge->LocalCameraTexture()->Height(), p.h);
    // The indexes below rely on publishing order: the microphone went first, so it is entry 0 and
    // the camera entry 1.
    const auto published = service_.Published(kUrl, kRoom, "ayse");
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].maxBitrate, p.micBitrate);
    const auto& cam = published[1];
    EXPECT_EQ(cam.name, "kamera");
    EXPECT_EQ(cam.source, platform::room::TrackSource::Camera);
    EXPECT_EQ(cam.codec, platform::room::VideoCodec::VP8);
    EXPECT_EQ(cam.maxBitrate, p.videoBitrate);
    EXPECT_EQ(cam.fps, 24);
    EXPECT_EQ(cam.camera, kFront);
    EXPECT_EQ(cam.width, p.w);
    EXPECT_THAT(cam.layers, ElementsAre("q", "h", "f"));
    // Checked before Disconnect, so it is the stop itself that must drop the preview.
    bridge->StopCamera();
    EXPECT_EQ(bridge->LocalCameraTexture(), nullptr);
    bridge->Disconnect();
  }
  ExpectNoVideoLeft();
}

TEST_F(VideoTest, ACameraThatCannotBePublishedReportsFalse) {
  struct Case {
    const char* name;
    // Runs once the bridge is connected, just before the publish attempt. It sets up the one
    // condition that makes the attempt fail.
    std::function<void()> arrange;
    std::string device;
    const char* warning;  // nullptr: no console line at all
  };
  // The first three cases must fail silently; the others must also leave a warning. The lambdas
  // capture the fixture and not a bridge, so "no room" disconnects the bridge its own round has
  // just created.
  const std::vector<Case> cases = {
      {"no room", [this] { bridge_->Disconnect(); }, kFront, nullptr},
      {"no permission",
       [this] { service_.SetPermission("android.permission.CAMERA", SimPermission::AskDeny); },
       kFront, nullptr},
      {"empty device", [] {}, "", nullptr},
      {"unknown device", [] {}, "Kamera 9", "[LiveKit] kamera: no camera device 'Kamera 9'"},
      {"camera busy", [this] { service_.FailCameraOpen("camera in use by another app"); }, kFront,
       "[LiveKit] kamera: camera in use by another app"},
      {"publish refused", [this] { service_.FailNextPublish("no permission to publish"); }, kFront,
       "[LiveKit] kamera yayınlanamadı"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_ = LiveKitBridge::Create(host_);
    // The service outlives each round's bridge. Without these two resets the denied permission and
    // the busy camera would leak into the cases after them, which would then fail for the wrong
    // reason.
    service_.SetPermission("android.permission.CAMERA", SimPermission::Granted);
    service_.FailCameraOpen(std::nullopt);
    ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
    c.arrange();
    // Cleared after the arrangement, so only lines written by the publish attempt are judged.
    tp_.console().ClearCaptured();
    EXPECT_FALSE(Publish(*bridge_, c.device));
    if (c.warning) {
      EXPECT_TRUE(tp_.console().Contains(platform::LogType::Warning, c.warning));
    } else {
      EXPECT_FALSE(tp_.console().Contains("[LiveKit]"));
    }
    EXPECT_TRUE(Cameras("ayse").empty());
    // Stopping after a failed publish has to be harmless and must leave no preview behind.
    bridge_->StopCamera();
    EXPECT_EQ(bridge_->LocalCameraTexture(), nullptr);
    bridge_->Disconnect();
  }
  ExpectNoVideoLeft();
}

TEST_F(VideoTest, SwitchCameraReplacesTheCameraAndReleasesAFailedOne) {
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  ASSERT_TRUE(Publish(*bridge_, kFront));
  ASSERT_TRUE(Switch(kBack));
  // The cast gives access to the device name and playing state, which the test reads from the
  // camera type. The raw pointer stays usable because the bridge keeps the texture until the next
  // switch, so don't use it after that.
  auto* cam = dynamic_cast<platform::CameraTexture*>(bridge_->LocalCameraTexture().get());
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->DeviceName(), kBack);
  EXPECT_TRUE(cam->IsPlaying());
  ASSERT_EQ(Cameras("ayse").size(), 1u);
  EXPECT_EQ(Cameras("ayse")[0].camera, kBack);
  // Exactly one open camera means the front one was closed and not just unpublished.
  EXPECT_EQ(service_.LiveObjects().cameras, 1);

  // The local preview moves: its pictures come from the camera's own thread.
  const auto first = bridge_->LocalCameraTexture()->Version();
  ASSERT_TRUE(DriveWall([&] { return bridge_->LocalCameraTexture()->Version() > first + 2; }));

  // A failed switch does not fall back to the back camera: the preview is gone and nothing stays
  // published.
  EXPECT_FALSE(Switch("Kamera 9"));
  EXPECT_EQ(bridge_->LocalCameraTexture(), nullptr);
  EXPECT_TRUE(Cameras("ayse").empty());
  bridge_->Disconnect();
  EXPECT_FALSE(Switch(kFront));  // without a room
  ExpectNoVideoLeft();
}

TEST_F(VideoTest, RemoteCamerasArePulledOnlyWhileWatched) {
  // Registered before connecting, so no event of the room can be missed.
  VideoRecorder video(*bridge_);
  // The host answers IsWatchingVideo from this set. Both bots are announced as available, but only
  // bot1 may be pulled.
  host_->watching = {"bot1"};
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  for (const char* bot : {"bot1", "bot2"}) {
    service_.AddBot(kUrl, kRoom, bot);
    service_.BotPublishCamera(kUrl, kRoom, bot, kTinyCamera);
  }
  ASSERT_TRUE(DriveWall([&] { return video.Frames("bot1") > 3; }));
  EXPECT_TRUE(video.Has("available:bot2"));
  EXPECT_FALSE(video.Has("texture:bot2"));
  EXPECT_EQ(video.textures["bot1"]->Width(), 32);
  EXPECT_EQ(video.textures["bot1"]->Height(), 24);
  EXPECT_TRUE(service_.VideoSubscribed(kUrl, kRoom, "ayse", "bot1"));
  EXPECT_FALSE(service_.VideoSubscribed(kUrl, kRoom, "ayse", "bot2"));
  EXPECT_GT(service_.VideoBytesSent(kUrl, kRoom, "ayse", "bot1"), 0u);
  EXPECT_EQ(service_.VideoBytesSent(kUrl, kRoom, "ayse", "bot2"), 0u);
  // Each stream shows its publisher's own pattern.
  EXPECT_GT(ShareOf(*video.textures["bot1"],
                    platform::TestPatternColour(SimRoomService::PatternSeed("bot1", "Sim Camera"))),
            0.5);

  // The game starts watching bot2 and stops watching bot1.
  host_->watching = {"bot2"};
  // The set is changed first, so the host's answer already agrees with the two calls.
  bridge_->SetVideoSubscribed("bot2", true);
  bridge_->SetVideoSubscribed("bot1", false);
  ASSERT_TRUE(DriveWall([&] { return video.Frames("bot2") > 3 && video.Has("stopped:bot1"); }));
  EXPECT_FALSE(service_.VideoSubscribed(kUrl, kRoom, "ayse", "bot1"));
  // Taken once the stop has been seen, so these are bot1's final numbers.
  const auto bot1Bytes = service_.VideoBytesSent(kUrl, kRoom, "ayse", "bot1");
  const auto bot1Frames = video.Frames("bot1");
  const auto bot2Frames = video.Frames("bot2");
  // bot2's next pictures serve as the clock. They prove that streaming went on long enough for an
  // unwanted bot1 picture or byte to show up in the checks below.
  ASSERT_TRUE(DriveWall([&] { return video.Frames("bot2") > bot2Frames + 3; }));
  EXPECT_EQ(service_.VideoBytesSent(kUrl, kRoom, "ayse", "bot1"), bot1Bytes);
  EXPECT_EQ(video.Frames("bot1"), bot1Frames);
  EXPECT_GT(ShareOf(*video.textures["bot2"],
                    platform::TestPatternColour(SimRoomService::PatternSeed("bot2", "Sim Camera"))),
            0.5);

  // Forgotten: a later subscription switch finds nothing to switch.
  bridge_->ForgetVideo("bot2");
  // bot2 is still in the watching set, so only the forgetting can explain why no subscription
  // follows.
  bridge_->SetVideoSubscribed("bot2", true);
  Settle();
  EXPECT_FALSE(service_.VideoSubscribed(kUrl, kRoom, "ayse", "bot2"));
  bridge_->Disconnect();
  bridge_->ClearRemoteMedia();
  // The recorder shares ownership of the textures. They have to go before the count of live
  // textures can reach 0.
  video.textures.clear();
  ExpectNoVideoLeft();
}

TEST_F(VideoTest, ANewCameraOfAPlayingParticipantStopsTheEarlierStreamFirst) {
  VideoRecorder video(*bridge_);
  host_->watching = {"bot1"};
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  service_.AddBot(kUrl, kRoom, "bot1");
  service_.BotPublishCamera(kUrl, kRoom, "bot1", kTinyCamera);
  ASSERT_TRUE(DriveWall([&] { return video.Has("texture:bot1"); }));
  auto second = kTinyCamera;
  second.name = "Sim Back Camera";
  second.width = 161;  // odd sizes are a camera's right
  second.height = 121;
  service_.BotPublishCamera(kUrl, kRoom, "bot1", second);
  // The first camera is 32 wide, so a width of 161 can only come from the second one's texture.
  ASSERT_TRUE(DriveWall([&] { return video.textures["bot1"]->Width() == 161; }));
  EXPECT_EQ(video.textures["bot1"]->Height(), 121);
  // A stop comes before every texture, even the first, when nothing was playing yet. That gives
  // three events per camera and six in all.
  EXPECT_THAT(video.log, ElementsAre("available:bot1", "stopped:bot1", "texture:bot1",
                                     "available:bot1", "stopped:bot1", "texture:bot1"));
  // Its camera unpublished: the game hears it, and the stream stops with the subscription.
  service_.BotUnpublishCamera(kUrl, kRoom, "bot1");
  ASSERT_TRUE(DriveWall([&] { return video.Has("unpublished:bot1"); }));
  EXPECT_EQ(service_.LiveObjects().videoStreams, 0);
}

TEST_F(VideoTest, StopAndClearRaiseStoppedForEveryIdentityTheyCover) {
  VideoRecorder video(*bridge_);
  host_->watching = {"bot1", "bot2"};
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  // An identity that was never seen still raises a stop, but an empty one raises nothing, so the
  // log holds a single line.
  bridge_->StopRemoteVideo("nobody");
  bridge_->StopRemoteVideo("");
  EXPECT_THAT(video.log, ElementsAre("stopped:nobody"));
  for (const char* bot : {"bot1", "bot2"}) {
    service_.AddBot(kUrl, kRoom, bot);
    service_.BotPublishCamera(kUrl, kRoom, bot, kTinyCamera);
  }
  ASSERT_TRUE(DriveWall([&] { return video.Has("texture:bot1") && video.Has("texture:bot2"); }));
  video.log.clear();
  bridge_->ClearRemoteMedia();
  // The local player is covered too, after the bots, though no camera of theirs was published. No
  // frame runs between the clear and these checks, so the events and the release of the streams
  // must happen inside the call.
  EXPECT_THAT(video.log, ElementsAre("stopped:bot1", "stopped:bot2", "stopped:ayse"));
  EXPECT_EQ(service_.LiveObjects().videoStreams, 0);
  bridge_->Disconnect();
}

TEST_F(VideoTest, ACallersCameraReachesAnotherPlayerAsItsOwnPicture) {
  // The second player needs a host of its own, because the watching set belongs to the host.
  // ConnectAs still runs the connecting routine on the fixture host's runner.
  auto otherHost = std::make_shared<TestHost>();
  otherHost->watching = {"ayse"};
  auto other = LiveKitBridge::Create(otherHost);
  VideoRecorder seen(*other);
  bridge_->SetQuality("", "180p");
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  ASSERT_EQ(ConnectAs(*other, Token("mehmet")), LiveKitConnectResult::Ok);
  ASSERT_TRUE(Publish(*bridge_, kFront));
  ASSERT_TRUE(DriveWall([&] { return seen.Frames("ayse") > 2; }));
  EXPECT_EQ(seen.textures["ayse"]->Width(), 320);
  EXPECT_EQ(seen.textures["ayse"]->Height(), 180);
  EXPECT_GT(ShareOf(*seen.textures["ayse"],
                    platform::TestPatternColour(SimRoomService::PatternSeed("ayse", kFront))),
            0.5);
  bridge_->StopCamera();
  ASSERT_TRUE(DriveWall([&] { return seen.Has("stopped:ayse"); }));
  other->Disconnect();
  other->ClearRemoteMedia();
  // The fixture's leftover check does not look at this runner, so whatever still runs on it is
  // ended here.
  otherHost->runner.StopAll();
}

TEST_F(VideoTest, DroppingTheBridgeStopsItsCameraAndStreams) {
  VideoRecorder video(*bridge_);
  host_->watching = {"bot1"};
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  ASSERT_TRUE(Publish(*bridge_, kFront));
  service_.AddBot(kUrl, kRoom, "bot1");
  service_.BotPublishCamera(kUrl, kRoom, "bot1", kTinyCamera);
  ASSERT_TRUE(DriveWall([&] { return video.Has("texture:bot1"); }));
  EXPECT_EQ(host_->runner.Count(), 2u);  // the camera's source and bot1's stream
  video.textures.clear();
  // No StopCamera or Disconnect comes first, so letting go of the bridge has to close the camera,
  // end the stream and leave the room.
  bridge_.reset();
  EXPECT_TRUE(service_.Participants(kUrl, kRoom).empty());  // the room went with its last client
  ExpectNoVideoLeft();
}

TEST(SimCamera, OpenTakesTheNearestSizeTheCameraHas) {
  platform::sim::SimRoomService service({});
  struct Case {
    int w, h, wantW, wantH;
  };
  // A size within range is kept, even an odd one or 1x1. If one side is zero or negative both fall
  // back, so -5x100 becomes 640x480 and the 100 is lost. Too large a request is cut to 1920x1080.
  for (const auto& c : std::vector<Case>{{641, 481, 641, 481},
                                         {0, 0, 640, 480},
                                         {-5, 100, 640, 480},
                                         {5000, 5000, 1920, 1080},
                                         {1, 1, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto cam = service.OpenCamera(kFront, c.w, c.h, 24);
    EXPECT_EQ(cam->Width(), c.wantW);
    EXPECT_EQ(cam->Height(), c.wantH);
    // Four bytes per pixel: 640x480 gives 1,228,800. The cast comes first so that the whole
    // product is computed as size_t.
    EXPECT_EQ(cam->Pixels().size(), static_cast<std::size_t>(c.wantW) * c.wantH * 4);
  }
  EXPECT_THROW(service.OpenCamera("", 640, 480, 24), std::runtime_error);
  // Each camera of the loop ended with its round, and the refused open must not leave a half-made
  // one.
  EXPECT_EQ(service.LiveObjects().cameras, 0);
  EXPECT_EQ(service.LiveObjects().textures, 0);
}

}  // namespace
}  // namespace zarnovel::masa::test
