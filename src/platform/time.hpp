#pragma once
// Frame time as the engine keeps it: real time since start, scaled game time,
// the unscaled length of the last frame, and the pacing settings.

#include <cstdint>
#include <functional>

namespace zarnovel::platform {

class Time {
 public:
  // `realNow` reads seconds from a monotonic source (steady clock or a manual test clock).
  explicit Time(std::function<double()> realNow);

  // Starts a frame: samples the clock and advances scaled time by the frame's length × scale.
  void BeginFrame();

  double RealtimeSinceStartup() const;  // live reading, also between frames
  double FrameRealtime() const { return frame_real_; }
  double ScaledTime() const { return scaled_; }
  double UnscaledDeltaTime() const { return unscaled_delta_; }
  double DeltaTime() const { return unscaled_delta_ * time_scale_; }
  std::uint64_t FrameCount() const { return frame_; }

  double timeScale() const { return time_scale_; }
  void SetTimeScale(double scale) { time_scale_ = scale < 0 ? 0 : scale; }

  // -1 lets the platform choose; the desktop host paces its loop to this rate.
  int TargetFrameRate() const { return target_frame_rate_; }
  void SetTargetFrameRate(int fps) { target_frame_rate_ = fps; }
  int VSyncCount() const { return vsync_count_; }
  void SetVSyncCount(int count) { vsync_count_ = count; }

 private:
  std::function<double()> real_now_;
  double start_ = 0;
  double frame_real_ = 0;
  double scaled_ = 0;
  double unscaled_delta_ = 0;
  double time_scale_ = 1;
  std::uint64_t frame_ = 0;
  int target_frame_rate_ = -1;
  int vsync_count_ = 1;
};

// Seconds from the process's monotonic clock.
double SteadySeconds();

}  // namespace zarnovel::platform
