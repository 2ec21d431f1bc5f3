#pragma once
// What the engine offers a table call besides the room SDK: the microphone and camera
// devices it lists, camera capture into a texture, Android's runtime permissions,
// whether the app has the input focus, and audio players (a component that plays
// what a stream feeds it).
//
// A host installs its room SDK and media devices with RoomPlatformScope; without
// one, Current() is null and the table bridge reports its operations as failed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/world.hpp"
#include "zarnovel/texture.hpp"

namespace zarnovel::platform {

namespace room {
class RoomSdk;
}

struct CameraDevice {
  std::string name;
  bool isFrontFacing = false;
};

// The engine's camera capture into a texture, opened by device name with a requested
// size and frame rate (the camera gives the nearest it can). Play starts the capture
// and may throw when the device cannot be opened; Destroy releases the device.
// Main thread; the pictures arrive on the camera's own thread.
class CameraTexture : public ITexture {
 public:
  virtual std::string DeviceName() const = 0;
  virtual int RequestedFps() const = 0;
  virtual void Play() = 0;
  virtual void Stop() = 0;
  virtual bool IsPlaying() const = 0;
  virtual void Destroy() = 0;
};

class MediaDevices {
 public:
  virtual ~MediaDevices() = default;
  virtual std::vector<std::string> MicrophoneDevices() const = 0;
  virtual std::vector<CameraDevice> CameraDevices() const = 0;
  // Throws for a device the engine does not list.
  virtual std::shared_ptr<CameraTexture> OpenCamera(const std::string& device, int width,
                                                    int height, int fps) = 0;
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
