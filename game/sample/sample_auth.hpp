#pragma once
// The sample game's sign-in: a guest session at start, and on the host's keys
// g (link the guest to a Google account from the account picker) and o (sign out).
// What happens is written to the log.

#include <memory>

#include "zarnovel/routine.hpp"
#include "zarnovel/services.hpp"

class SampleAuth {
 public:
  explicit SampleAuth(zarnovel::IShellServices& services);
  ~SampleAuth();
  SampleAuth(const SampleAuth&) = delete;
  SampleAuth& operator=(const SampleAuth&) = delete;

 private:
  zarnovel::Routine SignInGuest();
  zarnovel::Routine Keys();
  zarnovel::Routine LinkGoogle();
  zarnovel::Routine SignOut();
  zarnovel::Routine ShowSession();

  zarnovel::IShellServices& services_;
  zarnovel::IShellAuth* auth_ = nullptr;
  zarnovel::EventToken changed_;
  bool busy_ = false;
  zarnovel::FrameRunner runner_;  // last: its routines go first
};
