#include "platform/desktop/push_inbox.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "platform/file_util.hpp"
#include "platform/sim/sim_messaging.hpp"

namespace zarnovel::platform::desktop {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// How often the host looks into its inbox; well inside the second a sender waits.
constexpr auto kSweepEvery = std::chrono::milliseconds(50);
// How often it looks again into an inbox it cannot change (a read-only folder).
constexpr auto kRetryEvery = std::chrono::seconds(5);

// Why files in `folder` could not be removed now, or nothing when they could.
std::optional<std::string> CannotChange(const fs::path& folder) {
  if (::access(folder.c_str(), W_OK) == 0) return std::nullopt;
  return std::string(std::strerror(errno));
}

// Keys the messaging service keeps for itself and refuses in a message's data.
bool Reserved(const std::string& key) {
  // The first three match whole keys, the last two match prefixes: "fromUser" passes, while
  // "google.ttl" and "gcmId" are refused.
  return key == "from" || key == "notification" || key == "message_type" ||
         key.rfind("google", 0) == 0 || key.rfind("gcm", 0) == 0;
}

// A missing field and a null one both give nullopt, while "" stays a present, empty text. `where`
// only prefixes the error, as in: notification "title" must be a string.
std::optional<std::string> OptionalText(const Json& object, const char* key, const char* where) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw PushFileError(std::string(where) + "\"" + key + "\" must be a string");
  return it->get<std::string>();
}

std::string ReadLimited(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw PushFileError("no message file " + file.string());
  // The size is checked before the content is loaded, so an oversized file never reaches memory.
  // Exactly 65536 bytes still pass.
  const auto size = fs::file_size(file, ec);
  if (ec) throw PushFileError("cannot read " + file.string() + ": " + ec.message());
  if (size > PushFolder::FileLimit)
    throw PushFileError("message file too large: " + std::to_string(size) + " bytes (most " +
                        std::to_string(PushFolder::FileLimit) + ")");
  auto text = ReadFile(file);
  if (!text) throw PushFileError("cannot read " + file.string());
  return *text;
}

// A file name in the inbox; names sort in the order things were sent.
std::string InboxName(const char* extension) {
  // Padding to twenty digits makes text order equal number order: 1700000000000000000 from process
  // 4242 becomes "01700000000000000000-4242.json". The process id keeps apart two senders that
  // read the same nanosecond.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  char name[64];
  std::snprintf(name, sizeof name, "%020lld-%d%s", static_cast<long long>(nanos),
                static_cast<int>(::getpid()), extension);
  return name;
}

// A token as the service hands them out: printable, no blanks, not huge.
bool TokenUsable(const std::string& token) {
  if (token.empty() || token.size() > 4096) return false;
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
  // refused as if they were control characters.
  for (const char c : token)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  return true;
}

// Strips line ends at the back only, so "abc\r\n" gives "abc". Blanks stay in and make TokenUsable
// refuse the text.
std::string TrimLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Callers run this before create_directories, which would otherwise build a new tree under a
// mistyped path and report success.
void NeedDataFolder(const fs::path& dataDir) {
  std::error_code ec;
  if (!fs::is_directory(dataDir, ec))
    throw PushFileError("no data folder " + dataDir.string() +
                        " (give the folder the host runs with, --data)");
}

// An exclusive lock on a lock file (the host's, held by a running host; the
// senders', held while one decides where its message goes).
enum class Wait { No, Briefly, UntilFree };
struct LockFile {
  int fd = -1;
  int openError = 0;  // errno when the file could not even be opened
  LockFile(const fs::path& file, Wait wait) {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      openError = errno;
      return;
    }
    if (wait == Wait::UntilFree) {
      int rc;
      while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (rc != 0) {
        ::close(fd);
        fd = -1;
      }
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (wait == Wait::No || std::chrono::steady_clock::now() > until) {
        ::close(fd);
        fd = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  LockFile(LockFile&& other) noexcept : fd(other.Release()) {}
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  LockFile& operator=(LockFile&&) = delete;
  int Release() {
    const int f = fd;
    fd = -1;
    return f;
  }
  ~LockFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

CloudMessage ParsePushMessage(std::string_view text) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw PushFileError(std::string("not valid JSON: ") + e.what());
  }
  if (!root.is_object()) throw PushFileError("a message is a JSON object");
  // Unknown names are errors rather than ignored, so a misspelt "mesageId" is reported instead of
  // silently getting a generated id.
  for (const auto& [key, value] : root.items()) {
    if (key != "data" && key != "notification" && key != "messageId" && key != "opened")
      throw PushFileError("unknown field \"" + key +
                          "\" (a message has data, notification, messageId, opened)");
  }
  CloudMessage message;
  // Counts bytes of data keys and values plus the notification's texts, not JSON punctuation or
  // the names "title" and "body". {"masa": "42"} adds 4 + 2 = 6.
  std::size_t payload = 0;
  if (const auto it = root.find("data"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) throw PushFileError("\"data\" must be an object of strings");
    for (const auto& [key, value] : it->items()) {
      if (key.empty()) throw PushFileError("a data key is empty");
      if (Reserved(key)) throw PushFileError("data key \"" + key + "\" is reserved");
      if (!value.is_string())
        throw PushFileError("data \"" + key + "\" must be a string (the service sends text only)");
      // The ordered JSON type and appending here keep the sender's key order.
      message.data.emplace_back(key, value.get<std::string>());
      payload += key.size() + message.data.back().second.size();
    }
  }
  if (const auto it = root.find("notification"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) throw PushFileError("\"notification\" must be an object");
    for (const auto& [key, value] : it->items())
      if (key != "title" && key != "body")
        throw PushFileError("unknown notification field \"" + key + "\" (title, body)");
    CloudNotification n{OptionalText(*it, "title", "notification "),
                        OptionalText(*it, "body", "notification ")};
    payload += n.title.value_or("").size() + n.body.value_or("").size();
    message.notification = std::move(n);
  }
  message.messageId = OptionalText(root, "messageId", "");
  if (const auto it = root.find("opened"); it != root.end() && !it->is_null()) {
    if (!it->is_boolean()) throw PushFileError("\"opened\" must be true or false");
    message.notificationOpened = it->get<bool>();
  }
  // An empty "data" object counts as no data, but an empty "notification" object is enough to
  // pass, because the optional is set.
  if (message.data.empty() && !message.notification)
    throw PushFileError("the message has neither data nor a notification");
  if (payload > PushFolder::PayloadLimit)
    throw PushFileError("message too large: " + std::to_string(payload) +
                        " bytes of payload (most " + std::to_string(PushFolder::PayloadLimit) +
                        ")");
  return message;
}

// Writes the form ParsePushMessage reads back. Unset optional fields are left out rather than
// written as null; "data" and "opened" are always present.
std::string PushMessageJson(const CloudMessage& message) {
  Json root = Json::object();
  Json data = Json::object();
  for (const auto& [key, value] : message.data) data[key] = value;
  root["data"] = std::move(data);
  if (message.notification) {
    Json n = Json::object();
    if (message.notification->title) n["title"] = *message.notification->title;
    if (message.notification->body) n["body"] = *message.notification->body;
    root["notification"] = std::move(n);
  }
  if (message.messageId) root["messageId"] = *message.messageId;
  root["opened"] = message.notificationOpened;
  return root.dump();
}

std::string NewMessageId() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::random_device device;
  // Two 32-bit draws, zero-padded to eight hex digits each, and the terminator fill the 17 bytes.
  char tail[17];
  std::snprintf(tail, sizeof tail, "%08x%08x", device(), device());
  return "0:" + std::to_string(micros) + "%" + tail;
}

namespace {

// The push folder made, and the senders' lock taken (waited for: another sender
// holds it only while it decides and writes).
LockFile SenderLock(const PushFolder& folder) {
  std::error_code ec;
  fs::create_directories(folder.Inbox(), ec);
  if (ec) throw PushFileError("cannot make " + folder.Inbox().string() + ": " + ec.message());
  LockFile lock(folder.SendLock(), Wait::UntilFree);
  if (lock.fd < 0)
    throw PushFileError("cannot lock " + folder.SendLock().string() + ": " + std::strerror(errno));
  return lock;
}

// The message waiting as the next start's tapped notification moves into the
// inbox, where that start gets it as a message of its own: a newer one takes its
// place without losing it. One rename, so a kill leaves it in one place or the
// other. Gives its id.
std::optional<std::string> ParkEarlierLaunch(const PushFolder& folder) {
  std::error_code ec;
  // One the SDK already reported to the game gives way to the newer tap.
  fs::remove(folder.LaunchReported(), ec);
  if (!fs::exists(folder.Launch(), ec)) return std::nullopt;
  std::string id = "(kimliksiz)";
  try {
    id = ParsePushMessage(ReadLimited(folder.Launch())).messageId.value_or(id);
  } catch (const PushFileError&) {
    // Unreadable, it goes into the inbox all the same: the host sets it aside there.
  }
  fs::rename(folder.Launch(), folder.Inbox() / InboxName(".json"), ec);
  if (ec)
    throw PushFileError("cannot move the waiting " + folder.Launch().string() +
                        " into the inbox: " + ec.message());
  return id;
}

}  // namespace

PushSent SendPush(const fs::path& dataDir, const fs::path& messageFile, bool opened) {
  NeedDataFolder(dataDir);
  auto message = ParsePushMessage(ReadLimited(messageFile));
  if (opened) message.notificationOpened = true;
  if (!message.messageId || message.messageId->empty()) message.messageId = NewMessageId();

  const PushFolder folder(dataDir);
  // One sender decides at a time: two at once would each see the other's hold on
  // the host lock as a running host.
  const LockFile sending = SenderLock(folder);
  // Holding the host lock means no host runs: the message waits for the next start,
  // which takes the lock before it looks. Otherwise the running host gets it.
  LockFile lock(folder.Lock(), Wait::No);
  PushSent sent{PushDelivery::RunningHost, message.messageId.value_or(""), std::nullopt};
  if (lock.fd >= 0) {
    sent.delivery = PushDelivery::NextStart;
    sent.earlier = ParkEarlierLaunch(folder);
    if (!WriteFileAtomic(folder.Launch(), PushMessageJson(message)))
      throw PushFileError("cannot write " + folder.Launch().string());
    return sent;
  }
  if (!WriteFileAtomic(folder.Inbox() / InboxName(".json"), PushMessageJson(message)))
    throw PushFileError("cannot write into " + folder.Inbox().string());
  return sent;
}

NewToken RotatePushToken(const fs::path& dataDir) {
  NeedDataFolder(dataDir);
  const PushFolder folder(dataDir);
  const LockFile sending = SenderLock(folder);
  NewToken result{sim::SimMessaging::RandomToken(), PushDelivery::NextStart};
  LockFile lock(folder.Lock(), Wait::No);
  if (!WriteFileAtomic(folder.TokenFile(), result.token + "\n"))
    throw PushFileError("cannot write " + folder.TokenFile().string());
  if (lock.fd < 0) {
    if (!WriteFileAtomic(folder.Inbox() / InboxName(".token"), result.token + "\n"))
      throw PushFileError("cannot write into " + folder.Inbox().string());
    result.delivery = PushDelivery::RunningHost;
  }
  return result;
}

sim::LaunchExtras LaunchIntentExtras(const CloudMessage& message) {
  // What the messaging service puts into the intent of a tapped notification: its
  // own entries around the sender's data.
  sim::LaunchExtras extras;
  extras.emplace_back("google.delivered_priority", "high");
  extras.emplace_back("google.sent_time",
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count()));
  extras.emplace_back("google.ttl", "2419200");
  extras.emplace_back("google.original_priority", "high");
  extras.emplace_back("from", "000000000000");
  if (message.messageId) extras.emplace_back("google.message_id", *message.messageId);
  if (message.notification) {
    if (message.notification->title)
      extras.emplace_back("gcm.notification.title", *message.notification->title);
    if (message.notification->body)
      extras.emplace_back("gcm.notification.body", *message.notification->body);
  }
  // For a message that came through ParsePushMessage, these keys cannot clash with the "from",
  // "google" and "gcm" entries above, since Reserved refuses them.
  for (const auto& [key, value] : message.data) extras.emplace_back(key, value);
  extras.emplace_back("collapse_key", "com.melvask.zarnovel");
  return extras;
}

std::optional<std::string> KeptDeviceToken(const fs::path& dataDir) {
  if (auto kept = ReadFile(PushFolder(dataDir).TokenFile())) {
    if (auto token = TrimLine(*kept); TokenUsable(token)) return token;
  }
  return std::nullopt;
}

bool KeepDeviceToken(const fs::path& dataDir, const std::string& token) {
  return WriteFileAtomic(PushFolder(dataDir).TokenFile(), token + "\n");
}

// What the watching thread and the claims (on the main thread) share: the files
// handed on and not yet claimed, and whether the inbox could not be changed.
struct PushInbox::Shared {
  std::mutex mutex;
  // A file handed on stays here until it is claimed; a file whose claim failed,
  // with the time it may be offered again.
  std::map<fs::path, std::optional<std::chrono::steady_clock::time_point>> held;
  bool unchangeableSaid = false;
  Warn warn;

  // Says once, until the inbox can be changed again, that it cannot.
  void Unchangeable(const fs::path& inbox, const std::string& why) {
    {
      std::lock_guard lock(mutex);
      if (unchangeableSaid) return;
      unchangeableSaid = true;
    }
    if (warn)
      warn("[Push] " + inbox.string() + " cannot be changed (" + why +
           "): its messages are not delivered until it can be; trying again every " +
           std::to_string(kRetryEvery.count()) + " s");
  }
};

PushInbox::PushInbox(const fs::path& dataDir, Deliver deliver, NewTokenHandler newToken, Warn warn)
    : folder_(dataDir),
      deliver_(std::move(deliver)),
      newToken_(std::move(newToken)),
      warn_(std::move(warn)),
      shared_(std::make_shared<Shared>()) {
  shared_->warn = warn_;
  std::error_code ec;
  fs::create_directories(folder_.Inbox(), ec);
  LockFile lock(folder_.Lock(), Wait::Briefly);
  lock_fd_ = lock.Release();
  if (lock_fd_ < 0 && warn_)
    warn_(lock.openError ? "[Push] " + folder_.Lock().string() + " cannot be opened (" +
                               std::strerror(lock.openError) + ")"
                         : "[Push] another host holds " + folder_.Lock().string() +
                               "; messages sent now may reach either");
  thread_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
}

PushInbox::~PushInbox() {
  // Stop and join come before the close, so the lock is held until the last sweep is over. What
  // the callbacks capture must live until then.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

namespace {

// The claim of a message kept in `file`: removes the file, once, on the caller's
// thread. Until then a kill leaves the message where the next start finds it.
std::function<bool()> RemovesFile(fs::path file, std::function<bool(std::error_code)> failed) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [file = std::move(file), failed = std::move(failed), done] {
    if (done->load()) return true;
    std::error_code ec;
    if (!fs::remove(file, ec) && ec) return failed ? failed(ec) : false;
    done->store(true);
    return true;
  };
}

}  // namespace

std::optional<LaunchMessage> PushInbox::TakeLaunchMessage(const std::string& openedId) {
  std::error_code ec;
  const bool waiting = fs::exists(folder_.Launch(), ec);
  const auto file = waiting ? folder_.Launch() : folder_.LaunchReported();
  if (!waiting && !fs::exists(file, ec)) return std::nullopt;
  // Opened with a file that cannot change, every start would open with it again.
  if (const auto why = CannotChange(folder_.root)) {
    if (warn_)
      warn_("[Push] " + file.string() + " cannot be removed (" + *why +
            "): this start does not open with it, so it never opens twice");
    return std::nullopt;
  }
  std::optional<LaunchMessage> launch;
  try {
    launch = LaunchMessage{ParsePushMessage(ReadLimited(file)), waiting};
  } catch (const PushFileError& e) {
    if (warn_) warn_("[Push] launch message refused: " + std::string(e.what()));
    fs::remove(file, ec);
    return std::nullopt;
  }
  auto& message = launch->message;
  message.notificationOpened = true;
  if (!waiting && message.messageId.value_or("") == openedId) {
    // Both the SDK's copy and the opening message have reached the game.
    fs::remove(file, ec);
    return std::nullopt;
  }
  if (waiting) {
    // The SDK's copy is marked as handed on right before the game sees it (one
    // rename); the file stays for the launch intent until the shell has handed
    // the opening message out as well. Killed before, the next start has both.
    message.claim = [from = folder_.Launch(), to = folder_.LaunchReported(),
                     done = std::make_shared<std::atomic<bool>>(false)] {
      std::error_code renameError;
      if (!done->exchange(true)) fs::rename(from, to, renameError);
      return true;
    };
  }
  return launch;
}

std::optional<std::string> PushInbox::OpenStart(sim::AndroidControl& android,
                                                const std::string& openedId) {
  auto launch = TakeLaunchMessage(openedId);
  if (!launch) return std::nullopt;
  // Android hands the app the notification's intent, and the SDK reports the
  // opened message as well (unless it already did before a kill).
  android.SetLaunchIntent(LaunchIntentExtras(launch->message));
  auto id = launch->message.messageId.value_or("(kimliksiz)");
  if (launch->sdkCopyPending && deliver_) deliver_(std::move(launch->message));
  return id;
}

void PushInbox::Watch(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    Sweep();
    std::unique_lock lock(mutex);
    // Nothing notifies this condition and its predicate is always false: the wait ends after 50
    // ms, or at once on a stop request, which a plain sleep would not notice. The mutex guards no
    // data; the wait just needs one.
    cv.wait_for(lock, stop, kSweepEvery, [] { return false; });
  }
}

void PushInbox::Sweep() {
  ++sweeps_;
  const auto now = std::chrono::steady_clock::now();
  if (now < retryAt_) return;
  // Nothing can be taken out of an inbox that cannot be changed: say so once and
  // look again slowly, instead of failing on every file 20 times a second.
  if (const auto why = CannotChange(folder_.Inbox())) {
    shared_->Unchangeable(folder_.Inbox(), *why);
    retryAt_ = now + kRetryEvery;
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->unchangeableSaid = false;
  }
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder_.Inbox(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if ((p.extension() == ".json" || p.extension() == ".token") &&
        p.filename().string().front() != '.')
      files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  {
    // Claimed files are gone from the folder: forget them.
    std::lock_guard lock(shared_->mutex);
    std::erase_if(shared_->held, [&files](const auto& entry) {
      return !std::binary_search(files.begin(), files.end(), entry.first);
    });
  }
  for (const auto& file : files) {
    if (file.extension() == ".token") {
      auto token = TrimLine(ReadFile(file).value_or(""));
      if (!fs::remove(file, ec)) continue;
      if (!TokenUsable(token)) {
        if (warn_) warn_("[Push] " + file.filename().string() + " refused: not a token");
      } else if (newToken_) {
        newToken_(std::move(token));
      }
      continue;
    }
    {
      std::lock_guard lock(shared_->mutex);
      const auto it = shared_->held.find(file);
      if (it != shared_->held.end()) {
        if (!it->second || now < *it->second) continue;
        shared_->held.erase(it);
      }
    }
    std::optional<CloudMessage> message;
    try {
      message = ParsePushMessage(ReadLimited(file));
    } catch (const PushFileError& e) {
      fs::create_directories(folder_.Bad(), ec);
      fs::rename(file, folder_.Bad() / file.filename(), ec);
      if (ec) fs::remove(file, ec);
      if (warn_) warn_("[Push] " + file.filename().string() + " refused: " + e.what());
      continue;
    }
    // The file stays until the game has the message (its claim removes it), so a
    // kill before loses nothing; until then this run does not offer it again.
    {
      std::lock_guard lock(shared_->mutex);
      shared_->held.emplace(file, std::nullopt);
    }
    std::weak_ptr<Shared> weak = shared_;
    const fs::path inbox = folder_.Inbox();
    message->claim = RemovesFile(file, [weak, file, inbox](std::error_code why) {
      // Not handed on: offered again later, and said once.
      if (auto shared = weak.lock()) {
        {
          std::lock_guard lock(shared->mutex);
          shared->held[file] = std::chrono::steady_clock::now() + kRetryEvery;
        }
        shared->Unchangeable(inbox, why.message());
      }
      return false;
    });
    if (deliver_) deliver_(std::move(*message));
  }
}

}  // namespace zarnovel::platform::desktop
