/*
 * Turns the WebRTC statistics of a room's tracks into byte totals, bit rates, packet counts,
 * round-trip time and jitter. The sampler coroutine visits the local publications, then each
 * remote participant's, and gathers a TrafficReading; Aggregate then works on that reading alone,
 * without waiting for anything. Byte counters are filed under keys made of direction, kind and
 * stream id, and go back to the caller as NextPrev. Nothing is remembered here between samples, so
 * the caller has to pass that state in again as prev for rates to appear.
 */
#include "masa/masa_live_kit_traffic.hpp"

#include <cmath>
#include <exception>
#include <numeric>

#include "shell/text.hpp"

namespace zarnovel::masa {

using namespace platform::room;

namespace {

// A counter a broken report gives as negative counts as missing.
std::uint64_t Counter(const std::optional<std::int64_t>& v) {
  return v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
}
// Round-trip times and jitter are measurements only when finite and not negative.
// Anything else is dropped rather than averaged in: a broken report (a negative
// or NaN time from a peer's clock) would drag the mean of every good entry with it,
// or make it NaN. With nothing left, the sample has no round-trip time or jitter,
// which the game already shows as unknown.
bool Measurement(const std::optional<double>& v) {
  return v && std::isfinite(*v) && *v >= 0;
}
// Divides by the size, so callers must check that the list is not empty, as Aggregate does.
double Mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}
const TrafficPrevBytes* Find(const TrafficPrevState* prev, const std::string& key) {
  if (!prev) return nullptr;
  auto it = prev->ByKey.find(key);
  return it == prev->ByKey.end() ? nullptr : &it->second;
}

}  // namespace

// The factor 8 turns bytes into bits and 1000 takes the time stamps as milliseconds. Example: 1000
// bytes at 5000 and 4000 bytes at 7000 give 3000 * 8 * 1000 / 2000 = 12000 bits per second.
double MasaLiveKitTraffic::ComputeBitrateFromBytes(std::optional<std::uint64_t> bytesNow,
                                                   std::optional<std::int64_t> tsNow,
                                                   const TrafficPrevBytes* prev) {
  if (!bytesNow || !tsNow || !prev) return 0;
  // Tested before the subtraction: the byte counts are unsigned and would wrap, and equal time
  // stamps would divide by zero.
  if (*tsNow <= prev->Timestamp || *bytesNow < prev->Bytes) return 0;
  return (static_cast<double>(*bytesNow - prev->Bytes) * 8.0 * 1000.0) /
         static_cast<double>(*tsNow - prev->Timestamp);
}

std::string MasaLiveKitTraffic::QualityKey(int quality) {
  switch (quality) {
    case quality::Poor:
      return "poor";
    case quality::Good:
      return "good";
    case quality::Excellent:
      return "excellent";
    case quality::Lost:
      return "lost";
    default:
      return "unknown";
  }
}

// The id becomes part of the counter key, so it has to come out the same in consecutive samples.
// If a publication sid appears only later, the key changes and that sample's rate is 0.
std::string MasaLiveKitTraffic::LocalId(const std::string& publicationSid,
                                        const std::string& trackSid) {
  if (!publicationSid.empty()) return publicationSid;
  if (!trackSid.empty()) return trackSid;
  return "local";
}

std::string MasaLiveKitTraffic::RemoteId(const std::string& publicationSid,
                                         const std::string& trackSid,
                                         const std::optional<std::string>& identity) {
  if (!publicationSid.empty()) return publicationSid;
  if (!trackSid.empty()) return trackSid;
  // The fixed word stands in only for an absent identity; one that is present is used as it is,
  // even when empty.
  return identity.value_or("remote");
}

// Adds every entry to the totals and to its audio or video slice. NextPrev holds only the keys
// seen in this reading, so a track that is missing once starts again with rate 0.
AggregateTrafficResult MasaLiveKitTraffic::Aggregate(const TrafficReading& reading,
                                                     const TrafficPrevState* prev) {
  AggregateTrafficResult result{LiveKitTrafficSnapshot::Empty(true), {}};
  auto& s = result.Snapshot;
  auto& next = result.NextPrev.ByKey;
  std::vector<double> rtts, jitters;
  s.LocalQuality = QualityKey(reading.localQuality);
  for (const auto& [identity, quality] : reading.remoteQualities)
    s.RemoteQualities.push_back({identity, QualityKey(quality)});

  for (const auto& track : reading.tracks) {
    auto& slice = track.video ? s.Video : s.Audio;
    for (const auto& e : track.entries) {
      // A missing or non-positive time stamp becomes 0, which is not later than any stored one, so
      // the rate comes out as 0 while the bytes still count.
      const std::int64_t ts = e.timestamp && *e.timestamp > 0 ? *e.timestamp : 0;
      if (track.sent && e.outboundRtp) {
        const auto& out = *e.outboundRtp;
        const std::uint64_t bytes = out.sent ? Counter(out.sent->bytesSent) : 0;
        const std::uint64_t packets = out.sent ? Counter(out.sent->packetsSent) : 0;
        // One video track may be sent as several streams that differ by rid. The rid keeps their
        // counters apart; with a shared key each would overwrite the last and be compared with the
        // wrong count.
        const std::string key = track.video ? "up:video:" + track.id + ":" + out.rid.value_or("")
                                            : "up:audio:" + track.id;
        const double rate = ComputeBitrateFromBytes(bytes, ts, Find(prev, key));
        next[key] = {bytes, ts};
        slice.BytesUp += bytes;
        slice.UpBps += rate;
        s.SessionBytesUp += bytes;
        s.PacketsSent += packets;
        s.UplinkBps += rate;
      }
      // The round-trip time of a sent track comes from the far end's report, an entry of its own,
      // so it is read independently of outboundRtp.
      if (track.sent && e.remoteInboundRtp && Measurement(e.remoteInboundRtp->roundTripTime))
        rtts.push_back(*e.remoteInboundRtp->roundTripTime);
      if (!track.sent && e.inboundRtp) {
        const auto& in = *e.inboundRtp;
        const std::uint64_t bytes = Counter(in.bytesReceived);
        const std::string key = (track.video ? "down:video:" : "down:audio:") + track.id;
        const double rate = ComputeBitrateFromBytes(bytes, ts, Find(prev, key));
        next[key] = {bytes, ts};
        slice.BytesDown += bytes;
        slice.DownBps += rate;
        s.SessionBytesDown += bytes;
        s.DownlinkBps += rate;
        if (in.received) {
          s.PacketsReceived += Counter(in.received->packetsReceived);
          // Loss is added as reported, without passing through Counter, since RTP's loss figure is
          // signed and duplicates can make it negative.
          if (in.received->packetsLost) s.PacketsLost += *in.received->packetsLost;
          if (Measurement(in.received->jitter)) jitters.push_back(*in.received->jitter);
        }
      }
    }
  }
  // Seconds become whole milliseconds: 0.020 and 0.030 average to 0.025 and show as 25. Jitter
  // stays in seconds, unrounded.
  if (!rtts.empty()) s.RttMs = static_cast<double>(text::RoundHalfEven(Mean(rtts) * 1000.0));
  if (!jitters.empty()) s.JitterSec = Mean(jitters);
  // False for a first sample and after one that found no streams, which tells real zero rates from
  // rates that had nothing to compare with.
  s.Measured = prev && !prev->ByKey.empty();
  return result;
}

namespace {

// Waits for one track's statistics; none when the request failed or gave nothing.
Routine ReadTrack(std::shared_ptr<Track> track, std::vector<stats::Entry>& out) {
  out.clear();
  StatsOperationPtr op;
  try {
    op = track->GetStats();
  } catch (const std::exception&) {
    // A track that went away while the sample ran: skipped like a failed request.
  }
  if (!op) co_return;
  auto settled = WaitUntil([op] { return op->IsDone(); });
  co_await settled;  // named: GCC 12 and lambda temporaries in co_await
  if (!op->IsError()) out = op->Entries();
}

}  // namespace

// Requests run one after another, so the tracks are read at slightly different moments. Rates are
// not distorted by that, as each uses its own entry's time stamp.
Routine MasaLiveKitTrafficSample::AggregateTraffic(
    std::shared_ptr<Room> room, std::optional<TrafficPrevState> prev,
    std::function<void(std::optional<AggregateTrafficResult>)> done) {
  const auto report = [&done](std::optional<AggregateTrafficResult> r) {
    if (done) done(std::move(r));
  };
  std::optional<AggregateTrafficResult> result;
  try {
    auto local = room ? room->Local() : nullptr;
    if (!local) {
      report(std::nullopt);
      co_return;
    }
    TrafficReading reading;
    reading.localQuality = local->ConnectionQuality();
    // One buffer serves all tracks. Its content is moved into the reading, and ReadTrack clears it
    // before each use, so a failed request cannot show the previous track's entries.
    std::vector<stats::Entry> entries;
    for (const auto& pub : local->TrackPublications()) {
      auto track = pub ? pub->Track() : nullptr;
      if (!track) continue;
      auto reading1 = ReadTrack(track, entries);
      co_await reading1;
      if (entries.empty()) continue;
      reading.tracks.push_back({true, track->Kind() == TrackKind::Video,
                                MasaLiveKitTraffic::LocalId(pub->Sid(), track->Sid()),
                                std::move(entries)});
    }
    for (const auto& participant : room->RemoteParticipants()) {
      if (!participant) continue;
      const auto identity = participant->Identity();
      // Recorded before the tracks are read, so a participant who publishes nothing still appears
      // with a connection quality.
      reading.remoteQualities.emplace_back(identity.value_or(""), participant->ConnectionQuality());
      for (const auto& pub : participant->TrackPublications()) {
        auto track = pub ? pub->Track() : nullptr;
        if (!track) continue;
        auto reading1 = ReadTrack(track, entries);
        co_await reading1;
        if (entries.empty()) continue;
        reading.tracks.push_back({false, track->Kind() == TrackKind::Video,
                                  MasaLiveKitTraffic::RemoteId(pub->Sid(), track->Sid(), identity),
                                  std::move(entries)});
      }
    }
    result = MasaLiveKitTraffic::Aggregate(reading, prev ? &*prev : nullptr);
  } catch (const std::exception&) {
    // A sample that broke halfway reports nothing; the next one starts afresh.
    co_return;
  }
  report(std::move(result));
}

}  // namespace zarnovel::masa
