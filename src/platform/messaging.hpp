#pragma once
// Cloud messaging as the shell sees it: the SDK's dependency check, the device's
// registration token (asked for, and told when it changes) and incoming messages.
// Like the real SDK, the service raises its events and completes its requests on a
// thread of its own, never on the main thread: whoever listens hands the work on to
// the main thread itself. A listener added while messages wait gets them in order.
//
// Keys and values are meant as UTF-8, but nothing on the way guarantees it (a Java
// bridge hands over modified UTF-8, a sender may cut a sequence): the shell replaces
// every ill-formed sequence with U+FFFD where the text enters its JSON.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zarnovel/event.hpp"

namespace zarnovel::platform {

// What the dependency check answers.
enum class DependencyStatus {
  Available,
  UnavailableDisabled,
  UnavailableMissing,
  UnavailableOther
};

struct CloudNotification {
  std::optional<std::string> title;
  std::optional<std::string> body;
};

// One message as the SDK delivers it.
struct CloudMessage {
  // The data entries, in the order the sender wrote them.
  std::vector<std::pair<std::string, std::string>> data;
  std::optional<CloudNotification> notification;
  // The user tapped the message's notification to open the app.
  bool notificationOpened = false;
  std::optional<std::string> messageId;
  // A sender that keeps the message on disk until the game has it sets this. The
  // listener calls it on the main thread right before the game sees the message
  // (nothing else in between, so a kill leaves the message either with its sender
  // or with the game); false means the sender could not let go of its copy, and
  // the message is not handed on now (the sender offers it again later). Copies of
  // a message share it: only the first call lets go, later ones answer true.
  std::function<bool()> claim;
};

// Lets go of the sender's copy; true when the message may be handed on.
inline bool Claim(const CloudMessage& message) {
  return !message.claim || message.claim();
}

class CloudMessaging {
 public:
  using StatusHandler = std::function<void(DependencyStatus)>;
  // The token, or none; `error` is the failure's message when the request failed.
  using TokenHandler =
      std::function<void(std::optional<std::string> token, std::optional<std::string> error)>;

  virtual ~CloudMessaging() = default;

  // Checks that the SDK can run; `done` runs on the service's thread.
  virtual void CheckDependencies(StatusHandler done) = 0;
  // Asks for the registration token; `done` runs on the service's thread.
  virtual void GetToken(TokenHandler done) = 0;

  // Raised on the service's thread with a new registration token.
  virtual EventToken AddTokenReceived(std::function<void(const std::string&)> handler) = 0;
  virtual void RemoveTokenReceived(EventToken token) = 0;
  // Raised on the service's thread for every message, in the order they came.
  virtual EventToken AddMessageReceived(std::function<void(const CloudMessage&)> handler) = 0;
  virtual void RemoveMessageReceived(EventToken token) = 0;
};

}  // namespace zarnovel::platform
