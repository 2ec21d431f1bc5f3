#pragma once
// Traffic and quality samples of a table call. The game keeps NextPrev of one
// result and passes it to the next ILiveKitBridge::SampleTraffic call; rates are
// computed from the difference between two samples.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarnovel {

// One remembered byte counter of a stream.
struct TrafficPrevBytes {
  std::uint64_t Bytes = 0;
  std::int64_t Timestamp = 0;  // statistics time stamp of the counter, milliseconds
};

// The counters of the previous sample, by stream key ("up:audio:<id>",
// "up:video:<id>:<rid>", "down:audio:<id>", "down:video:<id>").
struct TrafficPrevState {
  std::map<std::string, TrafficPrevBytes> ByKey;
};

// One medium's share of a sample.
struct TrafficMediaSlice {
  double UpBps = 0;
  double DownBps = 0;
  std::uint64_t BytesUp = 0;
  std::uint64_t BytesDown = 0;
};

struct RemoteQualityEntry {
  std::string Identity;  // empty when the participant has none
  std::string Quality;   // "poor", "good", "excellent", "lost" or "unknown"
};

struct LiveKitTrafficSnapshot {
  bool Connected = false;
  // The previous state held at least one key, so rates are differences, not zeros.
  bool Measured = false;
  double UplinkBps = 0;
  double DownlinkBps = 0;
  std::uint64_t SessionBytesUp = 0;
  std::uint64_t SessionBytesDown = 0;
  std::uint64_t PacketsSent = 0;
  std::uint64_t PacketsReceived = 0;
  std::int64_t PacketsLost = 0;
  std::optional<double> RttMs;      // mean round-trip time, none when no entry gave one
  std::optional<double> JitterSec;  // mean jitter of received streams
  std::string LocalQuality = "unknown";
  std::vector<RemoteQualityEntry> RemoteQualities;
  TrafficMediaSlice Audio;
  TrafficMediaSlice Video;

  // An empty sample: zero counters, "unknown" quality, not measured.
  static LiveKitTrafficSnapshot Empty(bool connected) {
    LiveKitTrafficSnapshot s;
    s.Connected = connected;
    return s;
  }
};

struct AggregateTrafficResult {
  LiveKitTrafficSnapshot Snapshot;
  TrafficPrevState NextPrev;  // pass to the next sample
};

}  // namespace zarnovel
