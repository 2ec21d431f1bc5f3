#pragma once
// The main thread's synchronization context: where other threads hand work that
// must run on the main thread, task continuations first among them. The engine
// offers the facility; the host core installs its runner's queue behind it, so
// the contract's tasks (and the platform's own) never name the shell.

#include <functional>

namespace zarnovel::platform {

class MainThreadContext {
 public:
  using Action = std::function<void()>;
  using Poster = void (*)(Action);

  // Hands the action to the installed queue. Work posted before any queue is
  // installed waits here and moves to the first queue installed, in order.
  static void Post(Action action);

  // The queue that runs posted work on the main thread; null removes it (later
  // work waits again). Installing the same queue again changes nothing.
  static void Install(Poster poster);
};

}  // namespace zarnovel::platform
