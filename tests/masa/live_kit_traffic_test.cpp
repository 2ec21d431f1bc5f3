// Traffic samples: the arithmetic over recorded statistics, and the sampler on the
// simulated room service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "masa/masa_live_kit_traffic.hpp"
#include "table_fixture.hpp"

// The cases name only the figures they expect; GCC 12 warns about every member a
// designated initializer leaves to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zarnovel::masa::test {
namespace {

using platform::room::stats::Entry;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One outbound statistics entry. A null time stamp stands for a report without one, and rid names
// a simulcast layer. It carries no remote part, so it adds no round trip.
Entry Out(std::optional<std::int64_t> ts, std::int64_t bytes, std::int64_t packets,
          std::optional<std::string> rid = std::nullopt) {
  Entry e;
  e.timestamp = ts;
  e.outboundRtp = platform::room::stats::OutboundRtp{};
  e.outboundRtp->rid = std::move(rid);
  e.outboundRtp->sent = platform::room::stats::SentRtpStream{bytes, packets};
  return e;
}
// Takes seconds, while the snapshot gives milliseconds: 0.02 is expected back as 20. With no
// outbound part it creates no key in the next state.
Entry Rtt(double seconds) {
  Entry e;
  e.remoteInboundRtp = platform::room::stats::RemoteInboundRtp{seconds, std::nullopt};
  return e;
}
// One inbound entry. Loss and jitter are optional, so a case can tell a missing figure from a
// zero.
Entry In(std::optional<std::int64_t> ts, std::int64_t bytes, std::int64_t packets,
         std::optional<std::int64_t> lost = std::nullopt,
         std::optional<double> jitter = std::nullopt) {
  Entry e;
  e.timestamp = ts;
  e.inboundRtp = platform::room::stats::InboundRtp{};
  e.inboundRtp->bytesReceived = bytes;
  e.inboundRtp->received = platform::room::stats::ReceivedRtpStream{packets, lost, jitter};
  return e;
}
// The leading true marks the track as sent; Down passes false. The direction becomes the first
// part of the stream's key.
TrafficTrackReading Up(bool video, std::string id, std::vector<Entry> entries) {
  return {true, video, std::move(id), std::move(entries)};
}
TrafficTrackReading Down(bool video, std::string id, std::vector<Entry> entries) {
  return {false, video, std::move(id), std::move(entries)};
}
// The default local quality of 2 reads as "excellent", which is also the default in Want, so only
// cases that change it need to name it.
TrafficReading Reading(std::vector<TrafficTrackReading> tracks,
                       std::vector<std::pair<std::string, int>> remotes = {}, int local = 2) {
  return {local, std::move(remotes), std::move(tracks)};
}

TEST(MasaLiveKitTraffic, BitrateFromTwoCounters) {
  // 8000 bytes at 1000 ms. With 24000 bytes at 3000 ms the growth is 16000 bytes in 2 s, so 16000
  // * 8 / 2 = 64000 bit/s.
  const TrafficPrevBytes prev{8000, 1000};
  struct Case {
    const char* name;
    std::optional<std::uint64_t> bytes;
    std::optional<std::int64_t> ts;
    const TrafficPrevBytes* prev;
    double want;
  };
  // An interval that cannot be measured gives 0 and never a negative rate: no earlier sample, a
  // missing figure, a time stamp that stood still or went back, or a counter that fell from 8000
  // to 100. One byte in one millisecond is still measured and gives 8000 bit/s.
  const std::vector<Case> cases = {
      {"first sample", 24000, 3000, nullptr, 0},
      {"no counter", std::nullopt, 3000, &prev, 0},
      {"no time stamp", 24000, std::nullopt, &prev, 0},
      {"16000 bytes in 2 s", 24000, 3000, &prev, 64000},
      {"nothing sent", 8000, 3000, &prev, 0},
      {"time stamp did not move", 24000, 1000, &prev, 0},
      {"time stamp went back", 24000, 500, &prev, 0},
      {"counter restarted", 100, 3000, &prev, 0},
      {"one millisecond", 8001, 1001, &prev, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(MasaLiveKitTraffic::ComputeBitrateFromBytes(c.bytes, c.ts, c.prev), c.want);
  }
}

TEST(MasaLiveKitTraffic, QualityWordsAndStreamIds) {
  EXPECT_EQ(MasaLiveKitTraffic::QualityKey(0), "poor");
  EXPECT_EQ(MasaLiveKitTraffic::QualityKey(1), "good");
  EXPECT_EQ(MasaLiveKitTraffic::QualityKey(2), "excellent");
  EXPECT_EQ(MasaLiveKitTraffic::QualityKey(3), "lost");
  // Values outside 0 to 3, above or below, share one word.
  EXPECT_EQ(MasaLiveKitTraffic::QualityKey(7), "unknown");
  EXPECT_EQ(MasaLiveKitTraffic::QualityKey(-1), "unknown");
  EXPECT_EQ(MasaLiveKitTraffic::LocalId("PUB", "TR"), "PUB");
  EXPECT_EQ(MasaLiveKitTraffic::LocalId("", "TR"), "TR");
  // The publication's id is preferred, then the track's. The last resort is a fixed word here; for
  // a remote track it is the participant's identity first, and "remote" when there is none.
  EXPECT_EQ(MasaLiveKitTraffic::LocalId("", ""), "local");
  EXPECT_EQ(MasaLiveKitTraffic::RemoteId("PUB", "TR", "bot"), "PUB");
  EXPECT_EQ(MasaLiveKitTraffic::RemoteId("", "TR", "bot"), "TR");
  EXPECT_EQ(MasaLiveKitTraffic::RemoteId("", "", "bot"), "bot");
  EXPECT_EQ(MasaLiveKitTraffic::RemoteId("", "", std::nullopt), "remote");
}

// The figures of the second sample of a pair.
struct Want {
  // Stays true for pairs with an earlier sample; a first sample has no interval to measure and
  // sets it to false.
  bool measured = true;
  double audioUp = 0, audioDown = 0, videoUp = 0, videoDown = 0;
  std::uint64_t bytesUp = 0, bytesDown = 0, audioBytesUp = 0, videoBytesUp = 0;
  std::uint64_t packetsSent = 0, packetsReceived = 0;
  std::int64_t lost = 0;
  std::optional<double> rttMs, jitter;
  // Compared in order with the keys as the map yields them, so each case must list them sorted:
  // "down" before "up", and layers as f, h, q.
  std::vector<std::string> keys;
  std::string local = "excellent";
  std::vector<std::pair<std::string, std::string>> remotes;
};

struct SamplePair {
  const char* name;
  // Empty for a case that starts without an earlier state.
  std::optional<TrafficReading> first;
  TrafficReading second;
  Want want;
};

TEST(MasaLiveKitTraffic, SamplePairsGiveTheirRatesAndTotals) {
  // Each stream is measured over its own interval. In "normal growth" the microphone gives (24000
  // - 8000) * 8 / 2 s = 64000, while the video, only 1 s later, gives 50000 * 8 = 400000. Totals
  // are the counters themselves: 12000 + 150000 = 162000 bytes down. The three layers add 20000,
  // 40000 and 400000 bit/s. Several round trips or jitters are averaged: 40.5 and 41.5 ms give 41.
  const std::vector<SamplePair> pairs = {
      {"first sample",
       std::nullopt,
       Reading({Up(false, "TR_A", {Out(1000, 8000, 50), Rtt(0.02)}),
                Down(false, "TR_B", {In(1000, 4000, 25, 1, 0.003)})},
               {{"bot", 1}}),
       {.measured = false,
        .bytesUp = 8000,
        .bytesDown = 4000,
        .audioBytesUp = 8000,
        .packetsSent = 50,
        .packetsReceived = 25,
        .lost = 1,
        .rttMs = 20,
        .jitter = 0.003,
        .keys = {"down:audio:TR_B", "up:audio:TR_A"},
        .remotes = {{"bot", "good"}}}},
      {"normal growth",
       Reading({Up(false, "TR_A", {Out(1000, 8000, 50)}), Down(false, "TR_B", {In(1000, 4000, 25)}),
                Down(true, "TR_V", {In(1000, 100000, 90)})}),
       Reading({Up(false, "TR_A", {Out(3000, 24000, 150)}),
                Down(false, "TR_B", {In(3000, 12000, 75, 2, 0.004)}),
                Down(true, "TR_V", {In(2000, 150000, 130)})}),
       {.audioUp = 64000,
        .audioDown = 32000,
        .videoDown = 400000,
        .bytesUp = 24000,
        .bytesDown = 162000,
        .audioBytesUp = 24000,
        .packetsSent = 150,
        .packetsReceived = 205,
        .lost = 2,
        .jitter = 0.004,
        .keys = {"down:audio:TR_B", "down:video:TR_V", "up:audio:TR_A"}}},
      {"counter reset",
       Reading({Up(false, "TR_A", {Out(1000, 50000, 300)})}),
       Reading({Up(false, "TR_A", {Out(2000, 1000, 6)})}),
       {.bytesUp = 1000, .audioBytesUp = 1000, .packetsSent = 6, .keys = {"up:audio:TR_A"}}},
      {"time stamps that do not move or go back",
       Reading({Up(false, "TR_A", {Out(5000, 1000, 6)}), Down(true, "TR_V", {In(5000, 1000, 1)})}),
       Reading({Up(false, "TR_A", {Out(5000, 9000, 50)}), Down(true, "TR_V", {In(4000, 9000, 8)})}),
       {.bytesUp = 9000,
        .bytesDown = 9000,
        .audioBytesUp = 9000,
        .packetsSent = 50,
        .packetsReceived = 8,
        .keys = {"down:video:TR_V", "up:audio:TR_A"}}},
      {"three simulcast layers",
       Reading({Up(true, "TR_C",
                   {Out(1000, 1000, 1, "q"), Out(1000, 2000, 2, "h"), Out(1000, 10000, 9, "f")})}),
       Reading({Up(true, "TR_C",
                   {Out(2000, 3500, 3, "q"), Out(2000, 7000, 6, "h"), Out(2000, 60000, 50, "f")})}),
       {.videoUp = 20000 + 40000 + 400000,
        .bytesUp = 70500,
        .videoBytesUp = 70500,
        .packetsSent = 59,
        .keys = {"up:video:TR_C:f", "up:video:TR_C:h", "up:video:TR_C:q"}}},
      {"a participant that left",
       Reading(
           {Down(false, "TR_1", {In(1000, 1000, 10)}), Down(false, "TR_2", {In(1000, 5000, 40)})},
           {{"bot1", 2}, {"bot2", 0}}),
       Reading({Down(false, "TR_1", {In(2000, 5000, 50)})}, {{"bot1", 2}}),
       {.audioDown = 32000,
        .bytesDown = 5000,
        .packetsReceived = 50,
        .keys = {"down:audio:TR_1"},
        .remotes = {{"bot1", "excellent"}}}},
      {"round trips, jitter and odd quality values",
       std::nullopt,
       Reading({Up(false, "TR_A", {Rtt(0.0405), Rtt(0.0415)}),
                Down(false, "TR_B", {In(1, 0, 0, 0, 0.002), In(1, 0, 0, 0, 0.004)})},
               {{"", 0}, {"bot", 3}}, 7),
       {.measured = false,
        .rttMs = 41,
        .jitter = 0.003,
        .keys = {"down:audio:TR_B"},
        .local = "unknown",
        .remotes = {{"", "poor"}, {"bot", "lost"}}}},
      {"missing and negative fields",
       Reading({Up(false, "TR_A", {Out(1000, 8000, 50)})}),
       Reading({Up(false, "TR_A",
                   {[] {
                      // The empty outbound part still gets its key, but counts as zero bytes and
                      // packets. The negative byte and packet counts of the inbound entry also
                      // become zero, and the negative jitter and the negative or NaN round trips
                      // are left out. The loss alone keeps its sign: -3.
                      Entry e;  // an outbound part without its counters or time stamp
                      e.outboundRtp = platform::room::stats::OutboundRtp{};
                      return e;
                    }(),
                    Rtt(-0.5), Rtt(std::numeric_limits<double>::quiet_NaN())}),
                Down(false, "TR_B", {In(-7, -400, -3, -3, -0.01)})}),
       {.lost = -3, .keys = {"down:audio:TR_B", "up:audio:TR_A"}}},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.name);
    // Kept outside the if because the second call takes a pointer into it.
    std::optional<AggregateTrafficResult> first;
    if (p.first) first = MasaLiveKitTraffic::Aggregate(*p.first, nullptr);
    const auto r = MasaLiveKitTraffic::Aggregate(p.second, first ? &first->NextPrev : nullptr);
    const auto& s = r.Snapshot;
    const auto& w = p.want;
    EXPECT_TRUE(s.Connected);
    EXPECT_EQ(s.Measured, w.measured);
    EXPECT_DOUBLE_EQ(s.Audio.UpBps, w.audioUp);
    EXPECT_DOUBLE_EQ(s.Audio.DownBps, w.audioDown);
    EXPECT_DOUBLE_EQ(s.Video.UpBps, w.videoUp);
    EXPECT_DOUBLE_EQ(s.Video.DownBps, w.videoDown);
    // The link totals must equal audio plus video, so a stream counted under neither medium, or
    // under both, would show here.
    EXPECT_DOUBLE_EQ(s.UplinkBps, w.audioUp + w.videoUp);
    EXPECT_DOUBLE_EQ(s.DownlinkBps, w.audioDown + w.videoDown);
    EXPECT_EQ(s.SessionBytesUp, w.bytesUp);
    EXPECT_EQ(s.SessionBytesDown, w.bytesDown);
    EXPECT_EQ(s.Audio.BytesUp, w.audioBytesUp);
    EXPECT_EQ(s.Video.BytesUp, w.videoBytesUp);
    EXPECT_EQ(s.Audio.BytesDown + s.Video.BytesDown, w.bytesDown);
    EXPECT_EQ(s.PacketsSent, w.packetsSent);
    EXPECT_EQ(s.PacketsReceived, w.packetsReceived);
    EXPECT_EQ(s.PacketsLost, w.lost);
    // Compares the optionals as a whole: a missing round trip equals only a missing one.
    EXPECT_EQ(s.RttMs, w.rttMs);
    // An assertion, because the next block dereferences both values.
    ASSERT_EQ(s.JitterSec.has_value(), w.jitter.has_value());
    if (w.jitter) {
      EXPECT_DOUBLE_EQ(*s.JitterSec, *w.jitter);
    }
    EXPECT_EQ(s.LocalQuality, w.local);
    std::vector<std::pair<std::string, std::string>> remotes;
    for (const auto& q : s.RemoteQualities) remotes.emplace_back(q.Identity, q.Quality);
    EXPECT_EQ(remotes, w.remotes);
    // A stream that has gone must not stay in the next state; in "a participant that left" only
    // TR_1 remains.
    std::vector<std::string> keys;
    for (const auto& [key, _] : r.NextPrev.ByKey) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAreArray(w.keys));
  }
}

TEST(MasaLiveKitTraffic, TheNextStateRemembersEachCounterWithItsTimeStamp) {
  // Two entries of one track, one with a layer name and one without. They must get separate keys,
  // or one counter would overwrite the other and spoil the next rate.
  const auto r = MasaLiveKitTraffic::Aggregate(
      Reading({Up(true, "TR_C", {Out(1500, 700, 1, "q"), Out(1500, 900, 1)})}), nullptr);
  ASSERT_EQ(r.NextPrev.ByKey.size(), 2u);
  EXPECT_EQ(r.NextPrev.ByKey.at("up:video:TR_C:q").Bytes, 700u);
  EXPECT_EQ(r.NextPrev.ByKey.at("up:video:TR_C:q").Timestamp, 1500);
  EXPECT_EQ(r.NextPrev.ByKey.at("up:video:TR_C:").Bytes, 900u);  // a layer without a RID
}

// ---- the sampler on the simulated service ----

class TrafficTest : public TableTest {
 protected:
  // Runs one sample to its end. The separate flag tells a callback that delivered null from one
  // that never came, since both leave the result empty.
  std::optional<AggregateTrafficResult> Sample(const std::optional<TrafficPrevState>& prev) {
    std::optional<AggregateTrafficResult> result;
    bool reported = false;
    EXPECT_TRUE(Run(bridge_->SampleTraffic(prev, [&](std::optional<AggregateTrafficResult> r) {
      reported = true;
      result = std::move(r);
    })));
    EXPECT_TRUE(reported);
    return result;
  }
  // Lets some wall time pass, frames running, for the service's counters to grow.
  void Wait(double seconds) {
    // Wall time and not the manual clock, since the point is to let the service's counters grow.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    DriveWall([&] { return std::chrono::steady_clock::now() >= until; });
  }
  // Order matters: the watched bot and the quality are set before the room is joined and the
  // camera published. The last wait lets the bot's video flow, so the first sample already finds a
  // counter for it. An assertion that fails here leaves only this helper, not the test that called
  // it.
  void JoinWithCameraAndABot() {
    host_->watching = {"bot1"};
    bridge_->SetQuality("", "180p");
    JoinTable("ayse");
    bool ok = false;
    ASSERT_TRUE(Run(bridge_->PublishCamera("Sim Front Camera", [&](bool r) { ok = r; })));
    ASSERT_TRUE(ok);
    service_.AddBot(kUrl, kRoom, "bot1");
    service_.BotPublishVoice(kUrl, kRoom, "bot1");
    service_.BotPublishCamera(kUrl, kRoom, "bot1", {"Sim Camera", 32, 24, 60, 200000});
    ASSERT_TRUE(Drive([&] { return service_.VideoBytesSent(kUrl, kRoom, "ayse", "bot1") > 0; }));
  }
};

TEST_F(TrafficTest, AMuteReachesTheOthersAndTheMutedTrackSendsAlmostNothing) {
  JoinTable("ayse");
  // Another player, as its own SDK sees the room.
  auto other = service_.CreateRoom();
  // A plain room of the service and not a second bridge, so the mute flag is read as the service
  // announces it to other clients.
  auto joined = other->Connect(kUrl, Token("mehmet"), {});
  ASSERT_TRUE(Drive([&] { return joined->IsDone(); }));
  ASSERT_FALSE(joined->IsError()) << joined->Error();
  // Looks the publication up afresh on each call and returns null when there is none. The check
  // just below covers the calls that dereference it.
  const auto voiceOfAyse = [&]() -> std::shared_ptr<platform::room::RemoteTrackPublication> {
    for (const auto& p : other->RemoteParticipants())
      if (p->Identity() == "ayse")
        for (const auto& pub : p->TrackPublications())
          if (pub->Kind() == platform::room::TrackKind::Audio) return pub;
    return nullptr;
  };
  ASSERT_NE(voiceOfAyse(), nullptr);
  EXPECT_FALSE(voiceOfAyse()->Muted());
  // Takes a fresh pair of samples 0.4 s apart, so a rate measured after a mute does not include
  // bytes sent before it.
  const auto upRate = [&] {
    const auto first = Sample(std::nullopt);
    Wait(0.4);
    const auto second = Sample(first->NextPrev);
    return second->Snapshot.Audio.UpBps;
  };
  const double speaking = upRate();
  // Half of the 64000 bit/s that the two-sample test expects from the microphone.
  EXPECT_GT(speaking, 32000);

  bridge_->SetMicrophoneMuted(true);
  ASSERT_TRUE(Drive([&] { return voiceOfAyse()->Muted(); }));
  // The mute was seen by the other player first, so the interval begins muted. At 64000 bit/s
  // before, the bound is 3200.
  EXPECT_LT(upRate(), speaking * 0.05);

  bridge_->SetMicrophoneMuted(false);
  ASSERT_TRUE(Drive([&] { return !voiceOfAyse()->Muted(); }));
  EXPECT_GT(upRate(), 32000);
  // This room was made directly on the service, so the test has to leave and dispose it itself.
  other->Disconnect();
  other->Dispose();
}

TEST_F(TrafficTest, WithoutARoomTheSampleIsNullAtOnce) {
  bool reported = false;
  // Without a room there is nothing to wait for: the callback runs inside Start, before any frame.
  const auto id = host_->runner.Start(
      bridge_->SampleTraffic(std::nullopt, [&](std::optional<AggregateTrafficResult> r) {
        reported = true;
        EXPECT_FALSE(r.has_value());
      }));
  EXPECT_FALSE(id);  // ended in its first step
  EXPECT_TRUE(reported);
}

TEST_F(TrafficTest, TwoSamplesOfATableGiveItsBitratesByMedium) {
  // Loss, round trip, jitter and the bot's quality are set before anyone joins, so the first
  // sample already reflects them.
  service_.SetLink("ayse", {.loss = 0.1, .rttMs = 40.5, .jitterMs = 3});
  service_.SetConnectionQuality("bot1", platform::room::quality::Poor);
  JoinWithCameraAndABot();

  const auto first = Sample(std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->Snapshot.Measured);
  EXPECT_EQ(first->Snapshot.UplinkBps, 0);
  std::vector<std::string> kinds;
  // Cuts each key before its second colon, because the ids after it differ from run to run: a key
  // like "up:video:ID:q" becomes "up:video". The three equal entries are the camera's simulcast
  // layers.
  for (const auto& [key, _] : first->NextPrev.ByKey)
    kinds.push_back(key.substr(0, key.find(':', key.find(':') + 1)));
  EXPECT_THAT(kinds, ElementsAre("down:audio", "down:video", "up:audio", "up:video", "up:video",
                                 "up:video"));
  Wait(0.3);
  // Passing the first sample's state is what makes this one measured; the rates cover the time
  // between the two.
  const auto second = Sample(first->NextPrev);
  ASSERT_TRUE(second);
  const auto& s = second->Snapshot;
  EXPECT_TRUE(s.Measured);
  // Microphone at the speech-less 64 kbit/s; the 180p camera at 160 kbit/s with its
  // two lower layers (1/4 and 1/8 of that); the bot's voice and 200 kbit/s camera.
  EXPECT_NEAR(s.Audio.UpBps, 64000, 64000 * 0.02);
  // 220000 bit/s in all, with 4400 allowed either way for the timing of the two samples.
  EXPECT_NEAR(s.Video.UpBps, 160000 + 40000 + 20000, 220000 * 0.02);
  EXPECT_NEAR(s.Audio.DownBps, 32000, 32000 * 0.02);
  EXPECT_NEAR(s.Video.DownBps, 200000, 200000 * 0.02);
  EXPECT_DOUBLE_EQ(s.UplinkBps, s.Audio.UpBps + s.Video.UpBps);
  EXPECT_DOUBLE_EQ(s.DownlinkBps, s.Audio.DownBps + s.Video.DownBps);
  EXPECT_GT(s.SessionBytesUp, first->Snapshot.SessionBytesUp);
  EXPECT_GT(s.PacketsSent, 0u);
  EXPECT_GT(s.PacketsReceived, 0u);
  EXPECT_GT(s.PacketsLost, 0);
  EXPECT_EQ(s.RttMs, 40);  // 40.5 ms, halves to even
  ASSERT_TRUE(s.JitterSec);
  EXPECT_DOUBLE_EQ(*s.JitterSec, 0.003);
  EXPECT_EQ(s.LocalQuality, "excellent");
  ASSERT_EQ(s.RemoteQualities.size(), 1u);
  EXPECT_EQ(s.RemoteQualities[0].Identity, "bot1");
  EXPECT_EQ(s.RemoteQualities[0].Quality, "poor");

  // The counters restart (as after an ICE restart): no rate that sample, then again.
  service_.ResetStatsCounters("ayse");
  // The counters are now below those remembered from the second sample, so both directions report
  // 0 instead of a negative rate.
  const auto reset = Sample(second->NextPrev);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->Snapshot.UplinkBps, 0);
  EXPECT_EQ(reset->Snapshot.DownlinkBps, 0);
  // The session totals are read from the counters and not accumulated by the sampler, so they fall
  // together with them.
  EXPECT_LT(reset->Snapshot.SessionBytesUp, s.SessionBytesUp);
  Wait(0.2);
  // Measured against the restarted counters, so a single sample without a rate is enough to
  // recover.
  const auto after = Sample(reset->NextPrev);
  ASSERT_TRUE(after);
  EXPECT_NEAR(after->Snapshot.Audio.UpBps, 64000, 64000 * 0.03);

  // The bot leaves: its streams and its quality are gone from the next sample.
  service_.BotLeave(kUrl, kRoom, "bot1");
  Settle();
  const auto left = Sample(after->NextPrev);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->Snapshot.RemoteQualities.empty());
  // The next state holds only streams of the current reading, so the bot's "down" keys vanish
  // without a separate clean-up.
  for (const auto& [key, _] : left->NextPrev.ByKey) EXPECT_TRUE(key.starts_with("up:")) << key;
}

TEST_F(TrafficTest, BrokenStatisticsNeverBreakASample) {
  JoinWithCameraAndABot();
  struct Case {
    const char* name;
    platform::sim::SimStatsFault fault;
    // What is expected to survive the fault in the second sample: stream keys, a byte total above
    // zero, and a round trip.
    bool keys, bytes, rtt;
  };
  // Without time stamps the totals and the round trip remain and only the rate is lost. Without
  // counters the keys and the round trip remain. Negative figures leave the keys alone: the bytes
  // count as zero and the round trip is dropped.
  const std::vector<Case> cases = {
      {"request fails", {.fail = true}, false, false, false},
      {"no entries", {.empty = true}, false, false, false},
      {"no time stamps", {.noTimestamps = true}, true, true, true},
      {"no counters", {.noCounters = true}, true, false, true},
      {"negative", {.negative = true}, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.SetStatsFault("ayse", c.fault);
    const auto first = Sample(std::nullopt);
    Wait(0.05);
    const auto second = Sample(first ? std::optional(first->NextPrev) : std::nullopt);
    // A failed request still delivers a result, unlike sampling without a room, which delivers
    // null.
    ASSERT_TRUE(first && second);
    const auto& s = second->Snapshot;
    EXPECT_EQ(!second->NextPrev.ByKey.empty(), c.keys);
    EXPECT_EQ(s.SessionBytesUp > 0, c.bytes);
    EXPECT_EQ(s.RttMs.has_value(), c.rtt);
    EXPECT_EQ(s.UplinkBps, 0);  // no time stamps, no counters, or nothing at all
    // The bot's quality does not come from the broken statistics, so it is present in every case.
    EXPECT_EQ(s.RemoteQualities.size(), 1u);
  }
}

}  // namespace
}  // namespace zarnovel::masa::test

namespace zarnovel::masa::test {
namespace {

using VideoConcurrencyTest = TableTest;

// Pictures drawn on the picture thread, statistics built on the service's thread and
// cameras coming and going from a thread of the test, while the game shows, hides
// and samples on the main thread.
TEST_F(VideoConcurrencyTest, PicturesAndStatisticsWhileCamerasComeAndGo) {
  host_->watching = {"bot0", "bot1", "bot2"};
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  bool ok = false;
  ASSERT_TRUE(Run(bridge_->PublishCamera("Sim Front Camera", [&](bool r) { ok = r; })));
  ASSERT_TRUE(ok);
  // Written by the main thread and read by the server thread, hence atomic.
  std::atomic<bool> stop{false};
  std::thread server([&] {
    int n = 0;
    while (!stop) {
      // The name uses n before the increment and the departure below uses it after. At n = 5, 10
      // and 15 the leaving bots are bot1, bot0 and bot2, so each of them takes its turn.
      const std::string bot = "bot" + std::to_string(n++ % 3);
      service_.AddBot(kUrl, kRoom, bot);
      service_.BotPublishCamera(kUrl, kRoom, bot, {"Sim Camera", 16, 12, 240, 100000});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      service_.BotUnpublishCamera(kUrl, kRoom, bot);
      if (n % 5 == 0) service_.BotLeave(kUrl, kRoom, bot);
    }
  });
  std::uint64_t shown = 0;
  // Reads the pixels in the handler, so the picture memory is touched on the main thread while
  // other threads are at work.
  bridge_->AddRemoteVideoTexture(
      [&](const std::string&, std::shared_ptr<ITexture> t) { shown += t->Pixels().size() > 0; });
  std::optional<TrafficPrevState> prev;
  for (int i = 0; i < 40; ++i) {
    const auto id = host_->runner.Start(
        bridge_->SampleTraffic(prev, [&](std::optional<AggregateTrafficResult> r) {
          if (r) prev = r->NextPrev;
        }));
    // At most 200 frames with a short sleep after each, which gives the other threads time to run
    // and keeps a slow sample from stalling the round.
    for (int f = 0; f < 200 && host_->runner.Running(id); ++f) {
      tp_.RunFrames(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The steps of 3 and 2 combine so that each bot is both shown and hidden: bot0 is shown in
    // round 0 and hidden in round 3.
    bridge_->SetVideoSubscribed("bot" + std::to_string(i % 3), i % 2 == 0);
  }
  // The thread is stopped and joined before the teardown: it uses variables of this test by
  // reference, and a bot publishing later could disturb the final counts.
  stop = true;
  server.join();
  bridge_->StopCamera();
  bridge_->Disconnect();
  bridge_->ClearRemoteMedia();
  // The video streams are waited for with frames running; their count need not reach zero the
  // moment the media is cleared.
  ASSERT_TRUE(Drive([&] { return service_.LiveObjects().videoStreams == 0; }));
  // At least one of the forty samples delivered a result while the cameras came and went.
  EXPECT_TRUE(prev.has_value());
  EXPECT_EQ(service_.LiveObjects().cameras, 0);
}

}  // namespace
}  // namespace zarnovel::masa::test
