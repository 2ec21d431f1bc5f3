/*
 * Operations keep their outcome under a mutex, and the first completion wins. The audio player
 * pulls one frame's worth of samples from its source on each update, scales them and records the
 * peak. A platform scope points a global at its own member and puts the previous pointer back when
 * it ends.
 */
#include "platform/room.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/engine.hpp"
#include "platform/media_devices.hpp"

namespace zarnovel::platform {
namespace room {

bool Operation::IsDone() const {
  std::lock_guard lock(mutex_);
  return done_;
}
bool Operation::IsError() const {
  std::lock_guard lock(mutex_);
  return done_ && error_;
}
std::string Operation::Error() const {
  std::lock_guard lock(mutex_);
  return message_;
}
void Operation::Succeed() {
  std::lock_guard lock(mutex_);
  if (done_) return;
  done_ = true;
}
void Operation::Fail(std::string message) {
  std::lock_guard lock(mutex_);
  if (done_) return;
  done_ = true;
  error_ = true;
  message_ = std::move(message);
}

// Entries are stored before Succeed marks the operation done, so a poller that sees success finds
// them in place.
void StatsOperation::Complete(std::vector<stats::Entry> entries) {
  {
    std::lock_guard lock(entriesMutex_);
    if (IsDone()) return;
    entries_ = std::move(entries);
  }
  Succeed();
}
std::vector<stats::Entry> StatsOperation::Entries() const {
  std::lock_guard lock(entriesMutex_);
  return entries_;
}

std::string DisconnectReasonName(int reason) {
  static constexpr std::array<const char*, 17> kNames{
      "UnknownReason",      "ClientInitiated", "DuplicateIdentity", "ServerShutdown",
      "ParticipantRemoved", "RoomDeleted",     "StateMismatch",     "JoinFailure",
      "Migration",          "SignalClose",     "RoomClosed",        "UserUnavailable",
      "UserRejected",       "SipTrunkFailure", "ConnectionTimeout", "MediaFailure",
      "AgentError"};
  // The number is the index into the table, so the names must keep their order: 1 gives
  // "ClientInitiated", 17 gives "17".
  if (reason >= 0 && reason < static_cast<int>(kNames.size()))
    return kNames[static_cast<std::size_t>(reason)];
  return std::to_string(reason);
}

}  // namespace room

void AudioPlayer::SetSource(Source source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
}

void AudioPlayer::Update() {
  Source source;
  {
    // The source is copied out and called without the lock, so it may call SetSource itself
    // without deadlock.
    std::lock_guard lock(mutex_);
    source = source_;
  }
  if (!source) return;
  auto* engine = Engine::TryCurrent();
  const double dt = engine ? engine->time.UnscaledDeltaTime() : 0.0;
  // A 0.02 s frame asks for 960 samples; the 0.25 s cap limits a long stall to 12000.
  const auto count = static_cast<std::size_t>(std::clamp(dt, 0.0, 0.25) * kSampleRate);
  if (count == 0) return;
  // Zeroing first leaves silence wherever the source writes nothing.
  buffer_.assign(count, 0.0f);
  source(buffer_);
  float peak = 0;
  for (float& s : buffer_) {
    s *= volume;
    peak = std::max(peak, std::fabs(s));
  }
  played_ += count;
  peak_ = peak;
}

namespace {
RoomPlatform* g_room_platform = nullptr;
}

RoomPlatform* RoomPlatform::Current() {
  return g_room_platform;
}

RoomPlatformScope::RoomPlatformScope(room::RoomSdk& sdk, MediaDevices& media)
    : platform_{&sdk, &media}, previous_(g_room_platform) {
  g_room_platform = &platform_;
}

RoomPlatformScope::~RoomPlatformScope() {
  // Nested scopes must end in reverse order, or the global could point at a scope already
  // destroyed.
  g_room_platform = previous_;
}

}  // namespace zarnovel::platform
