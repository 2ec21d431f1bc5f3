#pragma once
// A stateful cloud messaging service inside the process, in place of the real SDK
// and its servers: it holds the device's registration token, accepts messages from
// any thread (a test, the desktop host's push inbox) and delivers them, and the
// token's changes, on a thread of its own, as the SDK does. Messages that arrive
// while nobody listens wait, in order, for the first listener.
//
// Fault switches let a test make the dependency check fail and the token come late,
// come as none, or fail.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/messaging.hpp"

namespace zarnovel::platform::sim {

struct SimMessagingFaults {
  DependencyStatus dependency = DependencyStatus::Available;
  // Seconds (wall time) the token request takes to answer.
  double tokenDelaySeconds = 0;
  // The token request answers with no token.
  bool nullToken = false;
  // The token request fails with this message.
  std::optional<std::string> tokenError = std::nullopt;
};

class SimMessaging final : public CloudMessaging {
 public:
  // An empty token: a fresh random one, shaped like the SDK's.
  explicit SimMessaging(std::string token = {});
  ~SimMessaging() override;
  SimMessaging(const SimMessaging&) = delete;
  SimMessaging& operator=(const SimMessaging&) = delete;

  void CheckDependencies(StatusHandler done) override;
  void GetToken(TokenHandler done) override;
  EventToken AddTokenReceived(std::function<void(const std::string&)> handler) override;
  void RemoveTokenReceived(EventToken token) override;
  EventToken AddMessageReceived(std::function<void(const CloudMessage&)> handler) override;
  void RemoveMessageReceived(EventToken token) override;

  // ---- the service's side (tests, the desktop host) ----
  void SetFaults(SimMessagingFaults faults);
  std::string Token() const;
  // A new registration token; listeners hear of it on the service's thread.
  void ChangeToken(std::string token);
  // Queues a message for delivery. Any thread; returns at once.
  void Deliver(CloudMessage message);
  // Runs `job` on the service's thread before anything asked for after it: work the
  // service does before it answers (keeping a new token on disk), off the caller's thread.
  void OnServiceThread(std::function<void()> job) { Post(std::move(job)); }
  // Waits until nothing is queued or running (delayed answers included); false on time-out.
  bool WaitIdle(double timeoutSeconds = 10);

  static std::string RandomToken();

 private:
  using Clock = std::chrono::steady_clock;
  void Post(std::function<void()> job, Clock::duration delay = {});
  void Run();
  void Flush();  // on the service's thread

  Event<const std::string&> tokenReceived_;
  Event<const CloudMessage&> messageReceived_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::string token_;
  SimMessagingFaults faults_;
  std::deque<CloudMessage> waiting_;  // service thread only
  std::thread thread_;                // last: started once everything above exists
};

}  // namespace zarnovel::platform::sim
