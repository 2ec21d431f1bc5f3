#pragma once
// Traffic and quality samples of a table call. The sampler reads each published
// track's WebRTC statistics and every participant's connection quality
// (MasaLiveKitTrafficSample); the arithmetic that turns those readings and the
// previous sample's counters into rates and totals is MasaLiveKitTraffic.
//
// Rates come from the difference of two byte counters over the difference of their
// time stamps. Where that difference has no basis (first sample, a time stamp that
// did not move or went back, a counter that restarted below the remembered one) the
// rate is 0, never a wrapped or negative figure.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/room.hpp"
#include "zarnovel/livekit_traffic.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::masa {

// One track's statistics as the sampler read them.
struct TrafficTrackReading {
  bool sent = true;  // a local track; else a received remote one
  bool video = false;
  std::string id;  // the stream id of the keys (see LocalId and RemoteId)
  std::vector<platform::room::stats::Entry> entries;
};

struct TrafficReading {
  int localQuality = -1;
  std::vector<std::pair<std::string, int>> remoteQualities;  // identity ("" for none), quality
  std::vector<TrafficTrackReading> tracks;
};

class MasaLiveKitTraffic {
 public:
  static double ComputeBitrateFromBytes(std::optional<std::uint64_t> bytesNow,
                                        std::optional<std::int64_t> tsNow,
                                        const TrafficPrevBytes* prev);
  // "poor", "good", "excellent", "lost", else "unknown".
  static std::string QualityKey(int quality);
  static std::string LocalId(const std::string& publicationSid, const std::string& trackSid);
  static std::string RemoteId(const std::string& publicationSid, const std::string& trackSid,
                              const std::optional<std::string>& identity);
  // One sample from its readings; `prev` may be null (first sample).
  static AggregateTrafficResult Aggregate(const TrafficReading& reading,
                                          const TrafficPrevState* prev);
};

class MasaLiveKitTrafficSample {
 public:
  // Reads the room's statistics track by track (one statistics request waited for at
  // a time) and reports the sample; null without a room or local participant.
  static Routine AggregateTraffic(std::shared_ptr<platform::room::Room> room,
                                  std::optional<TrafficPrevState> prev,
                                  std::function<void(std::optional<AggregateTrafficResult>)> done);
};

}  // namespace zarnovel::masa
