/*
 * Runs a messaging service on one worker thread fed by a queue of jobs sorted by due time. Token
 * answers, dependency checks, token changes and messages all go through Post, and Run takes them
 * one by one, so handlers are called on that thread and not on the caller's. The mutex guards the
 * queue, the token and the fault switches, and is released before handlers are called, so they may
 * call back into the service. Messages wait in a separate queue that only the worker touches, and
 * Flush empties it while somebody listens.
 */
#include "platform/sim/sim_messaging.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <random>
#include <utility>

namespace zarnovel::platform::sim {

SimMessaging::SimMessaging(std::string token)
    : token_(token.empty() ? RandomToken() : std::move(token)), thread_([this] { Run(); }) {}

// Run looks at stopping_ before the queue, so a job already running finishes but queued ones are
// dropped. It must not happen inside a handler: the thread cannot join itself.
SimMessaging::~SimMessaging() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

std::string SimMessaging::RandomToken() {
  // The SDK's tokens are an instance id, a colon and a long opaque tail.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Gives 65 characters: 11, the colon, then 53. As 256 is a multiple of 64, the remainder favours
  // no letter; byte 200 gives index 8, 'I'.
  unsigned char bytes[64];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string token;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 11) token += ':';
    token += kAlphabet[bytes[i] % 64];
  }
  return token;
}

void SimMessaging::Post(std::function<void()> job, Clock::duration delay) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Jobs with the same due time keep the order they were posted in, since a multimap inserts
    // equal keys last.
    jobs_.emplace(Clock::now() + delay, std::move(job));
  }
  cv_.notify_all();
}

void SimMessaging::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (jobs_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const auto due = jobs_.begin()->first;
    if (Clock::now() < due) {
      // The wait can end early because of a new job, so the loop looks at the front again: a job
      // due now overtakes one due in 5 seconds.
      cv_.wait_until(lock, due);
      continue;
    }
    auto job = std::move(jobs_.begin()->second);
    jobs_.erase(jobs_.begin());
    // Set before the lock is released; otherwise WaitIdle would see an empty queue and report idle
    // while the job runs.
    busy_ = true;
    lock.unlock();
    // A listener's failure must not end the service (the SDK logs and goes on).
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[SimMessaging] a listener failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[SimMessaging] a listener failed\n");
    }
    // Destroys what the job captured while unlocked and before busy_ clears, so WaitIdle returns
    // only after that.
    job = nullptr;
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

void SimMessaging::CheckDependencies(StatusHandler done) {
  if (!done) return;
  Post([this, done = std::move(done)] {
    DependencyStatus status;
    {
      std::lock_guard lock(mutex_);
      status = faults_.dependency;
    }
    done(status);
  });
}

void SimMessaging::GetToken(TokenHandler done) {
  if (!done) return;
  double delay = 0;
  {
    std::lock_guard lock(mutex_);
    // The delay is fixed at the call, but the error and token are read when the answer is due, so
    // later changes still count. An error wins over nullToken, which leaves both arguments empty.
    delay = faults_.tokenDelaySeconds;
  }
  Post(
      [this, done = std::move(done)] {
        std::optional<std::string> token;
        std::optional<std::string> error;
        {
          std::lock_guard lock(mutex_);
          if (faults_.tokenError)
            error = faults_.tokenError;
          else if (!faults_.nullToken)
            token = token_;
        }
        done(std::move(token), std::move(error));
      },
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay)));
}

EventToken SimMessaging::AddTokenReceived(std::function<void(const std::string&)> handler) {
  return tokenReceived_.Add(std::move(handler));
}
void SimMessaging::RemoveTokenReceived(EventToken token) {
  tokenReceived_.Remove(token);
}

EventToken SimMessaging::AddMessageReceived(std::function<void(const CloudMessage&)> handler) {
  const auto token = messageReceived_.Add(std::move(handler));
  if (token) Post([this] { Flush(); });
  return token;
}
void SimMessaging::RemoveMessageReceived(EventToken token) {
  messageReceived_.Remove(token);
}

void SimMessaging::SetFaults(SimMessagingFaults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

std::string SimMessaging::Token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

void SimMessaging::ChangeToken(std::string token) {
  Post([this, token = std::move(token)] {
    {
      std::lock_guard lock(mutex_);
      // Token() keeps returning the old token until this job runs.
      token_ = token;
    }
    tokenReceived_.Raise(token);
  });
}

void SimMessaging::Deliver(CloudMessage message) {
  Post([this, message = std::move(message)]() mutable {
    waiting_.push_back(std::move(message));
    Flush();
  });
}

void SimMessaging::Flush() {
  while (!waiting_.empty() && !messageReceived_.Empty()) {
    const CloudMessage message = std::move(waiting_.front());
    waiting_.pop_front();
    messageReceived_.Raise(message);
  }
}

bool SimMessaging::WaitIdle(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                      [this] { return stopping_ || (!busy_ && jobs_.empty()); });
}

}  // namespace zarnovel::platform::sim
