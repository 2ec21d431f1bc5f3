/*
 * Each test puts a bridge in a room of the simulated service, provokes something from the service
 * side or from the game side, and compares three views of the outcome: the events raised, the
 * result codes and console lines, and the objects the service still counts as live. Recorder
 * flattens the events into strings, so a test can wait for one line with Drive and then compare
 * the whole order. Counts are mostly read after Settle, because queued work needs frames to
 * finish. The voice-call mode is reached through static calls, so every bridge in a test acts on
 * the same one.
 */
#include "masa/live_kit_bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "masa/android_voip_audio.hpp"
#include "platform/console.hpp"
#include "platform/engine.hpp"
#include "platform/sim/sim_android.hpp"
#include "table_fixture.hpp"

namespace zarnovel::masa::test {
namespace {

using platform::sim::SimPermission;
using ::testing::ElementsAre;

// What a game sees of the bridge's events, in order.
struct Recorder {
  // The handlers capture this object's address, so a Recorder must not be copied or moved: the
  // events would go on filling the first log.
  explicit Recorder(LiveKitBridge& b) {
    b.AddRemoteAudioAvailable([this](const std::string& id) { log.push_back("available:" + id); });
    b.AddRemoteAudioSubscribed(
        [this](const std::string& id) { log.push_back("subscribed:" + id); });
    // The flag becomes part of the line, so an expected order can tell a removal that keeps from
    // one that drops.
    b.AddRemoteAudioRemoved([this](const std::string& id, bool drop) {
      log.push_back("removed:" + id + (drop ? ":drop" : ":keep"));
    });
    b.AddParticipantLeft([this](const std::string& id) { log.push_back("left:" + id); });
    // Each id is followed by a comma, so bot1 and ayse give "speakers:bot1,ayse," and an empty
    // list gives just "speakers:".
    b.AddSpeakersChanged([this](const std::vector<std::string>& ids) {
      std::string line = "speakers:";
      for (const auto& id : ids) line += id + ",";
      log.push_back(line);
    });
    b.AddDisconnected([this] { log.push_back("disconnected"); });
    b.AddReconnecting([this] { log.push_back("reconnecting"); });
    b.AddReconnected([this] { log.push_back("reconnected"); });
  }
  // Compares whole lines: "removed:bot1" does not match "removed:bot1:drop".
  bool Has(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  std::vector<std::string> log;
};

TEST_F(TableTest, ATableCallHearsABotThatJoinsSpeaksAndLeaves) {
  Recorder events(*bridge_);
  // Read before the join, because the end of the test compares the device with this state and not
  // with fixed defaults.
  const auto before = tp_.android().Audio();
  JoinTable();
  EXPECT_TRUE(
      tp_.console().Contains("[LiveKit] oda bağlanıyor (ses=PlatformAudio, mic henüz yok)"));
  EXPECT_TRUE(tp_.console().Contains(
      "[LiveKit] Android ses yolu: PlatformAudio (AEC/NS/AGC, software APM)"));
  EXPECT_EQ(bridge_->LocalIdentity(), "ayse");
  EXPECT_EQ(bridge_->AudioFallbackReason(), std::nullopt);
  EXPECT_TRUE(AndroidVoipAudio::IsActive());
  EXPECT_EQ(tp_.android().Audio().mode, AndroidVoipAudio::ModeInCommunication);
  EXPECT_EQ(service_.LiveObjects().recordings, 1);

  service_.AddBot(kUrl, kRoom, "bot1");
  service_.BotPublishVoice(kUrl, kRoom, "bot1");
  // Each step waits for its event before the next call to the service. Without the waits, the
  // order in the log would depend on timing.
  ASSERT_TRUE(Drive([&] { return events.Has("subscribed:bot1"); }));
  service_.SetSpeakers(kUrl, kRoom, {"bot1", "ayse"});
  ASSERT_TRUE(Drive([&] { return events.Has("speakers:bot1,ayse,"); }));
  service_.BotLeave(kUrl, kRoom, "bot1");
  ASSERT_TRUE(Drive([&] { return events.Has("left:bot1"); }));
  // One departure gives three removals: a keep and a drop before "left", and one more drop after
  // it. The service then takes bot1 out of the speakers set above, which leaves ayse alone. The
  // wait ends on "left:bot1", so the two lines after it must also have arrived by the time Drive
  // returns.
  EXPECT_THAT(events.log, ElementsAre("available:bot1", "subscribed:bot1", "speakers:bot1,ayse,",
                                      "removed:bot1:keep", "removed:bot1:drop", "left:bot1",
                                      "removed:bot1:drop", "speakers:ayse,"));

  bridge_->Disconnect();
  Settle();
  EXPECT_FALSE(bridge_->HasRoom());
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
  const auto after = tp_.android().Audio();
  // Leaving has to put back the mode, speakerphone and volume found before the call, whatever they
  // were.
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.speakerphoneOn, before.speakerphoneOn);
  EXPECT_EQ(after.volume.at(3), before.volume.at(3));
  const auto live = service_.LiveObjects();
  // A count above zero here means something of the call is still referenced after the room was
  // left.
  EXPECT_EQ(live.rooms, 0);
  EXPECT_EQ(live.audioDevices, 0);
  EXPECT_EQ(live.sources, 0);
  EXPECT_EQ(live.recordings, 0);
  EXPECT_TRUE(service_.Participants(kUrl, kRoom).empty());
  // The game's own Disconnect reports nothing: the room's events were unbound first.
  EXPECT_FALSE(events.Has("disconnected"));
}

// The address and token are owned strings because several tokens are minted while the table is
// built; the name and the error are literals and can stay pointers.
struct BadConnect {
  const char* name;
  std::string url;
  std::string token;
  const char* error;  // part of the SDK's reason on the console
};

// Every case ends in Error, yet the bridge still holds its room. The Disconnect at the end of each
// round is therefore needed: the next Connect would otherwise be refused for the held room and
// never reach its own fault.
TEST_F(TableTest, BadAddressesAndTokensEndInErrorWithTheRoomHeld) {
  auto claims = platform::sim::RoomJoinClaims(kKey, "ayse", kRoom, platform::sim::UnixNow());
  auto expired = claims;
  // Both ends of the validity window move back, so the token ends ten seconds ago and still starts
  // before it ends.
  expired.notBefore -= 7200;
  expired.expires = platform::sim::UnixNow() - 10;
  auto noRoom = claims;
  noRoom.room = "";
  auto noJoin = claims;
  noJoin.roomJoin = false;
  auto noIdentity = claims;
  noIdentity.identity = "";
  auto huge = claims;
  huge.identity = std::string(100000, 'x');
  // Apart from the "wrong secret" case, the altered claims are signed with the right secret. They
  // pass the signature check and fail at the claim under test.
  const std::vector<BadConnect> cases = {
      {"empty url", "", Token("ayse"), "invalid server URL"},
      {"garbage url", "::not a url::", Token("ayse"), "invalid server URL"},
      {"no server there", "wss://elsewhere.test", Token("ayse"), "no server at"},
      {"empty token", kUrl, "", "not a JWT"},
      {"garbage token", kUrl, "a.b.c", "bad"},
      {"wrong secret", kUrl, platform::sim::MintRoomToken(claims, "another-secret"),
       "signature mismatch"},
      {"unknown key", kUrl,
       platform::sim::MintRoomToken(
           [&] {
             // Works on a copy, so the other cases keep the right key. The secret stays correct,
             // which leaves the key name as the only thing wrong.
             auto c = claims;
             c.apiKey = "other";
             return c;
           }(),
           kSecret),
       "unknown API key"},
      {"expired", kUrl, platform::sim::MintRoomToken(expired, kSecret), "expired"},
      {"no room grant", kUrl, platform::sim::MintRoomToken(noRoom, kSecret), "grants no room"},
      {"join not granted", kUrl, platform::sim::MintRoomToken(noJoin, kSecret), "grants no room"},
      {"empty identity", kUrl, platform::sim::MintRoomToken(noIdentity, kSecret), "no identity"},
      {"huge identity", kUrl, platform::sim::MintRoomToken(huge, kSecret), "identity too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases expect the same text, such as "invalid server URL", so a warning left from an
    // earlier round could satisfy a later one.
    tp_.console().ClearCaptured();
    EXPECT_EQ(ConnectAs(*bridge_, c.token, c.url), LiveKitConnectResult::Error);
    EXPECT_TRUE(bridge_->HasRoom());
    // The lambda after the check runs only when the check fails, and adds all captured lines to
    // the message.
    EXPECT_TRUE(tp_.console().Contains(platform::LogType::Warning, c.error)) << [&] {
      std::string s;
      for (auto& l : tp_.console().Captured()) s += l.message + "\n";
      return s;
    }();
    bridge_->Disconnect();
    EXPECT_FALSE(bridge_->HasRoom());
  }
  Settle();
  EXPECT_EQ(service_.LiveObjects().rooms, 0);
  EXPECT_TRUE(service_.Participants(kUrl, kRoom).empty());
}

TEST_F(TableTest, ConnectWhileARoomIsHeldKeepsTheHeldRoom) {
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  // The second token is valid and names another room, so only the held room can be the cause of
  // the error. The checks below show that no trace of "masa-2" was left on the service.
  EXPECT_EQ(ConnectAs(*bridge_, Token("ayse", "masa-2")), LiveKitConnectResult::Error);
  EXPECT_TRUE(tp_.console().Contains("[LiveKit] Connect: oda zaten var"));
  EXPECT_EQ(bridge_->LocalIdentity(), "ayse");
  EXPECT_THAT(service_.Participants(kUrl, kRoom), ElementsAre("ayse"));
  EXPECT_TRUE(service_.Participants(kUrl, "masa-2").empty());
  EXPECT_EQ(service_.LiveObjects().rooms, 1);
}

// All three bridges use the same address, and only the room named in the token separates them. The
// third one sits alone in "masa-2", so its log must stay empty while the other two hear each
// other.
TEST_F(TableTest, TwoPlayersInOneRoomHearEachOtherAndATokenDecidesTheRoom) {
  auto otherHost = std::make_shared<TestHost>();
  auto other = LiveKitBridge::Create(otherHost);
  Recorder heard(*other);
  JoinTable("ayse");
  ASSERT_EQ(ConnectAs(*other, Token("mehmet")), LiveKitConnectResult::Ok);
  ASSERT_TRUE(Drive([&] { return heard.Has("subscribed:ayse"); }));

  auto third = LiveKitBridge::Create(std::make_shared<TestHost>());
  Recorder elsewhere(*third);
  ASSERT_EQ(ConnectAs(*third, Token("zeynep", "masa-2")), LiveKitConnectResult::Ok);
  Settle();
  EXPECT_TRUE(elsewhere.log.empty());
  EXPECT_THAT(service_.Participants(kUrl, kRoom), ElementsAre("ayse", "mehmet"));
  other->Disconnect();
  third->Disconnect();
}

struct Removal {
  const char* reason;
  std::function<void(TableTest&, platform::sim::SimRoomService&)> act;
};

TEST_F(TableTest, ServerSideRemovalRaisesDisconnectedWithItsReason) {
  // The value 42 has no word of its own in the bridge, so the reason is expected as the number
  // written out, "42".
  const std::vector<std::pair<int, const char*>> reasons = {
      {platform::room::reason::ParticipantRemoved, "ParticipantRemoved"},
      {platform::room::reason::RoomDeleted, "RoomDeleted"},
      {platform::room::reason::ServerShutdown, "ServerShutdown"},
      {42, "42"}};
  for (const auto& [reason, name] : reasons) {
    SCOPED_TRACE(name);
    // A new bridge each round, so a reason remembered from the round before cannot satisfy the
    // check.
    auto bridge = LiveKitBridge::Create(host_);
    Recorder events(*bridge);
    ASSERT_EQ(ConnectAs(*bridge, Token("ayse")), LiveKitConnectResult::Ok);
    service_.RemoveParticipant(kUrl, kRoom, "ayse", reason);
    ASSERT_TRUE(Drive([&] { return events.Has("disconnected"); }));
    EXPECT_EQ(bridge->LastDisconnectReason(), name);
    // Being removed by the server does not release the room: it stays held until the game calls
    // Disconnect.
    EXPECT_TRUE(bridge->HasRoom());
    bridge->Disconnect();
    EXPECT_EQ(bridge->LastDisconnectReason(), name);  // kept after the game's Disconnect
  }
}

TEST_F(TableTest, ASecondJoinUnderOneIdentityRemovesTheFirst) {
  Recorder first(*bridge_);
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  // The second bridge has its own host and the same identity. The one "ayse" left in the room is
  // the newcomer, while the first bridge is told DuplicateIdentity.
  auto again = LiveKitBridge::Create(std::make_shared<TestHost>());
  ASSERT_EQ(ConnectAs(*again, Token("ayse")), LiveKitConnectResult::Ok);
  ASSERT_TRUE(Drive([&] { return first.Has("disconnected"); }));
  EXPECT_EQ(bridge_->LastDisconnectReason(), "DuplicateIdentity");
  EXPECT_THAT(service_.Participants(kUrl, kRoom), ElementsAre("ayse"));
  again->Disconnect();
}

TEST_F(TableTest, ATokensGrantsDecideWhatTheServiceTakesAndSends) {
  // Both tokens differ from a normal one only in these two grants, so connecting succeeds in both
  // halves of the test.
  const auto tokenWith = [](bool canPublish, bool canSubscribe) {
    auto claims = platform::sim::RoomJoinClaims(kKey, "ayse", kRoom, platform::sim::UnixNow());
    claims.canPublish = canPublish;
    claims.canSubscribe = canSubscribe;
    return platform::sim::MintRoomToken(claims, kSecret);
  };
  // Without canPublish: connected, but nothing it publishes is taken.
  ASSERT_TRUE(Run(bridge_->PrepareAudio()));
  ASSERT_EQ(ConnectAs(*bridge_, tokenWith(false, true)), LiveKitConnectResult::Ok);
  // Starts as Ok, and the camera flag below as true, so a callback that never ran would fail the
  // checks.
  auto mic = LiveKitMicResult::Ok;
  ASSERT_TRUE(Run(bridge_->PublishMicrophone([&](LiveKitMicResult r) { mic = r; })));
  EXPECT_EQ(mic, LiveKitMicResult::PublishFailed);
  EXPECT_TRUE(
      tp_.console().Contains(platform::LogType::Warning, "[LiveKit] mikrofon yayınlanamadı"));
  bool camera = true;
  ASSERT_TRUE(Run(bridge_->PublishCamera("Sim Front Camera", [&](bool ok) { camera = ok; })));
  EXPECT_FALSE(camera);
  EXPECT_TRUE(service_.Published(kUrl, kRoom, "ayse").empty());
  bridge_->StopCamera();
  bridge_->Disconnect();

  // Without canSubscribe: it sees the others' tracks announced and receives none.
  bridge_ = LiveKitBridge::Create(host_);
  Recorder events(*bridge_);
  // Announcements and textures share one list. A texture that arrived against the grant would add
  // a "texture:" line and break the exact comparison below.
  std::vector<std::string> videos;
  bridge_->AddRemoteVideoAvailable([&](const std::string& id) { videos.push_back(id); });
  bridge_->AddRemoteVideoTexture(
      [&](const std::string& id, std::shared_ptr<ITexture>) { videos.push_back("texture:" + id); });
  host_->watching = {"bot1"};
  ASSERT_EQ(ConnectAs(*bridge_, tokenWith(true, false)), LiveKitConnectResult::Ok);
  service_.AddBot(kUrl, kRoom, "bot1");
  service_.BotPublishVoice(kUrl, kRoom, "bot1");
  service_.BotPublishCamera(kUrl, kRoom, "bot1", {"Sim Camera", 32, 24, 60, 200000});
  ASSERT_TRUE(Drive([&] { return events.Has("available:bot1") && !videos.empty(); }));
  bridge_->SetVideoSubscribed("bot1", true);
  // Nothing is expected to happen, so there is no event to wait for; thirty rounds give an
  // unwanted subscription time to show.
  for (int i = 0; i < 30; ++i) Settle();
  EXPECT_FALSE(events.Has("subscribed:bot1"));
  EXPECT_THAT(videos, ElementsAre("bot1"));
  EXPECT_FALSE(service_.VideoSubscribed(kUrl, kRoom, "ayse", "bot1"));
  EXPECT_EQ(service_.VideoBytesSent(kUrl, kRoom, "ayse", "bot1"), 0u);
  bridge_->Disconnect();
}

TEST_F(TableTest, ReconnectingAndReconnectedReachTheGame) {
  Recorder events(*bridge_);
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  service_.Reconnect(kUrl, kRoom, "ayse", 0.01);
  ASSERT_TRUE(Drive([&] { return events.Has("reconnected"); }));
  // The exact list also shows that an interruption the room recovers from raises no
  // "disconnected".
  EXPECT_THAT(events.log, ElementsAre("reconnecting", "reconnected"));
}

TEST_F(TableTest, ALeavingParticipantWithoutAudioStillRemovesItsAudio) {
  Recorder events(*bridge_);
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  service_.AddBot(kUrl, kRoom, "quiet");
  service_.BotLeave(kUrl, kRoom, "quiet");
  ASSERT_TRUE(Drive([&] { return events.Has("left:quiet"); }));
  // Without a track there is no "available" line and no removal before "left". The drop after it
  // comes regardless, as it did for bot1 in the first test.
  EXPECT_THAT(events.log, ElementsAre("left:quiet", "removed:quiet:drop"));
}

TEST_F(TableTest, AParticipantWithoutIdentityIsNeverStoredOrNamed) {
  Recorder events(*bridge_);
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  service_.AddBot(kUrl, kRoom, "");
  service_.BotPublishVoice(kUrl, kRoom, "");
  // The only speaker has an empty identity, which the bridge filters out, so the game gets an
  // empty list. The second "speakers:" line follows when that participant leaves.
  service_.SetSpeakers(kUrl, kRoom, {""});
  ASSERT_TRUE(Drive([&] { return events.Has("speakers:"); }));
  service_.BotLeave(kUrl, kRoom, "");
  Settle();
  // Only the (empty) speakers change reaches the game: no availability, no
  // subscription, no departure for a nameless participant.
  EXPECT_THAT(events.log, ElementsAre("speakers:", "speakers:"));
}

TEST_F(TableTest, DroppingTheBridgeDuringACallLeavesTheRoom) {
  JoinTable();
  // No Disconnect comes first: destroying the bridge has to leave the room, close the audio device
  // and end the voice-call mode.
  bridge_.reset();
  Settle();
  EXPECT_TRUE(service_.Participants(kUrl, kRoom).empty());
  EXPECT_EQ(service_.LiveObjects().rooms, 0);
  EXPECT_EQ(service_.LiveObjects().audioDevices, 0);
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
}

TEST_F(TableTest, EventsOfAnUnboundRoomAreDropped) {
  Recorder events(*bridge_);
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  service_.AddBot(kUrl, kRoom, "bot1");
  service_.BotPublishVoice(kUrl, kRoom, "bot1");
  // Waits for the service without running frames. Drive would run frames and hand the events to
  // the Recorder before the Disconnect.
  service_.WaitIdle();
  // Delivered to the main thread's queue, not yet drained, when the game leaves.
  bridge_->Disconnect();
  Settle();
  EXPECT_TRUE(events.log.empty());
}

TEST_F(TableTest, DisconnectDuringConnectDefersTheCloseAndTheAudioChain) {
  ASSERT_TRUE(Run(bridge_->PrepareAudio()));
  // Kept to show at the end that a deferred close leaves the epoch number unchanged.
  const int epoch = AndroidVoipAudio::Epoch();
  service_.HoldConnects(true);
  // Starts as Ok, so Superseded can only come from the callback.
  auto result = LiveKitConnectResult::Ok;
  const auto id = host_->runner.Start(
      bridge_->Connect(kUrl, Token("ayse"), [&](LiveKitConnectResult r) { result = r; }));
  Settle();
  ASSERT_TRUE(host_->runner.Running(id));

  bridge_->Disconnect();
  EXPECT_TRUE(
      tp_.console().Contains("[LiveKit] bağlanma sürerken çıkıldı — oda ve ses yolu ertelendi"));
  EXPECT_FALSE(bridge_->HasRoom());
  bridge_->Disconnect();  // a second one during the deferred close
  EXPECT_TRUE(tp_.console().Contains("[LiveKit] kapanış zaten ertelendi — ses yoluna dokunulmadı"));
  // The room and its audio device must outlive the connect in flight, although HasRoom already
  // answers false to the game.
  EXPECT_EQ(service_.LiveObjects().audioDevices, 1);
  EXPECT_TRUE(AndroidVoipAudio::IsActive());

  // A connect in flight for a few seconds; then the server lets it through.
  tp_.RunFrames(120);
  // 120 frames of 1/60 s make 2 s on the manual clock, well short of the 20 s limit, so the held
  // connect still keeps its room.
  EXPECT_EQ(service_.LiveObjects().rooms, 1);
  service_.HoldConnects(false);
  ASSERT_TRUE(Drive([&] { return !host_->runner.Running(id); }));
  EXPECT_EQ(result, LiveKitConnectResult::Superseded);
  ASSERT_TRUE(Drive([&] {
    return tp_.console().Contains("[LiveKit] bağlanırken çıkıldı — geç açılan oda kapatıldı");
  }));
  EXPECT_EQ(service_.LiveObjects().rooms, 0);
  EXPECT_TRUE(service_.Participants(kUrl, kRoom).empty());
  const double closedAt = tp_.now();

  // The native chain goes about 1.5 s of real time after the room.
  ASSERT_TRUE(Drive([&] { return service_.LiveObjects().audioDevices == 0; }));
  // Measured on the manual clock from the frame in which the close was seen. The lower bound
  // allows for rounding in the summed frame times, the upper one for six frames of 1/60 s.
  EXPECT_GE(tp_.now() - closedAt, LiveKitBridge::NativeSettleGrace - 1e-6);
  EXPECT_LE(tp_.now() - closedAt, LiveKitBridge::NativeSettleGrace + 0.1);
  EXPECT_TRUE(tp_.console().Contains("[LiveKit] ses zinciri kapatılıyor (ertelenmiş kapanış)"));
  EXPECT_EQ(AndroidVoipAudio::Epoch(), epoch);
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
}

TEST_F(TableTest, ALateCloseLeavesTheVoiceCallModeOfANewerCallAlone) {
  ASSERT_TRUE(Run(bridge_->PrepareAudio()));
  service_.HoldConnects(true);
  const auto id = host_->runner.Start(bridge_->Connect(kUrl, Token("ayse"), nullptr));
  Settle();
  bridge_->Disconnect();
  // The next table call prepares its audio while the first is still closing.
  ASSERT_TRUE(Run(bridge_->PrepareAudio()));
  service_.HoldConnects(false);
  ASSERT_TRUE(Drive([&] {
    return tp_.console().Contains("[LiveKit] ses zinciri kapatılıyor (ertelenmiş kapanış)");
  }));
  EXPECT_FALSE(host_->runner.Running(id));
  // The first call's late close has run by now. It may take only its own audio device; the mode
  // belongs to the second PrepareAudio.
  EXPECT_TRUE(AndroidVoipAudio::IsActive());
  EXPECT_EQ(service_.LiveObjects().audioDevices, 1);  // the newer call's module
  // No connect is in flight this time, so the mode and the device are gone at once, without a
  // frame being run.
  bridge_->Disconnect();
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
  EXPECT_EQ(service_.LiveObjects().audioDevices, 0);
}

TEST_F(TableTest, AConnectThatNeverSettlesIsAbandonedAfterItsTimeout) {
  service_.HoldConnects(true);
  const auto id = host_->runner.Start(bridge_->Connect(kUrl, Token("ayse"), nullptr));
  Settle();
  bridge_->Disconnect();
  const double start = tp_.now();
  // Large frames: the 20 s limit is real time, not a count of frames.
  for (int i = 0; i < 200 && !tp_.console().Contains("zorla kapatılıyor"); ++i)
    tp_.RunFrames(1, 0.25);
  EXPECT_TRUE(
      tp_.console().Contains("[LiveKit] bağlanma bitmedi — oda ve ses zinciri zorla kapatılıyor"));
  // The loop allows 200 frames of 0.25 s, 50 s in all, so it cannot run out before the limit. The
  // tolerance covers about two such frames.
  EXPECT_NEAR(tp_.now() - start, LiveKitBridge::PendingConnectTimeout, 0.6);
  EXPECT_EQ(service_.LiveObjects().rooms, 0);
  // The service still holds its connects at this point, so the routine is stopped by hand.
  host_->runner.Stop(id);
}

TEST_F(TableTest, DisconnectWithoutARoomLeavesTheCurrentVoiceCallMode) {
  // Entered directly, without the bridge: Disconnect has to end the mode even when it has no room
  // to close.
  AndroidVoipAudio::Enter();
  ASSERT_TRUE(AndroidVoipAudio::IsActive());
  bridge_->Disconnect();
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
}

}  // namespace
}  // namespace zarnovel::masa::test
