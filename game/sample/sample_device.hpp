#pragma once
// The sample game's use of the shell's device services: it asks the shell who it
// is, asks for the notification permission and the push token, prints every push
// message (and the one that opened the app), plays a short vibration on "v" and
// shares a table invitation on "i".

#include <memory>

#include "zarnovel/routine.hpp"
#include "zarnovel/services.hpp"

namespace sample {

class SampleDevice {
 public:
  explicit SampleDevice(zarnovel::IShellServices& services);
  ~SampleDevice();
  SampleDevice(const SampleDevice&) = delete;
  SampleDevice& operator=(const SampleDevice&) = delete;

 private:
  zarnovel::Routine Keys();

  zarnovel::IShellServices& services_;
  zarnovel::EventToken tokenChanged_;
  zarnovel::EventToken messageReceived_;
  // Answers arriving after Stop find it gone and print nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  zarnovel::FrameRunner runner_;
};

}  // namespace sample
