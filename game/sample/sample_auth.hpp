#pragma once
// The sample game's sign-in: the session kept from an earlier start, or a guest
// session when nobody is signed in; and on the host's keys g (link the guest to a
// Google account from the account picker), a (sign in with a Google account,
// leaving the guest) and o (sign out). What happens is written to the log.

#include <memory>
#include <string>

#include "zarnovel/routine.hpp"
#include "zarnovel/services.hpp"

class SampleAuth {
 public:
  explicit SampleAuth(zarnovel::IShellServices& services);
  ~SampleAuth();
  SampleAuth(const SampleAuth&) = delete;
  SampleAuth& operator=(const SampleAuth&) = delete;

 private:
  zarnovel::Routine Begin();
  zarnovel::Routine SignInGuest();
  zarnovel::Routine SignInGoogle();
  zarnovel::Routine Finish(zarnovel::Task<std::string> task, std::string failed);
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
