/*
 * Runs rooms on a Janus media server, with GStreamer peers carrying sound and pictures. Calls
 * become tasks in a room's inbox, beside the events of the server session, and one worker thread
 * takes them in turn. Connecting joins through a presence handle that hears the room's news; a
 * published track or a subscription then gets a handle and a peer of its own. Received media is
 * decoded into the track's ring or picture slot, from which the streams feed an audio player or a
 * texture. Session state belongs to the worker, while a mutex guards what other threads read.
 */
#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <variant>

#include "platform/frame_texture.hpp"
#include "platform/media_devices.hpp"
#include "platform/webrtc/gst_peer.hpp"
#include "platform/webrtc/janus_session.hpp"
#include "platform/webrtc/janus_token.hpp"
#include "platform/webrtc/webrtc_media.hpp"
#include "platform/webrtc/webrtc_room_sdk.hpp"

namespace zarnovel::platform::webrtc {

// Completes the type nested in the SDK class. It derives from WebRtcCounters so that a shared
// pointer to it converts to the CountersPtr that rooms, peers and streams hold; the counts thus
// outlive the SDK object while one of those still exists.
struct WebRtcRoomSdk::Counters : WebRtcCounters {};

namespace {

using namespace platform::room;
using Json = nlohmann::json;
using CountersPtr = std::shared_ptr<WebRtcCounters>;
// The protocol's reason for a client whose server lost its state (a restart).
constexpr int kStateMismatch = 6;
// How long a new feed or subscription may take to connect before it is made again.
// A connection on one machine is up in tens of milliseconds; the first DTLS handshake
// of a process, or a sanitizer build on a busy machine, takes seconds.
constexpr double kConnectSeconds = 8;

// A participant or feed id as the server writes it: a string (the rooms use string
// ids), or a number from a server that does not.
std::string IdOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  // Negative numbers, null and other types give an empty id, which callers read as "no id here".
  // The number 1234 gives "1234", so both spellings work as map keys.
  return {};
}
std::string IdOf(const Json& object, const char* key) {
  return object.contains(key) ? IdOf(object[key]) : std::string();
}

// A peer counted while it lives.
struct CountedPeer {
  CountedPeer(CountersPtr c, const std::string& description)
      : counters(std::move(c)), peer(description) {
    // Counted in the body, after the peer member is built: if the construction of the peer throws,
    // neither this line nor the destructor runs and the count stays right.
    ++counters->peers;
  }
  ~CountedPeer() { --counters->peers; }
  CountersPtr counters;
  GstPeer peer;
};

// ---- participants and tracks ----

class WParticipantBase {
 public:
  // The name from the token or the server's display field; the room groups feeds by it, so one
  // participant can own several feeds.
  std::optional<std::string> identity;
  std::string sid;
  std::atomic<int> quality{quality::Excellent};
};

// State shared by both kinds of remote track. The sid is that of the publication, "feed:mid".
class WRemoteTrackBase {
 public:
  WRemoteTrackBase(std::string sid, std::string name)
      : sid_(std::move(sid)), name_(std::move(name)) {}
  std::string sid_, name_;
  // Atomic because callers set it on their thread while a streaming thread reads it in
  // OnAudioSample.
  std::atomic<bool> enabled_{true};
  // Set by the room while subscribed: its statistics come from this peer.
  std::function<StatsOperationPtr()> stats;
};

class WRemoteAudioTrack final : public RemoteAudioTrack, public WRemoteTrackBase {
 public:
  using WRemoteTrackBase::WRemoteTrackBase;
  TrackKind Kind() const override { return TrackKind::Audio; }
  std::string Sid() const override { return sid_; }
  std::string Name() const override { return name_; }
  StatsOperationPtr GetStats() override;
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  // Shared so that the audio player's callback can keep the ring alive after the track itself is
  // released.
  std::shared_ptr<AudioRing> ring = std::make_shared<AudioRing>();
};

class WRemoteVideoTrack final : public RemoteVideoTrack, public WRemoteTrackBase {
 public:
  using WRemoteTrackBase::WRemoteTrackBase;
  TrackKind Kind() const override { return TrackKind::Video; }
  std::string Sid() const override { return sid_; }
  std::string Name() const override { return name_; }
  StatsOperationPtr GetStats() override;
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  // Shared between the decoder's streaming thread, which puts pictures in, and the video stream
  // that takes them; the statistics callback holds it weakly.
  std::shared_ptr<PictureSlot> pictures = std::make_shared<PictureSlot>();
};

// Gives an operation that has already failed, so a caller of GetStats handles a track without a
// peer the same way as a failed request and needs no null check.
StatsOperationPtr FailedStats(const std::string& why) {
  auto op = std::make_shared<StatsOperation>();
  op->Fail(why);
  return op;
}
StatsOperationPtr WRemoteAudioTrack::GetStats() {
  return stats ? stats() : FailedStats("not subscribed");
}
StatsOperationPtr WRemoteVideoTrack::GetStats() {
  return stats ? stats() : FailedStats("not subscribed");
}

class WRoom;

// One stream of a remote feed. It exists from the moment the server lists the feed, whether or not
// it is subscribed; Track() stays null until Subscribe has a working connection, and turns null
// again in EndSubscription.
class WRemotePublication final : public RemoteTrackPublication {
 public:
  WRemotePublication(std::weak_ptr<WRoom> room, std::string feedId, std::string streamMid,
                     TrackKind kind, std::string name)
      : room_(std::move(room)),
        feed(std::move(feedId)),
        mid(std::move(streamMid)),
        kind_(kind),
        name_(std::move(name)) {}
  // Feed "abc" with stream "0" gives "abc:0". The room uses the same text as the key of
  // subscriptions_, so both must be built alike.
  std::string Sid() const override { return feed + ":" + mid; }
  std::string Name() const override { return name_; }
  TrackKind Kind() const override { return kind_; }
  TrackSource Source() const override {
    return kind_ == TrackKind::Audio ? TrackSource::Microphone : TrackSource::Camera;
  }
  // The media server forwards no mute of a feed; a muted voice arrives as
  // silence, so a remote track never reads as muted here yet.
  bool Muted() const override { return false; }
  void SetSubscribed(bool subscribed) override;
  // Tells what was asked for, not what is connected: it is true while the subscription is still
  // being made. Track() shows whether media has been set up.
  bool Subscribed() const override { return wanted_; }
  std::shared_ptr<RemoteTrack> Track() const override {
    std::lock_guard lock(mutex_);
    return track_;
  }
  void SetTrack(std::shared_ptr<RemoteTrack> track) {
    std::lock_guard lock(mutex_);
    track_ = std::move(track);
  }
  // Set on the caller's thread and read again by the worker in Subscribe, so a withdrawn wish also
  // stops further attempts.
  std::atomic<bool> wanted_{false};

  std::weak_ptr<WRoom> room_;
  // The feed and mid never change after construction, so they are read from other threads without
  // the mutex.
  const std::string feed;
  const std::string mid;

 private:
  TrackKind kind_;
  std::string name_;
  mutable std::mutex mutex_;
  std::shared_ptr<RemoteTrack> track_;
};

class WRemoteParticipant final : public RemoteParticipant, public WParticipantBase {
 public:
  std::optional<std::string> Identity() const override { return identity; }
  std::string Sid() const override { return sid; }
  int ConnectionQuality() const override { return quality; }
  std::vector<std::shared_ptr<RemoteTrackPublication>> TrackPublications() const override {
    std::lock_guard lock(mutex);
    // A copy made under the lock: the caller may walk it while the worker adds or removes
    // publications.
    return {publications.begin(), publications.end()};
  }
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<WRemotePublication>> publications;
};

class WLocalAudioTrack final : public LocalAudioTrack {
 public:
  WLocalAudioTrack(std::string name, std::shared_ptr<AudioSource> source)
      : name_(std::move(name)), source_(std::move(source)) {}
  TrackKind Kind() const override { return TrackKind::Audio; }
  std::string Sid() const override { return sid; }
  std::string Name() const override { return name_; }
  StatsOperationPtr GetStats() override { return stats ? stats() : FailedStats("not published"); }
  // Works before publishing too: Apply finds an empty slot and does nothing, the wish stays in
  // muted_, and PublishOnce calls Apply once the slot is filled.
  void SetMute(bool muted) override {
    muted_ = muted;
    Apply();
  }
  bool Muted() const override { return muted_; }
  // The published voice follows both the track's and the source's mute.
  void Apply() {
    // Get hands over a new reference, so the element cannot vanish between this test and the
    // property change even if the worker empties the slot meanwhile; the reference is given back
    // below.
    if (GstElement* volume = volumeSlot.Get()) {
      g_object_set(volume, "mute", static_cast<gboolean>(muted_ || (source_ && source_->Muted())),
                   nullptr);
      gst_object_unref(volume);
    }
  }
  std::string sid;
  ElementSlot volumeSlot;
  std::function<StatsOperationPtr()> stats;

 private:
  std::string name_;
  std::shared_ptr<AudioSource> source_;
  std::atomic<bool> muted_{false};
};

class WLocalVideoTrack final : public LocalVideoTrack {
 public:
  WLocalVideoTrack(std::string name, std::shared_ptr<WebRtcVideoSource> videoSource)
      : name_(std::move(name)), source(std::move(videoSource)) {}
  TrackKind Kind() const override { return TrackKind::Video; }
  std::string Sid() const override { return sid; }
  std::string Name() const override { return name_; }
  StatsOperationPtr GetStats() override { return stats ? stats() : FailedStats("not published"); }
  // The mute lives in the source, so two tracks made from one source are muted together.
  void SetMute(bool muted) override { source->muted = muted; }
  bool Muted() const override { return source->muted; }
  std::string sid;
  std::function<StatsOperationPtr()> stats;

 private:
  std::string name_;

 public:
  std::shared_ptr<WebRtcVideoSource> source;
};

class WLocalParticipant final : public LocalParticipant, public WParticipantBase {
 public:
  explicit WLocalParticipant(std::weak_ptr<WRoom> room) : room_(std::move(room)) {}
  std::optional<std::string> Identity() const override { return identity; }
  std::string Sid() const override { return sid; }
  int ConnectionQuality() const override { return quality; }
  std::vector<std::shared_ptr<LocalTrackPublication>> TrackPublications() const override {
    std::lock_guard lock(mutex);
    return {publications.begin(), publications.end()};
  }
  OperationPtr PublishTrack(std::shared_ptr<LocalTrack> track,
                            const PublishOptions& options) override;
  void UnpublishTrack(const std::shared_ptr<LocalTrack>& track, bool stopOnUnpublish) override;

  mutable std::mutex mutex;
  // Changed by the worker under the mutex: PublishOnce adds an entry when the connection is up,
  // Unpublish removes it and Leave clears the list.
  std::vector<std::shared_ptr<PublishedLocalTrack>> publications;

 private:
  std::weak_ptr<WRoom> room_;
};

// ---- the room ----

struct Lost {
  std::string why;
};
using Task = std::function<void()>;
using Item = std::variant<Task, JanusSession::Event, Lost>;

// A room whose work happens on one thread. Public calls only queue tasks, and the worker runs them
// one at a time, so its session, feeds and subscriptions need no lock. Tasks keep the room alive
// through shared_from_this, so a room has to be owned by a shared_ptr before Connect or Disconnect
// is called.
class WRoom final : public Room, public std::enable_shared_from_this<WRoom> {
 public:
  explicit WRoom(CountersPtr counters) : counters_(std::move(counters)) {
    ++counters_->rooms;
    // Started in the constructor's body, when the members declared further down are initialized;
    // Run uses the inbox and its condition at once.
    worker_ = std::thread([this] { Run(); });
  }
  ~WRoom() override {
    Dispose();
    --counters_->rooms;
  }

  OperationPtr Connect(const std::string& url, const std::string& token,
                       const RoomOptions& options) override {
    auto op = std::make_shared<Operation>();
    Post([self = shared_from_this(), op, url, token, options] {
      self->DoConnect(op, url, token, options);
    });
    return op;
  }
  void Disconnect() override {
    Post([self = shared_from_this()] { self->Leave(reason::ClientInitiated, true); });
  }
  void Dispose() override {
    {
      std::lock_guard lock(inboxMutex_);
      if (stopping_) return;
    }
    if (std::this_thread::get_id() == worker_.get_id()) {
      // Raised from our own event: finish on a thread that may join the worker.
      std::thread([self = shared_from_this()] { self->Dispose(); }).detach();
      return;
    }
    // Queued before stopping_ is set, because Post drops whatever comes later. It captures a plain
    // this since the destructor also comes here, when shared_from_this would throw; the join below
    // keeps the object valid until the task has run.
    Post([this] { Leave(reason::ClientInitiated, false); });
    {
      std::lock_guard lock(inboxMutex_);
      stopping_ = true;
      inboxCv_.notify_all();
    }
    // Waits for the task in progress as well. A connect or publish that is waiting for the server
    // is woken by stopping_ and gives up once the inbox is empty.
    if (worker_.joinable()) worker_.join();
  }

  std::shared_ptr<LocalParticipant> Local() const override {
    std::lock_guard lock(stateMutex_);
    return local_;
  }
  std::vector<std::shared_ptr<RemoteParticipant>> RemoteParticipants() const override {
    std::lock_guard lock(stateMutex_);
    std::vector<std::shared_ptr<RemoteParticipant>> out;
    // The map's order, by identity, is the order of the result.
    for (const auto& [identity, p] : remotes_) out.push_back(p);
    return out;
  }
  int DisconnectReason() const override { return disconnectReason_; }

  void Post(Task task) {
    std::lock_guard lock(inboxMutex_);
    // After stopping_ the task is dropped without being run.
    if (stopping_) return;
    inbox_.emplace_back(std::move(task));
    inboxCv_.notify_all();
  }

  // ---- worker side ----
  OperationPtr Publish(const std::shared_ptr<LocalTrack>& track, const PublishOptions& options);
  void PublishOnce(const std::shared_ptr<LocalTrack>& track, const PublishOptions& options);
  void Unpublish(const std::shared_ptr<LocalTrack>& track);
  void Subscribe(const std::string& feed, const std::string& mid, bool on);

 private:
  // One publishing handle of a remote participant with its audio and video streams. Its key in
  // feeds_ is the feed id, while identity leads to the participant in remotes_.
  struct Feed {
    std::string id;
    std::string identity;
    std::vector<std::shared_ptr<WRemotePublication>> publications;
  };
  struct Subscription {
    std::uint64_t handle = 0;
    std::shared_ptr<CountedPeer> peer;
    // Null until the connection is up and trackSubscribed is raised. EndSubscription looks at it
    // so that trackUnsubscribed is raised only for a track that was announced.
    std::shared_ptr<RemoteTrack> track;
    std::shared_ptr<WRemotePublication> publication;
  };
  struct Publisher {
    std::uint64_t handle = 0;
    std::string feed;
    std::shared_ptr<CountedPeer> peer;
  };

  void Run() {
    for (;;) {
      Item item;
      // Items that WaitFor put aside arrived before those still in the inbox, so they go first.
      // This keeps the server's events in their order of arrival.
      if (!deferred_.empty()) {
        item = std::move(deferred_.front());
        deferred_.pop_front();
      } else {
        std::unique_lock lock(inboxMutex_);
        inboxCv_.wait(lock, [&] { return stopping_ || !inbox_.empty(); });
        // Empty after the wait can only mean stopping_. Items queued earlier, the Leave from
        // Dispose among them, are taken before the loop ends.
        if (inbox_.empty()) break;
        item = std::move(inbox_.front());
        inbox_.pop_front();
      }
      // Called with no lock held, as the handlers queue new tasks and wait on the inbox
      // themselves.
      Handle(std::move(item));
    }
    // Stopping: whatever is left runs now (the last Leave among it).
    std::deque<Item> rest;
    {
      std::lock_guard lock(inboxMutex_);
      rest.swap(inbox_);
    }
    for (auto& item : deferred_) Handle(std::move(item));
    for (auto& item : rest)
      if (std::holds_alternative<Task>(item)) Handle(std::move(item));
    session_.reset();
  }

  void Handle(Item item) {
    try {
      if (auto* task = std::get_if<Task>(&item)) {
        (*task)();
      } else if (auto* event = std::get_if<JanusSession::Event>(&item)) {
        Dispatch(*event);
      } else if (auto* lost = std::get_if<Lost>(&item)) {
        OnLost(lost->why);
      }
    } catch (const std::exception&) {
      // One failed step must not stop the room's worker; its operation reports it.
    }
  }

  // Waits for the event of `handle` that `match` accepts; every other item waits
  // its turn after the current task.
  Json WaitFor(std::uint64_t handle, const std::function<bool(const Json&)>& match,
               double seconds) {
    // One deadline for the whole wait: unrelated items that arrive in between do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      std::unique_lock lock(inboxMutex_);
      if (!inboxCv_.wait_until(lock, deadline, [&] { return stopping_ || !inbox_.empty(); }))
        throw std::runtime_error("the media server did not answer in time");
      // Closing ends the wait only when the inbox is empty, so an answer that is already queued is
      // still found.
      if (inbox_.empty()) throw std::runtime_error("the room is closing");
      Item item = std::move(inbox_.front());
      // Only the inbox is searched, not deferred_. Steps that wait for several events of one
      // handle must therefore wait in the order the server sends them: joined, then the session
      // description, then webrtcup.
      inbox_.pop_front();
      lock.unlock();
      if (auto* event = std::get_if<JanusSession::Event>(&item); event && event->handle == handle) {
        const Json& body = event->body;
        if (body.contains("plugindata")) {
          const Json& data = body["plugindata"]["data"];
          // An error reply to this handle ends the wait as an exception with the server's code and
          // text. It is used up here and not deferred, since it answers the current task.
          if (data.contains("error_code"))
            throw JanusError(data.value("error_code", 0), data.value("error", "the room refused"));
        }
        if (match(body)) return body;
      }
      if (std::holds_alternative<Lost>(item)) {
        // The loss fails the current task but is kept, so that OnLost still runs afterwards and
        // the room leaves properly.
        deferred_.push_back(std::move(item));
        throw std::runtime_error("the media server is gone");
      }
      // Events of the awaited handle that match turned down are put aside too, not thrown away.
      deferred_.push_back(std::move(item));
    }
  }

  static bool IsJoined(const Json& body) {
    return body.contains("plugindata") &&
           body["plugindata"]["data"].value("videoroom", "") == "joined";
  }
  static bool HasJsep(const Json& body) { return body.contains("jsep"); }

  // Opens a new handle on the room plugin and sends the join request. It returns once the request
  // is sent, so the caller still has to wait for the reply: "joined" for a publisher, an offer for
  // a subscriber.
  std::uint64_t AttachJoined(const std::string& ptype, Json extra) {
    const auto handle = session_->Attach(kRoomPlugin);
    Json join = {{"request", "join"}, {"ptype", ptype}, {"room", room_}, {"token", roomToken_}};
    // Fields in extra replace those of the same name set above.
    join.update(extra);
    session_->Message(handle, join);
    return handle;
  }

  void DoConnect(const OperationPtr& op, const std::string& url, const std::string& token,
                 const RoomOptions& options) {
    try {
      // The table token carries both the claims (room and identity) and two separate tokens: the
      // session part goes to JanusSession, the room part into each join request.
      const auto claims = ReadTableToken(token);
      const auto parts = SplitTableToken(token);
      if (!claims || !parts) throw std::runtime_error("not a table token");
      autoSubscribe_ = options.autoSubscribe;
      url_ = url;
      room_ = claims->room;
      roomToken_ = parts->room;
      // The session belongs to the room, so its callbacks hold the room weakly; a strong reference
      // would form a cycle and the room would never be destroyed.
      std::weak_ptr<WRoom> weak = weak_from_this();
      session_ = std::make_unique<JanusSession>(
          url, parts->session,
          [weak](const JanusSession::Event& event) {
            if (auto self = weak.lock()) self->Enqueue(event);
          },
          [weak](const std::string& why) {
            if (auto self = weak.lock()) self->Enqueue(Lost{why});
          });
      // This handle joins as a publisher but publishes nothing. It stands for our presence and is
      // the one Dispatch listens to for news; PublishOnce makes a separate handle for each track.
      presence_ = AttachJoined("publisher", {{"display", claims->identity}});
      const Json joined = WaitFor(presence_, IsJoined, 10);
      const Json& data = joined["plugindata"]["data"];
      auto local = std::make_shared<WLocalParticipant>(weak_from_this());
      local->identity = claims->identity;
      // The id of the presence handle. Dispatch compares it with "leaving" and "kicked" to notice
      // that we were removed ourselves.
      local->sid = IdOf(data, "id");
      // Kept for Subscribe, whose join request sends it back to the server.
      privateId_ = data.contains("private_id") ? data["private_id"] : Json();
      {
        std::lock_guard lock(stateMutex_);
        local_ = local;
        identity_ = claims->identity;
        connected_ = true;
      }
      // Succeeds before the people already present are announced, so the events for them are
      // raised after the connection counts as made.
      op->Succeed();
      if (data.contains("attendees"))
        for (const auto& a : data["attendees"]) Attendee(a);
      if (data.contains("publishers"))
        for (const auto& p : data["publishers"]) Publishers(p);
    } catch (const std::exception& e) {
      session_.reset();
      op->Fail(e.what());
    }
  }

  // Takes what the session's callbacks bring in. Like Post, it drops items once the room is
  // stopping.
  void Enqueue(Item item) {
    std::lock_guard lock(inboxMutex_);
    if (stopping_) return;
    inbox_.push_back(std::move(item));
    inboxCv_.notify_all();
  }

  std::shared_ptr<WRemoteParticipant> Participant(const std::string& identity,
                                                  const std::string& id) {
    std::lock_guard lock(stateMutex_);
    // Creates an empty entry when the identity is new. The sid is set only then, so the first id
    // seen for a person stays, even if more feeds of the same person follow.
    auto& p = remotes_[identity];
    if (!p) {
      p = std::make_shared<WRemoteParticipant>();
      p->identity = identity;
      p->sid = id;
    }
    return p;
  }

  void Attendee(const Json& a) {
    const std::string display = a.value("display", "");
    // Our own joins come back under our identity and are skipped, as are entries without a display
    // name, which could not be assigned to a participant.
    if (display.empty() || display == identity_) return;
    const std::string id = IdOf(a, "id");
    presenceOf_[id] = display;
    Participant(display, id);
  }

  // A publisher feed as the server lists it; ours are skipped.
  void Publishers(const Json& p) {
    const std::string display = p.value("display", "");
    const std::string id = IdOf(p, "id");
    // A feed that is already known is skipped, so being listed twice raises no second
    // trackPublished.
    if (id.empty() || display.empty() || display == identity_ || feeds_.contains(id)) return;
    auto participant = Participant(display, id);
    Feed feed{id, display, {}};
    if (p.contains("streams")) {
      for (const auto& s : p["streams"]) {
        const std::string type = s.value("type", "");
        // Only audio and video become publications; streams of another type and disabled ones are
        // passed over.
        if ((type != "audio" && type != "video") || s.value("disabled", false)) continue;
        auto pub = std::make_shared<WRemotePublication>(
            weak_from_this(), id, s.value("mid", "0"),
            type == "audio" ? TrackKind::Audio : TrackKind::Video,
            s.value("description", type == "audio" ? "mikrofon" : "kamera"));
        feed.publications.push_back(pub);
      }
    }
    // Stored before any event is raised or task queued, because Subscribe looks the feed up here
    // and gives up when it is missing.
    feeds_[id] = feed;
    for (const auto& pub : feed.publications) {
      {
        std::lock_guard lock(participant->mutex);
        participant->publications.push_back(pub);
      }
      trackPublished.Raise(pub, participant);
      if (autoSubscribe_) {
        pub->wanted_ = true;
        // Queued instead of called: a subscription holds the worker while it waits for the server,
        // and this way the remaining streams are announced first.
        Post([self = shared_from_this(), feed = id, mid = pub->mid] {
          self->Subscribe(feed, mid, true);
        });
      }
    }
  }

  // Ends a feed's subscriptions, then takes back its publications. Unknown ids are ignored, so it
  // does not matter that the server may report one feed as both unpublished and leaving.
  void RemoveFeed(const std::string& id) {
    auto it = feeds_.find(id);
    if (it == feeds_.end()) return;
    Feed feed = std::move(it->second);
    // Taken out of the map before the events, so a task that runs later no longer finds the feed
    // and cannot subscribe to it again.
    feeds_.erase(it);
    std::shared_ptr<WRemoteParticipant> participant;
    {
      std::lock_guard lock(stateMutex_);
      if (auto p = remotes_.find(feed.identity); p != remotes_.end()) participant = p->second;
    }
    for (const auto& pub : feed.publications) {
      EndSubscription(pub->Sid(), participant);
      if (participant) {
        std::lock_guard lock(participant->mutex);
        std::erase(participant->publications, pub);
      }
      trackUnpublished.Raise(pub, participant);
    }
  }

  void EndSubscription(const std::string& sid,
                       const std::shared_ptr<WRemoteParticipant>& participant) {
    auto it = subscriptions_.find(sid);
    if (it == subscriptions_.end()) return;
    Subscription sub = std::move(it->second);
    subscriptions_.erase(it);
    try {
      session_->Detach(sub.handle);
    } catch (const std::exception&) {
      // The server forgot it already (the feed left).
    }
    sub.publication->SetTrack(nullptr);
    // The subscription holds the lasting reference to the peer, and statistics only a weak one, so
    // the peer is let go before trackUnsubscribed is raised.
    sub.peer.reset();
    if (sub.track) trackUnsubscribed.Raise(sub.track, sub.publication, participant);
  }

  void ParticipantGone(const std::string& identity) {
    // The ids are collected first because RemoveFeed erases from feeds_, which would invalidate
    // the iterator of a loop over it.
    std::vector<std::string> gone;
    for (const auto& [id, feed] : feeds_)
      if (feed.identity == identity) gone.push_back(id);
    for (const auto& id : gone) RemoveFeed(id);
    std::shared_ptr<WRemoteParticipant> participant;
    {
      std::lock_guard lock(stateMutex_);
      if (auto p = remotes_.find(identity); p != remotes_.end()) {
        participant = p->second;
        remotes_.erase(p);
      }
    }
    speaking_.erase(identity);
    // Raised after the feeds are gone, so trackUnsubscribed and trackUnpublished come before
    // participantDisconnected.
    if (participant) participantDisconnected.Raise(participant);
  }

  void Dispatch(const JanusSession::Event& event) {
    const Json& body = event.body;
    // Handled before the check below, since candidates arrive on the handle of a publication or
    // subscription and not on the presence handle.
    if (body.value("janus", "") == "trickle") return Trickled(event.handle, body);
    // Every handle in the room hears the room's news: the presence handle's copy counts.
    if (event.handle != presence_ || !body.contains("plugindata")) return;
    const Json& data = body["plugindata"]["data"];
    const std::string kind = data.value("videoroom", "");
    if (kind == "destroyed") return Leave(reason::RoomDeleted, true);
    if (kind == "talking" || kind == "stopped-talking") return Talking(data, kind == "talking");
    if (kind != "event") return;
    if (data.contains("joining")) Attendee(data["joining"]);
    if (data.contains("publishers"))
      for (const auto& p : data["publishers"]) Publishers(p);
    if (const std::string gone = IdOf(data, "unpublished"); !gone.empty() && gone != "ok")
      RemoveFeed(gone);
    for (const char* key : {"leaving", "kicked"}) {
      const std::string id = IdOf(data, key);
      // "ok" answers our own leave request.
      if (id.empty() || id == "ok") continue;
      // Our own presence id: the server put us out, so the whole room is left and the rest of the
      // message no longer matters.
      if (local_ && id == local_->sid) return Leave(reason::ParticipantRemoved, true);
      RemoveFeed(id);
      // Only ids that Attendee recorded end a participant; for other ids the feed alone is
      // removed.
      if (auto p = presenceOf_.find(id); p != presenceOf_.end()) {
        const std::string identity = p->second;
        presenceOf_.erase(p);
        ParticipantGone(identity);
      }
    }
  }

  void Trickled(std::uint64_t handle, const Json& body) {
    if (!body.contains("candidate")) return;
    const Json& c = body["candidate"];
    if (!c.contains("candidate")) return;  // the end of the candidates
    GstPeer* peer = nullptr;
    for (auto& [track, pub] : publishers_)
      if (pub.handle == handle) peer = &pub.peer->peer;
    for (auto& [sid, sub] : subscriptions_)
      if (sub.handle == handle) peer = &sub.peer->peer;
    // A candidate for a handle that has no registered peer is dropped.
    if (peer) peer->AddCandidate(c.value("sdpMLineIndex", 0u), c.value("candidate", ""));
  }

  void Talking(const Json& data, bool talking) {
    auto feed = feeds_.find(IdOf(data, "id"));
    if (feed == feeds_.end()) return;
    // Both branches yield whether the set really changed: a second "talking" for the same identity
    // inserts nothing and raises no event.
    const bool changed = talking ? speaking_.insert(feed->second.identity).second
                                 : speaking_.erase(feed->second.identity) > 0;
    if (!changed) return;
    std::vector<std::shared_ptr<platform::room::Participant>> speakers;
    {
      std::lock_guard lock(stateMutex_);
      for (const auto& identity : speaking_)
        if (auto p = remotes_.find(identity); p != remotes_.end()) speakers.push_back(p->second);
    }
    // The event carries the full list of current speakers, not just the one who changed, so an
    // empty list means silence.
    activeSpeakersChanged.Raise(speakers);
  }

  void OnLost(const std::string&) {
    // A loss before the join is complete, or after leaving, has nothing to report; a failing
    // connect tells its own operation.
    if (!connected_) return;
    reconnecting.Raise(this);
    // A session lives on the server only: once the poll is lost for good, the
    // server restarted or is gone, and the table must be joined anew.
    bool answers = false;
    // Asks the server for its public information to choose the reason: if it answers, it is
    // running but our session is lost (state mismatch); if the request throws, it counts as shut
    // down. In both cases the room is left below.
    try {
      JanusSession::Post(url_, "/info", {{"janus", "info"}}, 2);
      answers = true;
    } catch (const std::exception&) {
    }
    Leave(answers ? kStateMismatch : reason::ServerShutdown, true);
  }

  // Leaves the room (when still in it) and reports the reason.
  void Leave(int why, bool raise) {
    bool wasConnected = false;
    {
      std::lock_guard lock(stateMutex_);
      wasConnected = connected_;
      connected_ = false;
    }
    // Nothing to leave: a second Leave, such as the one from Dispose after a Disconnect, ends here
    // and neither changes the reason nor raises an event.
    if (!wasConnected && !session_) return;
    disconnectReason_ = why;
    std::vector<std::string> subs;
    for (const auto& [sid, sub] : subscriptions_) subs.push_back(sid);
    // Must come before the session is released below, since each subscription detaches through it.
    // The sids were copied because this call erases from the map, and handlers of
    // trackUnsubscribed receive a null participant here.
    for (const auto& sid : subs) EndSubscription(sid, nullptr);
    publishers_.clear();
    feeds_.clear();
    {
      std::lock_guard lock(stateMutex_);
      remotes_.clear();
      if (local_) {
        // Locks the participant inside stateMutex_; code that needs both must take them in this
        // order to avoid a deadlock.
        std::lock_guard pubs(local_->mutex);
        local_->publications.clear();
      }
    }
    session_.reset();  // destroys the session on the server, which ends our feeds
    // Raised last, when the participants and publications are already cleared. A room that never
    // finished joining raises nothing.
    if (raise && wasConnected) disconnected.Raise(this);
  }

  CountersPtr counters_;
  std::thread worker_;
  std::mutex inboxMutex_;
  std::condition_variable inboxCv_;
  std::deque<Item> inbox_;
  // Guarded by inboxMutex_. It goes from false to true once and does not return.
  bool stopping_ = false;

  // Worker thread only.
  std::deque<Item> deferred_;
  // Null before Connect, after a failed one and after Leave; tasks that may run at such times
  // check it first.
  std::unique_ptr<JanusSession> session_;
  std::string url_, room_, roomToken_;
  std::uint64_t presence_ = 0;
  Json privateId_;
  bool autoSubscribe_ = true;
  std::map<std::string, Feed> feeds_;
  std::map<std::string, std::string> presenceOf_;
  // Keyed by publication sid, for example "abc:0".
  std::map<std::string, Subscription> subscriptions_;
  // Keyed by the address of the track, which is how PublishOnce refuses a track that is already
  // published.
  std::map<LocalTrack*, Publisher> publishers_;
  // Identities rather than feed ids, as the event reports participants.
  std::set<std::string> speaking_;

  // Guards local_, remotes_, identity_ and connected_ against readers on other threads. The worker
  // alone writes them, so it may read them without the lock, but has to take it for writing.
  mutable std::mutex stateMutex_;
  std::shared_ptr<WLocalParticipant> local_;
  std::map<std::string, std::shared_ptr<WRemoteParticipant>> remotes_;
  std::string identity_;
  bool connected_ = false;
  // Atomic, not guarded: any thread may ask for the reason while the worker sets it.
  std::atomic<int> disconnectReason_{reason::UnknownReason};

  friend class WLocalParticipant;
};

// ---- publishing and subscribing (worker side) ----

std::string AudioPipeline(std::uint64_t bitrate) {
  // The bitrate is clamped to 6000 to 510000, so 4000 becomes 6000 and 64000 passes unchanged. The
  // names matter: PublishOnce finds the volume element as "vol" to mute it, and "webrtc." links
  // the payloader to the webrtcbin declared after it.
  return "audiotestsrc is-live=true wave=sine freq=330 volume=0.4 ! volume name=vol ! "
         "audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! "
         "opusenc bitrate=" +
         std::to_string(std::clamp<std::uint64_t>(bitrate, 6000, 510000)) +
         " ! rtpopuspay pt=111 ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! "
         "webrtc. webrtcbin name=webrtc bundle-policy=max-bundle";
}

std::string VideoPipeline(int width, int height, std::uint64_t bitrate) {
  // The width and height are fixed in the caps, so the buffers pushed into "src" must be RGBA of
  // just this size. A bitrate under 50000 is raised to it. A keyframe comes at least every 48
  // pictures, which is 2 seconds at the source's default rate of 24.
  return "appsrc name=src is-live=true format=time do-timestamp=true "
         "caps=video/x-raw,format=RGBA,width=" +
         std::to_string(width) + ",height=" + std::to_string(height) +
         ",framerate=0/1 ! videoconvert ! video/x-raw,format=I420 ! "
         "vp8enc deadline=1 cpu-used=8 end-usage=cbr threads=2 keyframe-max-dist=48 "
         "error-resilient=partitions target-bitrate=" +
         std::to_string(std::max<std::uint64_t>(bitrate, 50000)) +
         " ! rtpvp8pay pt=96 picture-id-mode=15-bit ! "
         "application/x-rtp,media=video,encoding-name=VP8,payload=96 ! "
         "webrtc. webrtcbin name=webrtc bundle-policy=max-bundle";
}

// Statistics of a peer, asked on the room's worker.
std::function<StatsOperationPtr()> StatsOf(std::weak_ptr<WRoom> room,
                                           std::weak_ptr<CountedPeer> peer,
                                           std::function<FrameCounters()> frames) {
  // The returned function holds the room and the peer weakly, so a track kept by the caller keeps
  // neither alive. The request runs as a task, and a peer that has ended by then makes it fail
  // with a reason.
  return [room, peer, frames] {
    auto op = std::make_shared<StatsOperation>();
    auto r = room.lock();
    if (!r) {
      op->Fail("the room is gone");
      return op;
    }
    r->Post([op, peer, frames] {
      auto p = peer.lock();
      if (!p) return op->Fail("the track is gone");
      GstStructure* stats = p->peer.Stats();
      if (!stats) return op->Fail("no statistics");
      // The frame numbers are read now, on the worker, not when the request was made. The
      // structure is ours and is freed only after ReadStats has copied from it.
      op->Complete(ReadStats(stats, frames ? frames() : FrameCounters{}));
      gst_structure_free(stats);
    });
    return op;
  };
}

OperationPtr WLocalParticipant::PublishTrack(std::shared_ptr<LocalTrack> track,
                                             const PublishOptions& options) {
  auto room = room_.lock();
  if (!room || !track) {
    auto op = std::make_shared<Operation>();
    // Reported through the operation, so a caller sees a missing room or track in the same way as
    // a publish that failed later.
    op->Fail(room ? "no track" : "the room is gone");
    return op;
  }
  return room->Publish(track, options);
}

void WLocalParticipant::UnpublishTrack(const std::shared_ptr<LocalTrack>& track, bool) {
  if (auto room = room_.lock()) room->Unpublish(track);
}

OperationPtr WRoom::Publish(const std::shared_ptr<LocalTrack>& track,
                            const PublishOptions& options) {
  auto op = std::make_shared<Operation>();
  // The attempts occupy the worker: room events that arrive meanwhile are put aside by WaitFor and
  // handled afterwards. The operation fails with the error of the last attempt.
  Post([self = shared_from_this(), op, track, options] {
    // The first DTLS handshake of a process may miss the server's early retransmits
    // and only finish many seconds later: a feed that is not up in a few seconds is
    // dropped and published again.
    std::string error;
    for (int attempt = 0; attempt < 3; ++attempt) {
      try {
        self->PublishOnce(track, options);
        return op->Succeed();
      } catch (const std::exception& e) {
        error = e.what();
        // Without a connection another attempt cannot succeed, so the first "not connected" ends
        // the loop.
        if (!self->connected_) break;
      }
    }
    op->Fail(error);
  });
  return op;
}

void WRoom::PublishOnce(const std::shared_ptr<LocalTrack>& track, const PublishOptions& options) {
  if (!connected_ || !session_) throw std::runtime_error("not connected");
  // Checked before the try block below: its handler erases the entry of this track, which here
  // would end the earlier publication.
  if (publishers_.contains(track.get())) throw std::runtime_error("already published");
  auto* audio = dynamic_cast<WLocalAudioTrack*>(track.get());
  auto* video = dynamic_cast<WLocalVideoTrack*>(track.get());
  if (!audio && !video) throw std::runtime_error("not a track of this SDK");
  std::shared_ptr<CountedPeer> peer;
  if (audio) {
    peer = std::make_shared<CountedPeer>(
        counters_,
        AudioPipeline(options.audioEncoding ? options.audioEncoding->maxBitrate : 64000));
  } else {
    // A texture that has no size yet counts as 1 by 1, as caps with a zero size would not be
    // valid.
    const auto& texture = video->source->Texture();
    peer = std::make_shared<CountedPeer>(
        counters_,
        VideoPipeline(std::max(1, texture->Width()), std::max(1, texture->Height()),
                      options.videoEncoding ? options.videoEncoding->maxBitrate : 512000));
  }
  peer->peer.Play();
  if (video) {
    // The offer names the stream's SSRC from the caps that have reached webrtcbin; a
    // camera that sends its first picture only later would send under another SSRC,
    // which the server drops. One black picture settles them first.
    const auto& texture = video->source->Texture();
    // Four bytes for each RGBA pixel: 640 by 360 gives 921600. The factors are widened first so
    // that the product is not computed in int.
    const std::size_t size = static_cast<std::size_t>(std::max(1, texture->Width())) *
                             static_cast<std::size_t>(std::max(1, texture->Height())) * 4;
    GstBuffer* black = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_memset(black, 0, 0, size);
    GstElement* src = peer->peer.Element("src");
    // The push takes over the buffer, so only the element's reference is released here.
    gst_app_src_push_buffer(GST_APP_SRC(src), black);
    gst_object_unref(src);
    if (!peer->peer.WaitSending(2)) throw std::runtime_error("the camera's encoder does not start");
  }
  // Joins under our own identity, which lets the other clients assign this feed to the participant
  // they already know.
  const auto handle = AttachJoined("publisher", {{"display", identity_}});
  try {
    const Json joined = WaitFor(handle, IsJoined, 10);
    const std::string feed = IdOf(joined["plugindata"]["data"], "id");
    // Made after the encoder has started, so the offer of a camera already names its stream.
    const std::string offer = peer->peer.Offer();
    // Zero leaves the field out of the request. The voice is limited by its encoder alone; a
    // camera without options still encodes at the default 512000 chosen above.
    const std::uint64_t bitrate =
        audio ? 0 : (options.videoEncoding ? options.videoEncoding->maxBitrate : 0);
    // The single stream has mid "0", and its description carries the track's name: Publishers on
    // the other side reads it back as the name of the publication.
    Json publish = {
        {"request", "publish"},
        {"descriptions", Json::array({{{"mid", "0"}, {"description", track->Name()}}})}};
    if (bitrate) publish["bitrate"] = bitrate;
    session_->Message(handle, publish, Json{{"type", "offer"}, {"sdp", offer}});
    const Json answer = WaitFor(handle, HasJsep, 10);
    peer->peer.SetAnswer(answer["jsep"].value("sdp", ""));
    // Trickled candidates of the server reach the peer from here on.
    publishers_[track.get()] = Publisher{handle, feed, peer};
    WaitFor(
        handle, [](const Json& body) { return body.value("janus", "") == "webrtcup"; },
        kConnectSeconds);
    // The server's webrtcup reports its side only; our own peer has to be connected too before the
    // track counts as published.
    if (!peer->peer.WaitConnected(kConnectSeconds))
      throw std::runtime_error("the connection is not up");
    const std::string sid = feed + ":0";
    std::weak_ptr<CountedPeer> weakPeer = peer;
    if (audio) {
      GstElement* volume = peer->peer.Element("vol");
      // The slot takes its own reference, so the one from Element is released next. Apply then
      // passes on a mute that was set before publishing.
      audio->volumeSlot.Set(volume);
      gst_object_unref(volume);
      audio->Apply();
      audio->sid = sid;
      audio->stats = StatsOf(weak_from_this(), weakPeer, nullptr);
    } else {
      if (options.videoEncoding && options.videoEncoding->maxFramerate > 0)
        video->source->maxFramerate = options.videoEncoding->maxFramerate;
      video->sid = sid;
      GstElement* src = peer->peer.Element("src");
      const auto& texture = video->source->Texture();
      // The size is recorded before the encoder is handed over, so the source knows it by the time
      // it can push a picture.
      video->source->EncoderSize(std::max(1, texture->Width()), std::max(1, texture->Height()));
      video->source->Encoder().Set(src);
      gst_object_unref(src);
      std::weak_ptr<WebRtcVideoSource> source = video->source;
      video->stats = StatsOf(weak_from_this(), weakPeer, [source] {
        FrameCounters f;
        if (auto s = source.lock()) {
          f.width = s->width.load();
          f.height = s->height.load();
        }
        return f;
      });
    }
    // Listed as the final step, so the participant's publications contain only tracks whose
    // connection came up.
    std::lock_guard lock(local_->mutex);
    local_->publications.push_back(std::make_shared<PublishedLocalTrack>(track, options.source));
  } catch (...) {
    // Undoes the attempt: the entry and the server's handle go, then the error travels on to
    // Publish, which may start afresh with a new peer and handle.
    publishers_.erase(track.get());
    try {
      session_->Detach(handle);
    } catch (const std::exception&) {
      // The session is gone; so is the handle.
    }
    throw;
  }
}

void WRoom::Unpublish(const std::shared_ptr<LocalTrack>& track) {
  Post([self = shared_from_this(), track] {
    auto it = self->publishers_.find(track.get());
    // Not published, or already ended by Leave, which clears this map: nothing to do.
    if (it == self->publishers_.end()) return;
    Publisher pub = std::move(it->second);
    self->publishers_.erase(it);
    // The slots are emptied first, so the source stops feeding and the track stops muting a
    // pipeline that is about to end. The peer itself lives in pub until the task is done.
    if (auto* video = dynamic_cast<WLocalVideoTrack*>(track.get()))
      video->source->Encoder().Set(nullptr);
    if (auto* audio = dynamic_cast<WLocalAudioTrack*>(track.get())) audio->volumeSlot.Set(nullptr);
    try {
      self->session_->Message(pub.handle, {{"request", "unpublish"}});
      self->session_->Detach(pub.handle);
    } catch (const std::exception&) {
      // Gone with the session already.
    }
    if (self->local_) {
      std::lock_guard lock(self->local_->mutex);
      std::erase_if(self->local_->publications, [&](const auto& p) { return p->Track() == track; });
    }
  });
}

void WRemotePublication::SetSubscribed(bool subscribed) {
  // Set at once, while the work is queued. Subscribing and unsubscribing in quick succession
  // therefore makes the first task find wanted_ false and do nothing.
  wanted_ = subscribed;
  if (auto room = room_.lock())
    room->Post(
        [room, feed = feed, mid = mid, subscribed] { room->Subscribe(feed, mid, subscribed); });
}

// Decodes what a subscription's webrtcbin receives into its track.
struct Decoder {
  std::shared_ptr<RemoteTrack> track;
};

// Called on a GStreamer streaming thread for each decoded picture. A sample that cannot be used is
// skipped and the flow still reported as good, because an error would stop the pipeline.
GstFlowReturn OnVideoSample(GstAppSink* sink, gpointer data) {
  auto* track = static_cast<WRemoteVideoTrack*>(static_cast<Decoder*>(data)->track.get());
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  int width = 0, height = 0;
  gst_structure_get_int(caps, "width", &width);
  gst_structure_get_int(caps, "height", &height);
  GstMapInfo map;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    // Guards the copy in Put against a short buffer: 640 by 480 needs 1228800 bytes. The widening
    // cast keeps the product from overflowing int.
    if (map.size >= static_cast<gsize>(width) * height * 4)
      track->pictures->Put(map.data, width, height);
    gst_buffer_unmap(buffer, &map);
  }
  // The caps structure and the buffer belong to the sample, so it is released after their last
  // use.
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn OnAudioSample(GstAppSink* sink, gpointer data) {
  auto* track = static_cast<WRemoteAudioTrack*>(static_cast<Decoder*>(data)->track.get());
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  GstMapInfo map;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  // A disabled track still pulls its samples and drops them, so they do not pile up in the
  // appsink.
  if (track->Enabled() && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    // The pipeline delivers 32-bit floats, one channel at 48000 a second: 1920 bytes are 480
    // samples, or 10 milliseconds.
    track->ring->Append({reinterpret_cast<const float*>(map.data), map.size / sizeof(float)});
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Runs when webrtcbin offers a stream. It builds a matching decoder ending in an appsink, adds it
// to the running pipeline and links it to the new pad; from then on the sample callbacks fill the
// track.
void OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  auto* decoder = static_cast<Decoder*>(data);
  const bool video = decoder->track->Kind() == TrackKind::Video;
  const char* description =
      video ? "rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=RGBA ! appsink name=sink "
              "sync=false"
            : "rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
              "audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved ! appsink "
              "name=sink sync=false";
  GError* error = nullptr;
  // TRUE turns the unlinked input of the first element into a pad of the bin, found below as
  // "sink". The appsink element is also named "sink", but is looked up as an element and not as a
  // pad.
  GstElement* bin = gst_parse_bin_from_description(description, TRUE, &error);
  if (error) {
    g_error_free(error);
    return;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = video ? OnVideoSample : OnAudioSample;
  // The appsink gets its own Decoder, separate from that of the signal, and deletes it when the
  // callbacks go. Both share the track, which therefore lives as long as samples can arrive.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new Decoder{decoder->track},
                             [](gpointer d) { delete static_cast<Decoder*>(d); });
  gst_object_unref(sink);
  GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
  gst_bin_add(GST_BIN(pipeline), bin);
  // An element added to a playing pipeline does not start by itself; without this it would accept
  // no data.
  gst_element_sync_state_with_parent(bin);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  gst_object_unref(pipeline);
}

// Starts or ends the subscription to one stream. It runs as a queued task, so the feed may have
// left meanwhile; then there is nothing to do. A stream that is already subscribed is left as it
// is.
void WRoom::Subscribe(const std::string& feedId, const std::string& mid, bool on) {
  const std::string sid = feedId + ":" + mid;
  auto feed = feeds_.find(feedId);
  if (feed == feeds_.end() || !session_) return;
  std::shared_ptr<WRemoteParticipant> participant;
  {
    std::lock_guard lock(stateMutex_);
    if (auto p = remotes_.find(feed->second.identity); p != remotes_.end()) participant = p->second;
  }
  if (!on) return EndSubscription(sid, participant);
  if (subscriptions_.contains(sid)) return;
  std::shared_ptr<WRemotePublication> pub;
  for (const auto& p : feed->second.publications)
    if (p->mid == mid) pub = p;
  // The wish may have been withdrawn since the task was queued.
  if (!pub || !pub->wanted_) return;
  // As with publishing, a subscription whose connection is not up in a few seconds
  // is dropped and made again.
  for (int attempt = 0; attempt < 3 && session_ && pub->wanted_; ++attempt) {
    std::uint64_t handle = 0;
    try {
      std::shared_ptr<RemoteTrack> track;
      if (pub->Kind() == TrackKind::Video)
        track = std::make_shared<WRemoteVideoTrack>(sid, pub->Name());
      else
        track = std::make_shared<WRemoteAudioTrack>(sid, pub->Name());
      auto peer = std::make_shared<CountedPeer>(counters_,
                                                "webrtcbin name=webrtc bundle-policy=max-bundle");
      // Owned by the signal connection, which deletes it through the closure's notify when the
      // connection ends.
      auto* decoder = new Decoder{track};
      g_signal_connect_data(
          peer->peer.WebRtc(), "pad-added", G_CALLBACK(OnPadAdded), decoder,
          [](gpointer d, GClosure*) { delete static_cast<Decoder*>(d); }, GConnectFlags{});
      // Played only after the signal is connected, so no pad can appear unnoticed.
      peer->peer.Play();
      handle =
          AttachJoined("subscriber", {{"streams", Json::array({{{"feed", feedId}, {"mid", mid}}})},
                                      {"private_id", privateId_}});
      // Here the server makes the offer and we answer, the reverse of publishing. The "start"
      // request carries the answer.
      const Json offer = WaitFor(handle, HasJsep, 10);
      const std::string answer = peer->peer.Answer(offer["jsep"].value("sdp", ""));
      session_->Message(handle, {{"request", "start"}}, Json{{"type", "answer"}, {"sdp", answer}});
      subscriptions_[sid] = Subscription{handle, peer, nullptr, pub};
      WaitFor(
          handle, [](const Json& body) { return body.value("janus", "") == "webrtcup"; },
          kConnectSeconds);
      if (!peer->peer.WaitConnected(kConnectSeconds))
        throw std::runtime_error("the connection is not up");
      std::weak_ptr<CountedPeer> weakPeer = peer;
      if (auto* v = dynamic_cast<WRemoteVideoTrack*>(track.get())) {
        std::weak_ptr<PictureSlot> pictures = v->pictures;
        v->stats = StatsOf(weak_from_this(), weakPeer, [pictures] {
          FrameCounters f;
          // Until the first picture is decoded the numbers stay unset, so a reader can tell
          // "nothing yet" from a size of zero.
          if (auto p = pictures.lock(); p && p->FramesDecoded() > 0) {
            f.width = p->Width();
            f.height = p->Height();
            f.framesDecoded = static_cast<std::int64_t>(p->FramesDecoded());
          }
          return f;
        });
      } else if (auto* a = dynamic_cast<WRemoteAudioTrack*>(track.get())) {
        a->stats = StatsOf(weak_from_this(), weakPeer, nullptr);
      }
      // The track is set on the publication and the subscription before the event, so handlers
      // find it there, and a later EndSubscription knows to raise the counterpart.
      pub->SetTrack(track);
      subscriptions_[sid].track = track;
      trackSubscribed.Raise(track, pub, participant);
      return;
    } catch (const std::exception& e) {
      // Not up in time, or the feed left while we subscribed: try again while it is there.
      subscriptions_.erase(sid);
      // Zero means that joining failed before a handle was returned, so there is none to detach.
      if (handle) {
        try {
          session_->Detach(handle);
        } catch (const std::exception&) {
          // Gone with the session.
        }
      }
      if (!feeds_.contains(feedId)) return;
    }
  }
}

// ---- streams ----

class WAudioStream final : public AudioStream {
 public:
  // The player is kept as a plain pointer, so it has to outlive the stream or at least its
  // Dispose. The callback captures the ring alone, not the track or the stream.
  WAudioStream(CountersPtr counters, std::shared_ptr<WRemoteAudioTrack> track, AudioPlayer& player)
      : counters_(std::move(counters)), player_(&player) {
    ++counters_->audioStreams;
    player.SetSource([ring = track->ring](std::span<float> out) { ring->Read(out); });
  }
  ~WAudioStream() override {
    Dispose();
    --counters_->audioStreams;
  }
  void Dispose() override {
    if (player_) player_->SetSource(nullptr);
    // Makes a second Dispose, such as the one from the destructor, do nothing.
    player_ = nullptr;
  }

 private:
  CountersPtr counters_;
  AudioPlayer* player_;
};

// Shows a remote track as a texture. Once a frame it takes the newest decoded picture; if several
// were decoded since the last frame, only the latest is shown.
class WVideoStream final : public VideoStream, public std::enable_shared_from_this<WVideoStream> {
 public:
  WVideoStream(CountersPtr counters, std::shared_ptr<WRemoteVideoTrack> track)
      : counters_(std::move(counters)), track_(std::move(track)) {
    ++counters_->videoStreams;
  }
  ~WVideoStream() override { --counters_->videoStreams; }
  void Start() override { started_ = true; }
  void Stop() override { started_ = false; }
  Routine Update() override { return Show(weak_from_this()); }

 private:
  static Routine Show(std::weak_ptr<WVideoStream> weak) {
    for (;;) {
      // The strong reference ends with this statement, before the routine suspends, so a waiting
      // routine does not keep the stream alive.
      if (auto self = weak.lock(); self && self->started_) self->Take();
      co_await NextFrame();
    }
  }
  void Take() {
    int width = 0, height = 0;
    // False when no picture newer than seen_ has arrived: the texture then keeps showing the last
    // one.
    if (!track_->pictures->Take(seen_, scratch_, width, height)) return;
    bool announce = false;
    // A texture has a fixed size, so a change in the sender's size needs a new one, which is
    // announced through textureReceived. Later pictures of the same size reuse it without an
    // event.
    if (!texture_ || texture_->Width() != width || texture_->Height() != height) {
      texture_ = std::make_shared<FrameTexture>(width, height);
      announce = true;
    }
    auto back = texture_->BackBuffer();
    std::copy_n(scratch_.begin(), std::min(back.size(), scratch_.size()), back.begin());
    texture_->PublishBack();
    texture_->Present();
    // Raised after the picture is presented, so the texture already has content when handlers
    // receive it.
    if (announce) textureReceived.Raise(texture_);
  }

  CountersPtr counters_;
  std::shared_ptr<WRemoteVideoTrack> track_;
  std::shared_ptr<FrameTexture> texture_;
  std::vector<std::uint8_t> scratch_;
  std::uint64_t seen_ = 0;
  bool started_ = false;
};

class WAudioDevice final : public PlatformAudioDevice {
 public:
  AudioProcessingOptions DefaultOptions() const override { return {}; }
  std::shared_ptr<PlatformAudioSource> CreateSource(const AudioProcessingOptions&) override {
    return std::make_shared<WebRtcAudioSource>();
  }
  Routine StartRecording() override { return Record(); }
  void StopRecording() override {}
  void Dispose() override {}

 private:
  // A routine that finishes at its first step, so a caller that waits for recording to start goes
  // on at once.
  static Routine Record() { co_return; }
};

}  // namespace

// ---- the SDK ----

WebRtcRoomSdk::WebRtcRoomSdk() : counters_(std::make_shared<Counters>()) {
  // GStreamer has to be initialized before the first pipeline is built, and rooms come only from
  // this object.
  EnsureGstreamer();
}
WebRtcRoomSdk::~WebRtcRoomSdk() = default;

WebRtcRoomSdk::Live WebRtcRoomSdk::LiveObjects() const {
  // Four separate reads: while rooms or streams come and go, the numbers need not belong to the
  // same instant.
  return {counters_->rooms, counters_->peers, counters_->videoStreams, counters_->audioStreams};
}

std::shared_ptr<Room> WebRtcRoomSdk::CreateRoom() {
  return std::make_shared<WRoom>(counters_);
}
std::shared_ptr<PlatformAudioDevice> WebRtcRoomSdk::CreatePlatformAudioDevice() {
  return std::make_shared<WAudioDevice>();
}
std::shared_ptr<EngineMicrophoneSource> WebRtcRoomSdk::CreateMicrophoneSource(const std::string&,
                                                                              GameObject&) {
  return std::make_shared<WebRtcMicrophoneSource>();
}
std::shared_ptr<LocalAudioTrack> WebRtcRoomSdk::CreateAudioTrack(
    const std::string& name, std::shared_ptr<AudioSource> source, Room&) {
  return std::make_shared<WLocalAudioTrack>(name, std::move(source));
}
std::shared_ptr<AudioStream> WebRtcRoomSdk::CreateAudioStream(
    std::shared_ptr<RemoteAudioTrack> track, AudioPlayer& player) {
  // Streams need the ring of our own track class. A null track also ends up in the exception,
  // since the cast gives null for it.
  auto own = std::dynamic_pointer_cast<WRemoteAudioTrack>(track);
  if (!own) throw std::invalid_argument("not a track of this SDK");
  return std::make_shared<WAudioStream>(counters_, own, player);
}
std::shared_ptr<TextureVideoSource> WebRtcRoomSdk::CreateTextureVideoSource(
    std::shared_ptr<ITexture> texture, TextureFormat) {
  if (!texture) throw std::invalid_argument("no texture");
  return std::make_shared<WebRtcVideoSource>(std::move(texture));
}
std::shared_ptr<LocalVideoTrack> WebRtcRoomSdk::CreateVideoTrack(
    const std::string& name, std::shared_ptr<TextureVideoSource> source, Room&) {
  // The cast keeps shared ownership, so the track holds the source alive; a source of another
  // kind, or null, is refused.
  auto own = std::dynamic_pointer_cast<WebRtcVideoSource>(source);
  if (!own) throw std::invalid_argument("not a video source of this SDK");
  return std::make_shared<WLocalVideoTrack>(name, own);
}
std::shared_ptr<VideoStream> WebRtcRoomSdk::CreateVideoStream(
    std::shared_ptr<RemoteVideoTrack> track) {
  // As for audio: the stream reads the picture slot, which only this SDK's video tracks have.
  auto own = std::dynamic_pointer_cast<WRemoteVideoTrack>(track);
  if (!own) throw std::invalid_argument("not a track of this SDK");
  return std::make_shared<WVideoStream>(counters_, own);
}

}  // namespace zarnovel::platform::webrtc
