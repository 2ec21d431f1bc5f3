#pragma once
// The desktop's test push, the way a phone simulator accepts one from the command
// line. A developer writes a message file and sends it with `zarnovel-pack push`;
// the tool checks it and drops it, whole or not at all, under the data folder:
//
//   <data>/push/host.lock    held (flock) by the running host for its whole run
//   <data>/push/send.lock    held (flock) by a sender while it decides and writes
//   <data>/push/inbox/*.json one file per message for the running host, in name order
//                            (*.token: a new registration token, in the same order);
//                            a message's file goes only once the game has it
//   <data>/push/launch.json  the tapped notification the next start opens with,
//                            when no host runs (an earlier one moves into the inbox)
//   <data>/push/launch.reported.json
//                            the same once the SDK's copy has reached the game; it
//                            goes at the start after the shell handed it out as
//                            the opening message
//   <data>/push/bad/         inbox files the host could not read
//   <data>/push/token        the device's registration token, kept across starts
//
// A message file is a JSON object:
//   {"data": {"masa": "42", "tur": "davet"},           string values, in order
//    "notification": {"title": "…", "body": "…"},      optional
//    "messageId": "…",                                  optional; made when missing
//    "opened": false}                                   optional: a tapped notification

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/messaging.hpp"
#include "platform/sim/sim_android.hpp"

namespace zarnovel::platform::desktop {

class PushFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PushFolder {
  // The messaging service's own limit on a message's payload (keys and values).
  static constexpr std::size_t PayloadLimit = 4096;
  // Largest message file read at all.
  static constexpr std::size_t FileLimit = 64 * 1024;

  explicit PushFolder(std::filesystem::path dataDir) : root(std::move(dataDir) / "push") {}
  std::filesystem::path root;
  std::filesystem::path Inbox() const { return root / "inbox"; }
  std::filesystem::path Bad() const { return root / "bad"; }
  std::filesystem::path Launch() const { return root / "launch.json"; }
  std::filesystem::path LaunchReported() const { return root / "launch.reported.json"; }
  std::filesystem::path Lock() const { return root / "host.lock"; }
  std::filesystem::path SendLock() const { return root / "send.lock"; }
  std::filesystem::path TokenFile() const { return root / "token"; }
};

// Reads a message file; throws PushFileError saying what is wrong.
CloudMessage ParsePushMessage(std::string_view json);
std::string PushMessageJson(const CloudMessage& message);
// A message id shaped like the service's ("0:<microseconds>%<16 hex digits>").
std::string NewMessageId();

enum class PushDelivery { RunningHost, NextStart };

struct PushSent {
  PushDelivery delivery;
  std::string messageId;
  // The message that waited as the next start's notification before this one took
  // its place; it now waits in the inbox for that start, as a message of its own.
  std::optional<std::string> earlier;
};

// The tool's side: reads and checks `messageFile`, gives it an id when it has none,
// and hands it to the running host, or leaves it as the notification the next start
// opens with (then it counts as tapped). Senders decide one at a time. Throws
// PushFileError; nothing is written then.
PushSent SendPush(const std::filesystem::path& dataDir, const std::filesystem::path& messageFile,
                  bool opened);

// The tool's side: gives the device a new registration token (kept for later
// starts); a running host tells its listeners. Throws PushFileError.
struct NewToken {
  std::string token;
  PushDelivery delivery;
};
NewToken RotatePushToken(const std::filesystem::path& dataDir);

// The launch intent's extras Android gives an app started from a tapped notification.
sim::LaunchExtras LaunchIntentExtras(const CloudMessage& message);

// The device token kept in the data folder, if there is a usable one.
std::optional<std::string> KeptDeviceToken(const std::filesystem::path& dataDir);
// Keeps `token` (durably: the call syncs, so it belongs on a worker).
bool KeepDeviceToken(const std::filesystem::path& dataDir, const std::string& token);

struct LaunchMessage {
  CloudMessage message;  // opened; its claim marks the SDK's copy as handed on
  bool sdkCopyPending;   // the SDK has not reported it to the game yet
};

// The host's side. Holds the host lock while it lives, and watches the inbox on a
// thread of its own: each message goes to `deliver` and each new token to
// `newToken` (on that thread); a message's file is removed by its claim, once the
// game has it. A file that cannot be read moves to bad/ with a line to `warn`. An
// inbox that cannot be changed is said once and looked into again every few seconds.
class PushInbox {
 public:
  using Deliver = std::function<void(CloudMessage)>;
  using NewTokenHandler = std::function<void(std::string)>;
  using Warn = std::function<void(const std::string&)>;

  PushInbox(const std::filesystem::path& dataDir, Deliver deliver, NewTokenHandler newToken,
            Warn warn);
  ~PushInbox();
  PushInbox(const PushInbox&) = delete;
  PushInbox& operator=(const PushInbox&) = delete;

  // The tapped notification this start opens with, if any. `openedId` is the id
  // the shell last handed out as its opening message. None (with a line to
  // `warn`) when the file could not change.
  std::optional<LaunchMessage> TakeLaunchMessage(const std::string& openedId);
  // Opens the start with it: Android's launch intent, and the SDK's opened copy
  // through `deliver` while the game has not had that. Gives its message id.
  std::optional<std::string> OpenStart(sim::AndroidControl& android, const std::string& openedId);
  bool HoldsLock() const { return lock_fd_ >= 0; }
  // Times the watching thread has looked (or decided not to look yet).
  std::size_t Sweeps() const { return sweeps_.load(); }

 private:
  struct Shared;
  void Watch(std::stop_token stop);
  void Sweep();

  PushFolder folder_;
  Deliver deliver_;
  NewTokenHandler newToken_;
  Warn warn_;
  std::shared_ptr<Shared> shared_;
  std::chrono::steady_clock::time_point retryAt_{};  // watching thread only
  std::atomic<std::size_t> sweeps_{0};
  int lock_fd_ = -1;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace zarnovel::platform::desktop
