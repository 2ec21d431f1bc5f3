#pragma once
// The media objects of the WebRTC backend that cross between the main thread, the
// room's worker and GStreamer's streaming threads: local sources and tracks, and the
// remote samples and pictures that decoding hands over.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/room.hpp"

namespace zarnovel::platform::webrtc {

struct WebRtcCounters {
  std::atomic<int> rooms{0}, peers{0}, videoStreams{0}, audioStreams{0};
};

// A GStreamer element that one side feeds (appsrc) or mutes (volume) while it lives.
class ElementSlot {
 public:
  ~ElementSlot() { Set(nullptr); }
  void Set(GstElement* element);  // takes a reference of its own
  GstElement* Get() const;        // a new reference, or null
 private:
  mutable std::mutex mutex_;
  GstElement* element_ = nullptr;
};

class WebRtcAudioSource final : public room::PlatformAudioSource {
 public:
  void SetMute(bool muted) override { muted_ = muted; }
  bool Muted() const override { return muted_; }
  void Dispose() override { muted_ = true; }

 private:
  std::atomic<bool> muted_{false};
};

class WebRtcMicrophoneSource final : public room::EngineMicrophoneSource {
 public:
  void Start() override {}
  void SetMute(bool muted) override { muted_ = muted; }
  bool Muted() const override { return muted_; }
  void Dispose() override { muted_ = true; }

 private:
  std::atomic<bool> muted_{false};
};

// Reads its texture once a frame on the main thread and pushes a new picture into
// the encoder of the track that publishes it, at most at the publication's rate.
class WebRtcVideoSource final : public room::TextureVideoSource,
                                public std::enable_shared_from_this<WebRtcVideoSource> {
 public:
  explicit WebRtcVideoSource(std::shared_ptr<ITexture> texture) : texture_(std::move(texture)) {}
  void Start() override { started_ = true; }
  void Stop() override { started_ = false; }
  Routine Update() override;

  const std::shared_ptr<ITexture>& Texture() const { return texture_; }
  ElementSlot& Encoder() { return appsrc_; }
  // The size the encoder's pipeline was made for.
  void EncoderSize(int w, int h) {
    capsWidth_ = w;
    capsHeight_ = h;
    width = w;
    height = h;
  }
  std::atomic<double> maxFramerate{24};
  std::atomic<bool> muted{false};
  std::atomic<std::uint64_t> framesSent{0};
  std::atomic<int> width{0}, height{0};

 private:
  static Routine Read(std::weak_ptr<WebRtcVideoSource> weak);
  void Push();

  std::shared_ptr<ITexture> texture_;
  std::atomic<bool> started_{false};
  ElementSlot appsrc_;
  std::uint64_t lastVersion_ = 0;
  double lastPush_ = -1;
  int capsWidth_ = 0, capsHeight_ = 0;
};

// Decoded remote audio: the streaming thread appends, the audio player takes.
class AudioRing {
 public:
  void Append(std::span<const float> samples);
  // Fills `out` with what there is, silence for the rest.
  void Read(std::span<float> out);
  float Peak() const { return peak_.load(); }
  std::uint64_t Received() const { return received_.load(); }

 private:
  std::mutex mutex_;
  std::deque<float> samples_;
  std::atomic<float> peak_{0};
  std::atomic<std::uint64_t> received_{0};
};

// The latest decoded remote picture.
class PictureSlot {
 public:
  void Put(const std::uint8_t* rgba, int width, int height);
  // Copies the picture when it is newer than `seen`; its size and sequence number.
  bool Take(std::uint64_t& seen, std::vector<std::uint8_t>& out, int& width, int& height);
  std::uint64_t FramesDecoded() const { return frames_.load(); }
  int Width() const { return width_.load(); }
  int Height() const { return height_.load(); }

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t> pixels_;
  std::atomic<int> width_{0}, height_{0};
  std::atomic<std::uint64_t> frames_{0};
};

// What a statistics request reads off a peer: the entries of its RTP streams, with
// the frame size and count filled from our own counters.
struct FrameCounters {
  std::optional<int> width, height;
  std::optional<std::int64_t> framesDecoded;
};
std::vector<room::stats::Entry> ReadStats(const GstStructure* stats, const FrameCounters& frames);

}  // namespace zarnovel::platform::webrtc
