/*
 * Derives frame times from a clock function, counted from the reading taken at construction.
 */
#include "platform/time.hpp"

#include <chrono>

namespace zarnovel::platform {

Time::Time(std::function<double()> realNow) : real_now_(std::move(realNow)) {
  if (!real_now_) real_now_ = SteadySeconds;
  start_ = real_now_();
}

void Time::BeginFrame() {
  const double now = RealtimeSinceStartup();
  // The first frame has no predecessor, so its length is 0. A clock that steps back also gives 0,
  // which keeps scaled time from decreasing.
  unscaled_delta_ = frame_ == 0 ? 0.0 : now - frame_real_;
  if (unscaled_delta_ < 0) unscaled_delta_ = 0;
  frame_real_ = now;
  scaled_ += unscaled_delta_ * time_scale_;
  ++frame_;
}

double Time::RealtimeSinceStartup() const {
  return real_now_() - start_;
}

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zarnovel::platform
