#pragma once
// What the engine offers a voice call besides the room SDK: the microphone devices
// it lists, Android's runtime permissions, whether the app has the input focus, and
// audio players (a component that plays what a stream feeds it).
//
// A host installs its room SDK and media devices with RoomPlatformScope; without
// one, Current() is null and the table bridge reports its operations as failed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/world.hpp"

namespace zarnovel::platform {

namespace room {
class RoomSdk;
}

class MediaDevices {
 public:
  virtual ~MediaDevices() = default;
  virtual std::vector<std::string> MicrophoneDevices() const = 0;
  virtual bool HasUserAuthorizedPermission(std::string_view permission) const = 0;
  // Asks the user; one of the callbacks runs later, on any thread.
  virtual void RequestUserPermission(std::string permission, std::function<void()> granted,
                                     std::function<void()> denied) = 0;
  virtual bool ApplicationFocused() const = 0;
};

// An engine audio player on a scene object. A stream feeds it each frame through
// `source`; the player scales what it gets by its volume and keeps the level heard.
class AudioPlayer final : public Component {
 public:
  using Source = std::function<void(std::span<float> samples)>;
  static constexpr int kSampleRate = 48000;

  bool playOnAwake = true;
  float spatialBlend = 1.0f;  // 0: plain stereo, 1: placed in space
  float volume = 1.0f;

  void SetSource(Source source);
  // Samples played so far and the peak of the last frame after the volume.
  std::uint64_t SamplesPlayed() const { return played_.load(); }
  float LastPeak() const { return peak_.load(); }

  void Update() override;

 private:
  std::mutex mutex_;
  Source source_;
  std::vector<float> buffer_;
  std::atomic<std::uint64_t> played_{0};
  std::atomic<float> peak_{0};
};

struct RoomPlatform {
  room::RoomSdk* sdk = nullptr;
  MediaDevices* media = nullptr;
  static RoomPlatform* Current();
};

// Makes a room SDK and media devices current for its lifetime (main thread).
class RoomPlatformScope {
 public:
  RoomPlatformScope(room::RoomSdk& sdk, MediaDevices& media);
  ~RoomPlatformScope();
  RoomPlatformScope(const RoomPlatformScope&) = delete;
  RoomPlatformScope& operator=(const RoomPlatformScope&) = delete;

 private:
  RoomPlatform platform_;
  RoomPlatform* previous_;
};

}  // namespace zarnovel::platform
