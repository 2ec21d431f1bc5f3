/*
 * Carries media between the program and GStreamer elements. WebRtcVideoSource copies a texture's
 * new pictures into an appsrc at a limited rate, reaching the element through ElementSlot, which
 * hands out counted references. AudioRing and PictureSlot pass sound and pictures between threads
 * under a lock: the ring queues samples and drops the oldest, the slot keeps just the latest
 * picture. ReadStats turns GStreamer's WebRTC statistics into the room's own entries, adding the
 * frame counts and sizes it is given.
 */
#define GST_USE_UNSTABLE_API
#include "platform/webrtc/webrtc_media.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace zarnovel::platform::webrtc {
namespace {

// Counted from an arbitrary start, so only differences between two calls mean anything.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// About 1 s of 48 kHz mono: more than that is late and dropped from the front.
constexpr std::size_t kMaxBuffered = 48000;

template <class T>
std::optional<T> Field(const GstStructure* s, const char* name);

// A GStreamer getter succeeds only when the field has exactly its type, so each integer type is
// tried in turn. A missing field gives nullopt, which stays distinct from a real 0.
template <>
std::optional<std::int64_t> Field(const GstStructure* s, const char* name) {
  guint64 u = 0;
  gint64 i = 0;
  guint ui = 0;
  gint ii = 0;
  if (gst_structure_get_uint64(s, name, &u)) return static_cast<std::int64_t>(u);
  if (gst_structure_get_int64(s, name, &i)) return i;
  if (gst_structure_get_uint(s, name, &ui)) return ui;
  if (gst_structure_get_int(s, name, &ii)) return ii;
  return std::nullopt;
}

template <>
std::optional<double> Field(const GstStructure* s, const char* name) {
  gdouble d = 0;
  if (gst_structure_get_double(s, name, &d)) return d;
  return std::nullopt;
}

}  // namespace

void ElementSlot::Set(GstElement* element) {
  // The new reference is taken first, so setting the element already held cannot destroy it. The
  // old one is released after the lock, since the last unref runs the element's own cleanup, which
  // should not happen under this mutex.
  if (element) gst_object_ref(element);
  GstElement* old = nullptr;
  {
    std::lock_guard lock(mutex_);
    old = element_;
    element_ = element;
  }
  if (old) gst_object_unref(old);
}

// The reference is added under the lock, so a Set on another thread cannot free the element in
// between. The caller must unref what it gets.
GstElement* ElementSlot::Get() const {
  std::lock_guard lock(mutex_);
  return element_ ? GST_ELEMENT(gst_object_ref(element_)) : nullptr;
}

Routine WebRtcVideoSource::Update() {
  return Read(weak_from_this());
}

// The coroutine holds a weak pointer, so it does not keep the source alive. `self` ends with the
// if statement and is not held across the wait for the next frame.
Routine WebRtcVideoSource::Read(std::weak_ptr<WebRtcVideoSource> weak) {
  for (;;) {
    if (auto self = weak.lock(); self && self->started_) self->Push();
    co_await NextFrame();
  }
}

void WebRtcVideoSource::Push() {
  const auto version = texture_->Version();
  const double now = Seconds();
  const double rate = std::max(1.0, maxFramerate.load());
  // The 0.9 allows for frame ticks that come slightly early: at 30 frames per second the gap must
  // be 0.03 s, not 0.0333 s. A picture skipped here keeps its version unrecorded, so a later tick
  // can still send it.
  if (version == lastVersion_ || muted || (lastPush_ >= 0 && now - lastPush_ < 0.9 / rate)) return;
  GstElement* src = appsrc_.Get();
  if (!src) return;
  const int w = texture_->Width(), h = texture_->Height();
  const auto pixels = texture_->Pixels();
  // The fill below reads w * h * 4 bytes, so a pixel store shorter than that is not sent.
  if (w > 0 && h > 0 && pixels.size() >= static_cast<std::size_t>(w) * h * 4) {
    // Caps must describe the buffers that follow, so they are set before the first one and again
    // when the size changes. The frame rate 0/1 means variable.
    if (w != capsWidth_ || h != capsHeight_) {
      GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width",
                                          G_TYPE_INT, w, "height", G_TYPE_INT, h, "framerate",
                                          GST_TYPE_FRACTION, 0, 1, nullptr);
      gst_app_src_set_caps(GST_APP_SRC(src), caps);
      gst_caps_unref(caps);
      capsWidth_ = w;
      capsHeight_ = h;
      width = w;
      height = h;
    }
    const std::size_t size = static_cast<std::size_t>(w) * h * 4;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_fill(buffer, 0, pixels.data(), size);
    // The push takes over the buffer even when it fails, so it is not released here. The version
    // is recorded either way, and a refused picture is not tried again.
    if (gst_app_src_push_buffer(GST_APP_SRC(src), buffer) == GST_FLOW_OK) ++framesSent;
    lastVersion_ = version;
    lastPush_ = now;
  }
  // Gives back the reference that Get added.
  gst_object_unref(src);
}

void AudioRing::Append(std::span<const float> samples) {
  // The peak is of this block alone, not a running maximum; an empty block sets it to 0.
  // `received_` also counts samples dropped later.
  float peak = 0;
  for (const float s : samples) peak = std::max(peak, std::fabs(s));
  peak_ = peak;
  received_ += samples.size();
  std::lock_guard lock(mutex_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  // With 47000 samples held and 2000 added, the oldest 1000 go, which bounds the delay when the
  // reader falls behind.
  if (samples_.size() > kMaxBuffered)
    samples_.erase(samples_.begin(),
                   samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() - kMaxBuffered));
}

// Always fills `out`: asked for 480 samples with 300 held, it gives those 300 and then 180 zeros,
// so a shortage is heard as silence.
void AudioRing::Read(std::span<float> out) {
  std::lock_guard lock(mutex_);
  const std::size_t n = std::min(out.size(), samples_.size());
  std::copy_n(samples_.begin(), n, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0f);
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
}

// Expects rows without padding, width * 4 bytes each; a picture not yet taken is overwritten.
void PictureSlot::Put(const std::uint8_t* rgba, int width, int height) {
  std::lock_guard lock(mutex_);
  pixels_.assign(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
  width_ = width;
  height_ = height;
  ++frames_;
}

bool PictureSlot::Take(std::uint64_t& seen, std::vector<std::uint8_t>& out, int& width,
                       int& height) {
  std::lock_guard lock(mutex_);
  // `seen` belongs to the caller, so several readers can follow the slot independently. One that
  // comes late gets the newest picture and misses those between.
  if (frames_ == seen || pixels_.empty()) return false;
  seen = frames_;
  out = pixels_;
  width = width_;
  height = height_;
  return true;
}

std::vector<room::stats::Entry> ReadStats(const GstStructure* stats, const FrameCounters& frames) {
  std::vector<room::stats::Entry> entries;
  if (!stats) return entries;
  const int n = gst_structure_n_fields(stats);
  for (int i = 0; i < n; ++i) {
    const char* name = gst_structure_nth_field_name(stats, i);
    const GValue* value = gst_structure_get_value(stats, name);
    // Fields that are not structures, or that lack a statistics type, are passed over.
    if (!value || !GST_VALUE_HOLDS_STRUCTURE(value)) continue;
    const GstStructure* s = gst_value_get_structure(value);
    GstWebRTCStatsType type{};
    if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) continue;
    room::stats::Entry entry;
    entry.id = name;
    if (const auto ts = Field<double>(s, "timestamp"))
      entry.timestamp = static_cast<std::int64_t>(*ts);
    switch (type) {
      case GST_WEBRTC_STATS_OUTBOUND_RTP: {
        room::stats::OutboundRtp out;
        out.sent = room::stats::SentRtpStream{Field<std::int64_t>(s, "bytes-sent"),
                                              Field<std::int64_t>(s, "packets-sent")};
        // The size comes from the caller's counters, not from the statistics structure.
        out.frameWidth = frames.width;
        out.frameHeight = frames.height;
        entry.outboundRtp = out;
        break;
      }
      case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
        entry.remoteInboundRtp = room::stats::RemoteInboundRtp{Field<double>(s, "round-trip-time"),
                                                               Field<double>(s, "fraction-lost")};
        break;
      case GST_WEBRTC_STATS_INBOUND_RTP: {
        room::stats::InboundRtp in;
        in.bytesReceived = Field<std::int64_t>(s, "bytes-received");
        in.received = room::stats::ReceivedRtpStream{Field<std::int64_t>(s, "packets-received"),
                                                     Field<std::int64_t>(s, "packets-lost"),
                                                     Field<double>(s, "jitter")};
        in.framesDecoded = frames.framesDecoded;
        in.frameWidth = frames.width;
        in.frameHeight = frames.height;
        entry.inboundRtp = in;
        break;
      }
      default:
        // Continues the for loop, so a type not handled above adds no entry.
        continue;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace zarnovel::platform::webrtc
