/*
 * Simulates a real-time room server, its clients and their audio and video devices inside one
 * process. A Core holds the rooms, the devices and a timed task queue, and the objects handed out
 * share it and its one mutex. Connecting and publishing are queued with a latency and settle on
 * the service's thread: under the lock they change the room's members and each client's view of
 * them, and collect the events caused. The events are queued as a further task and raised with the
 * lock free. Byte counts and statistics are computed from bitrates and elapsed time. Functions
 * named with Locked expect the caller to hold the lock.
 */
#include "platform/sim/sim_room_service.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <stdexcept>

#include "platform/frame_texture.hpp"
#include "platform/sim/room_token.hpp"
#include "platform/sim/sim_picture_thread.hpp"
#include "platform/time.hpp"

namespace zarnovel::platform::sim {

using namespace room;

namespace {

// Identities longer than this are refused at connect, as a server refuses an
// oversized join request instead of carrying it to every other participant.
constexpr std::size_t kMaxIdentityBytes = 1024;

// A bot's voice, and a published microphone track without an encoding of its own.
constexpr std::uint64_t kVoiceBitrate = 32000;
// Taken for a published video whose options give no bitrate or a bitrate of 0.
constexpr std::uint64_t kDefaultVideoBitrate = 1000000;
// Packets are not counted one by one but derived from the bytes: a video's bytes are divided by
// this size and rounded up, so 3000 bytes are reported as 3 packets. Audio packets follow from the
// seconds of sound instead.
constexpr double kVideoPacketBytes = 1200;
constexpr double kAudioPacketsPerSecond = 50;

class Client;

// Bytes of one media flow: they grow at its bitrate while it flows. Reported counters
// start at `base`, which a counter reset moves up. Guarded by the service's lock.
struct Flow {
  // Bytes values the whole running spell at the present bitrate, so set this while the flow is
  // paused; a change in the middle of a spell would also revalue the bytes already counted in it.
  double bitrate = 0;  // bits per second
  double since = -1;   // flowing since (service clock); negative while paused
  double carried = 0;  // bytes of the earlier flowing spells
  double base = 0;

  // With 1000000 bits per second, a spell begun at 10 and read at 14 adds 4 * 1000000 / 8 = 500000
  // bytes to `carried`. The max keeps a `now` taken shortly before `since` from subtracting bytes.
  double Bytes(double now) const {
    return carried + (since >= 0 ? std::max(0.0, now - since) * bitrate / 8 : 0);
  }
  // Repeating the present state changes nothing, so callers may refresh a flow freely without
  // restarting its spell. On a pause the total has to be stored before `since` is cleared, because
  // Bytes counts the running spell only while `since` is set.
  void Run(bool on, double now) {
    if (on && since < 0) since = now;
    if (!on && since >= 0) {
      carried = Bytes(now);
      since = -1;
    }
  }
  // The difference is held at zero, so a `now` slightly older than the moment of a counter reset
  // does not give a negative count.
  double Reported(double now) const { return std::max(0.0, Bytes(now) - base); }
};

// One encoding of a track. An audio track has a single layer without a rid and leaves the size at
// 0.
struct Layer {
  std::string rid;  // empty for a single stream
  int width = 0, height = 0;
  Flow flow;  // what the publisher sends on it
};

// What one published track sends; shared by the publisher's entry and every
// subscriber's view of it. Guarded by the service's lock.
struct Media {
  TrackKind kind = TrackKind::Audio;
  std::string owner;   // the publisher's identity
  std::string camera;  // the camera's name, for a video
  int width = 0, height = 0;
  double fps = 0;
  // The full picture stands last, which TopBitrate relies on.
  std::vector<Layer> layers;
  TrackSource source = TrackSource::Unknown;
  VideoCodec codec = VideoCodec::VP8;
  // A muted track sends nothing, as an encoder fed silence or no pictures sends next
  // to nothing; the server tells every subscriber.
  std::atomic<bool> muted{false};

  // A subscriber's flow runs at this rate: it is sent the full picture and not one of the lower
  // layers. Without layers the rate is 0.
  double TopBitrate() const { return layers.empty() ? 0 : layers.back().flow.bitrate; }
  // The same identity and camera name give the same seed, so the pattern a remote video shows can
  // be worked out from outside with PatternSeed.
  std::uint32_t Seed() const { return SimRoomService::PatternSeed(owner, camera); }
};

// The kind keeps its default, Audio. The layer's flow starts paused; for a client's track
// PublishTrack sets it running.
std::shared_ptr<Media> VoiceMedia(const std::string& owner, std::uint64_t bitrate) {
  auto m = std::make_shared<Media>();
  m->owner = owner;
  m->source = TrackSource::Microphone;
  m->layers.push_back({});
  m->layers.back().flow.bitrate = static_cast<double>(bitrate);
  return m;
}

// A camera's layers: the lower ones (LiveKit's own "q" and "h" unless given), then
// the full picture "f"; one layer without a name when simulcast is off.
std::shared_ptr<Media> CameraMedia(const std::string& owner, const std::string& camera, int width,
                                   int height, double fps, std::uint64_t bitrate, bool simulcast,
                                   std::vector<VideoLayer> lower) {
  auto m = std::make_shared<Media>();
  m->kind = TrackKind::Video;
  m->source = TrackSource::Camera;
  m->owner = owner;
  m->camera = camera;
  m->width = width;
  m->height = height;
  m->fps = fps;
  // For 1280x720 at 1000000 bits per second this gives "q" as 320x180 at 125000 and "h" as 640x360
  // at 250000, followed by "f" at the full size and rate.
  if (simulcast && lower.empty()) lower = {{"q", 4, bitrate / 8}, {"h", 2, bitrate / 4}};
  if (simulcast) {
    for (const auto& l : lower) {
      // A factor below 1 counts as 1, so a lower layer is not larger than the picture itself. The
      // size is cut to whole pixels and kept at 1 or more, even for a tiny picture with a large
      // factor.
      const double scale = l.scaleDown >= 1 ? l.scaleDown : 1;
      Layer layer{l.rid,
                  std::max(1, static_cast<int>(width / scale)),
                  std::max(1, static_cast<int>(height / scale)),
                  {}};
      layer.flow.bitrate = static_cast<double>(l.maxBitrate);
      m->layers.push_back(std::move(layer));
    }
  }
  // Added last, so that layers.back() is the full picture.
  Layer full{simulcast ? "f" : "", width, height, {}};
  full.flow.bitrate = static_cast<double>(bitrate);
  m->layers.push_back(std::move(full));
  return m;
}

// The server's record of one published track. Each subscriber's publication gets a copy, and the
// copies share one Media through the pointer, so a mute set by the publisher is seen by all of
// them.
struct Pub {
  std::string sid;
  std::string name;
  TrackKind kind = TrackKind::Audio;
  TrackSource source = TrackSource::Microphone;
  std::shared_ptr<Media> media;
};

// A participant as the server lists it. The client is held weakly, so that being in a room does
// not keep alive a client its owner has dropped; LiveClient turns the pointer into a usable one.
struct Member {
  std::string identity;
  std::string sid;
  std::weak_ptr<Client> client;  // empty for a bot
  bool bot = false;
  std::vector<Pub> pubs;
};

// Made by the first join under its name and erased by LeaveLocked when no client is left in it, so
// speakers and the script's mark do not carry over to a room opened later under the same name.
struct ServerRoom {
  std::vector<Member> members;
  std::vector<std::string> speakers;
  // Set once the table script has begun here, so that further clients joining do not bring a
  // second set of bots.
  bool scripted = false;
};

using Deliveries = std::vector<std::function<void()>>;

}  // namespace

// What the service's objects share: the lock, the task queue and its thread, the servers and
// rooms, the devices and the traffic settings. Those objects hold it by shared pointer, so it can
// outlive the SimRoomService; after Stop, tasks handed to it are dropped instead of run.
struct SimRoomService::Core : std::enable_shared_from_this<SimRoomService::Core> {
  // The service's lock. Whatever the service lets go of while holding it is handed
  // to Release and freed only once the lock is let go: the last reference to a
  // track can reach a camera or a stream whose own release takes the lock again,
  // and a client's code (a room's event handlers) must never run under it.
  class Lock {
   public:
    // Accepts a const Core because const getters lock too, while the destructor still has to empty
    // the release lists. The mutex is not recursive: taking a Lock twice on one thread would block
    // for good.
    explicit Lock(const Core& core) : core_(const_cast<Core&>(core)), lock_(core_.mutex) {}
    ~Lock() {
      // The lists are moved into locals while the mutex is still held, because another thread may
      // fill them again as soon as it is free. Locals end after the last statement of the body,
      // which is the unlock.
      auto objects = std::move(core_.released);
      auto tasks = std::move(core_.releasedTasks);
      core_.released.clear();
      core_.releasedTasks.clear();
      lock_.unlock();
      // `objects` and `tasks` go here, after the unlock.
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Core& core_;
    std::unique_lock<std::mutex> lock_;
  };
  // Lock held.
  template <class T>
  void Release(std::shared_ptr<T> object) {
    // Null is accepted, so the result of Unsubscribe can be passed on without asking whether there
    // was a track.
    if (object) released.push_back(std::move(object));
  }
  // A shared pointer to void still destroys the object by its real type, so one list can hold
  // tracks, participants and publications alike.
  std::vector<std::shared_ptr<const void>> released;
  // Functions refused by ScheduleLocked after the stop. They are kept like the objects above,
  // since their captures may own a room or a track.
  std::vector<std::function<void()>> releasedTasks;

  struct Task {
    double due;
    std::uint64_t seq;
    std::function<void()> fn;
    // Used with std::greater, this puts the earliest task on top, and among tasks due at the same
    // time the one scheduled first. Events queued one after the other with no delay stay in order
    // because of it.
    bool operator>(const Task& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };

  mutable std::mutex mutex;
  // Signalled when a task is added or the service stops; Loop waits on it.
  mutable std::condition_variable wake;
  // Signalled when Loop finds nothing due, and at the stop; WaitIdle waits on it.
  mutable std::condition_variable idle;
  std::priority_queue<Task, std::vector<Task>, std::greater<>> tasks;
  std::uint64_t seq = 0;
  // True while a task runs with the mutex free. Without it WaitIdle could see an empty queue and
  // return before the task had done its work.
  bool running = false;
  bool stopping = false;
  std::thread thread;

  // server
  std::vector<std::string> servers;
  // The secret by API key, looked up when a token is checked.
  std::map<std::string, std::string> keys;
  // By server URL, then by room name. A std::map leaves its other entries in place when one is
  // added or erased, so a pointer to a room stays good until that room itself is closed.
  std::map<std::string, std::map<std::string, ServerRoom>> rooms;
  // In seconds, as is the publish latency; ScheduleOrHoldLocked picks one of the two through a
  // pointer to member.
  double connectLatency = 0;
  double publishLatency = 0;
  bool holdConnects = false;
  std::vector<std::function<void()>> heldConnects;
  bool holdPublishes = false;
  std::vector<std::function<void()>> heldPublishes;
  // Good for one use: the next attempt that reaches the check takes the message out and fails with
  // it, and the one after that goes through.
  std::optional<std::string> failNextConnect;
  std::optional<std::string> failNextPublish;
  std::optional<SimTableScript> script;
  // One counter serves participants and tracks together, so a number is not given out twice even
  // under different prefixes.
  std::uint64_t nextSid = 1;

  // devices
  std::optional<std::string> failAudioSetup;
  // Stays in force until it is replaced or set to null, as do the other device failures here; each
  // attempt made meanwhile throws the message.
  std::optional<std::string> failStartRecording;
  std::optional<std::string> failMicStart;
  std::vector<std::string> microphones{"Sim Microphone"};
  // A permission that is not listed counts as granted. The transparent comparison lets a
  // string_view be looked up without building a string.
  std::map<std::string, SimPermission, std::less<>> permissions;
  std::atomic<bool> focused{true};
  int permissionRequests = 0;
  std::vector<CameraDevice> cameraDevices{{"Sim Front Camera", true}, {"Sim Back Camera", false}};
  std::optional<std::string> failCameraOpen;
  Live live;
  // Atomic, so that constructors and destructors can change them without the service's lock;
  // LiveObjects copies them into its answer.
  std::atomic<int> liveCameras{0}, liveVideoSources{0}, liveVideoStreams{0};
  // A texture holds this counter and not the Core, so it can still count itself down after the
  // Core is gone.
  std::shared_ptr<std::atomic<int>> liveTextures = std::make_shared<std::atomic<int>>(0);
  SimPictureThread pictures;

  // traffic, by identity
  std::map<std::string, SimLink> links;
  // Applies to identities that have no entry in `links`.
  SimLink defaultLink;
  std::map<std::string, int> qualities;
  std::map<std::string, SimStatsFault> faults;

  SimLink LinkOfLocked(const std::string& id) const {
    auto it = links.find(id);
    return it == links.end() ? defaultLink : it->second;
  }
  // Takes the lock itself, so it must not be called by code that holds it already; the same goes
  // for ConnectionQuality of a participant. An identity without a set quality counts as Excellent.
  int QualityOf(const std::string& id) const {
    Lock lock(*this);
    auto it = qualities.find(id);
    return it == qualities.end() ? quality::Excellent : it->second;
  }

  static double Now() { return SteadySeconds(); }

  // Advances the shared counter, so the lock must be held. If the first call asks for "PA_" and
  // the next for "TR_", they give "PA_1" and "TR_2".
  std::string Sid(const char* prefix) { return std::string(prefix) + std::to_string(nextSid++); }

  // Caller holds the lock.
  void ScheduleLocked(double delay, std::function<void()> fn) {
    // Once stopping, a function is parked and not destroyed on the spot: its captures may own
    // something whose release takes the lock the caller is holding.
    if (stopping) {
      releasedTasks.push_back(std::move(fn));
      return;
    }
    // The due time is absolute and a negative delay counts as none. Loop has to be woken even if
    // it already waits for a task, as the new one may be due sooner.
    tasks.push({Now() + std::max(0.0, delay), seq++, std::move(fn)});
    wake.notify_all();
  }
  // Schedules `fn` after the latency `delay` names, or, while `hold` is on, keeps it
  // in `held` until the test releases it; the latency is read when it is scheduled.
  void ScheduleOrHoldLocked(bool hold, std::vector<std::function<void()>>& held,
                            double Core::*delay, std::function<void()> fn) {
    // Not held: the latency is read here and now.
    if (!hold) return ScheduleLocked(this->*delay, std::move(fn));
    std::weak_ptr<Core> weak = shared_from_this();
    // HoldConnects and HoldPublishes run this after letting go of the lock, hence the lock taken
    // inside. The latency is read only then, so it starts at the release and a value changed
    // during the hold applies.
    held.push_back([weak, delay, fn = std::move(fn)] {
      auto core = weak.lock();
      if (!core) return;
      Lock lock(*core);
      core->ScheduleLocked((*core).*delay, fn);
    });
  }
  void Schedule(double delay, std::function<void()> fn) {
    Lock lock(*this);
    ScheduleLocked(delay, std::move(fn));
  }
  // Events go out on the service's thread, in order, without the lock held.
  void DispatchLocked(Deliveries out) {
    if (out.empty()) return;
    // The events of one operation go out in a single task, so those of another cannot come between
    // them. The function owns the list, which keeps the clients, tracks and participants named in
    // it alive until they have been raised.
    ScheduleLocked(0, [out = std::move(out)] {
      for (const auto& d : out) d();
    });
  }

  // The body of the service's thread. The mutex is held except while it waits or runs a task.
  // After a wait it starts over from the top, since it may have been woken by the stop, by a task
  // due earlier, or for no reason at all.
  void Loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping) return;
      if (tasks.empty()) {
        // Told before the wait begins: a caller in WaitIdle would otherwise sleep on until its
        // timeout although the last task is done.
        idle.notify_all();
        wake.wait(lock);
        continue;
      }
      const double now = Now();
      if (tasks.top().due > now) {
        idle.notify_all();
        wake.wait_for(lock, std::chrono::duration<double>(tasks.top().due - now));
        continue;
      }
      // The queue hands out its top as const; the cast allows the function to be moved instead of
      // copied. The order rests on `due` and `seq` alone, so an emptied `fn` does not disturb the
      // pop that follows.
      auto fn = std::move(const_cast<Task&>(tasks.top()).fn);
      tasks.pop();
      running = true;
      lock.unlock();
      fn();
      // Destroyed before the mutex is taken back, because its captures may hold the last reference
      // to an object whose release takes the lock. `running` is still true, so WaitIdle also waits
      // for that release.
      fn = nullptr;
      lock.lock();
      running = false;
    }
  }

  // A statistics request answered on the service's thread: `build` makes the entries
  // (lock held), then the faults of `identity` apply.
  StatsOperationPtr RequestStats(const std::string& identity,
                                 std::function<std::vector<stats::Entry>(double now)> build);

  // Ends the picture thread, then the service's thread. The join has to happen with the mutex
  // free, as Loop needs it to see `stopping`. Not to be called from a task: a thread cannot join
  // itself.
  void Stop() {
    pictures.Stop();
    std::priority_queue<Task, std::vector<Task>, std::greater<>> drop;
    std::vector<std::function<void()>> held;
    {
      Lock lock(*this);
      stopping = true;
      // Tasks that have not run are moved to locals and freed at the end of the function, when the
      // lock is gone and the thread has ended. Clearing them here would run the release of what
      // they captured under the lock.
      std::swap(drop, tasks);
      std::swap(held, heldConnects);
      // The copies in `held` keep the captured objects alive past the clear that follows, for the
      // same reason.
      held.insert(held.end(), heldPublishes.begin(), heldPublishes.end());
      heldPublishes.clear();
      wake.notify_all();
      idle.notify_all();
    }
    if (thread.joinable()) thread.join();
  }

  // Idle means that no task is running and none is due. A task scheduled for later does not count,
  // so a pending latency or a bot yet to join is not waited for. Gives false when the timeout ends
  // first, and true at once when the service is stopping.
  bool WaitIdle(double timeout) const {
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, std::chrono::duration<double>(timeout), [&] {
      return stopping || (!running && (tasks.empty() || tasks.top().due > Now()));
    });
  }

  // Does not open a room, unlike JoinLocked. The pointer is good until LeaveLocked closes the
  // room, so look it up again after a call that may have done so.
  ServerRoom* FindRoom(const std::string& url, const std::string& name) {
    auto s = rooms.find(url);
    if (s == rooms.end()) return nullptr;
    auto r = s->second.find(name);
    return r == s->second.end() ? nullptr : &r->second;
  }

  // Room operations, lock held; they append the events they cause.
  void JoinLocked(const std::string& url, const std::string& name, Member member, Deliveries& out);
  void PublishLocked(ServerRoom& room, Member& member, const Pub& pub, Deliveries& out);
  void UnpublishLocked(ServerRoom& room, Member& member, const std::string& sid, Deliveries& out);
  void LeaveLocked(const std::string& url, const std::string& name, const std::string& identity,
                   Deliveries& out);
  void SpeakersLocked(ServerRoom& room, std::vector<std::string> ids, Deliveries& out);
  void StartScriptLocked(const std::string& url, const std::string& name);
  void ScriptTurn(std::string url, std::string name, std::size_t turn);
  // A bot's camera is sent in simulcast with the default lower layers. The lock must be held, as a
  // new sid is drawn.
  Pub BotCameraPub(const std::string& bot, const SimBotCamera& camera) {
    return {Sid("TR_"), camera.name, TrackKind::Video, TrackSource::Camera,
            CameraMedia(bot, camera.name, camera.width, camera.height, camera.fps, camera.bitrate,
                        true, {})};
  }
};

namespace {

using CorePtr = std::shared_ptr<SimRoomService::Core>;

class SimRemotePublication;

// A subscribed remote track of either kind; its statistics are its publication's.
template <class Base, TrackKind K>
class SimRemoteTrackOf final : public Base {
 public:
  SimRemoteTrackOf(CorePtr core, std::weak_ptr<SimRemotePublication> pub, std::string sid,
                   std::string name, std::string owner)
      : core_(std::move(core)),
        pub_(std::move(pub)),
        sid_(std::move(sid)),
        name_(std::move(name)),
        owner_(std::move(owner)) {}
  TrackKind Kind() const override { return K; }
  std::string Sid() const override { return sid_; }
  std::string Name() const override { return name_; }
  // Affects playing only: the source set in CreateAudioStream checks it, while the subscription
  // goes on and its bytes keep counting.
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  StatsOperationPtr GetStats() override;
  const std::string& owner() const { return owner_; }
  const std::weak_ptr<SimRemotePublication>& publication() const { return pub_; }
  std::atomic<bool> speaking{false};

 private:
  CorePtr core_;
  // Weak, because the publication owns this track; with strong pointers both ways neither would be
  // freed.
  std::weak_ptr<SimRemotePublication> pub_;
  std::string sid_, name_, owner_;
  std::atomic<bool> enabled_{true};
};
using SimRemoteAudioTrack = SimRemoteTrackOf<RemoteAudioTrack, TrackKind::Audio>;
using SimRemoteVideoTrack = SimRemoteTrackOf<RemoteVideoTrack, TrackKind::Video>;

class SimRemoteParticipant;

// One subscriber's view of one published track; having a track is what makes it subscribed. Its
// own mutex guards only `track_`, so the getters work without the service's lock, while `flow` and
// `sinks_` belong to that lock. Where both are needed the service's lock is taken first; the
// opposite order could deadlock.
class SimRemotePublication final : public RemoteTrackPublication,
                                   public std::enable_shared_from_this<SimRemotePublication> {
 public:
  SimRemotePublication(CorePtr core, const Pub& pub, std::string owner, bool adaptive)
      : core_(std::move(core)), pub_(pub), owner_(std::move(owner)), adaptive_(adaptive) {}
  std::string Sid() const override { return pub_.sid; }
  std::string Name() const override { return pub_.name; }
  TrackKind Kind() const override { return pub_.kind; }
  TrackSource Source() const override { return pub_.source; }
  // Read from the shared Media, so it follows the publisher at once, without a copy to keep up to
  // date.
  bool Muted() const override { return pub_.media && pub_.media->muted.load(); }
  void SetSubscribed(bool subscribed) override;
  bool Subscribed() const override {
    std::lock_guard lock(mutex_);
    return track_ != nullptr;
  }
  std::shared_ptr<RemoteTrack> Track() const override {
    std::lock_guard lock(mutex_);
    return track_;
  }
  // Null for a video and for a publication that is not subscribed, so callers can use it as a test
  // for a playable voice.
  std::shared_ptr<SimRemoteAudioTrack> AudioTrack() const {
    std::lock_guard lock(mutex_);
    return std::dynamic_pointer_cast<SimRemoteAudioTrack>(track_);
  }

  // The service's lock is held by the callers of what follows.
  std::shared_ptr<RemoteTrack> Subscribe() {
    {
      std::lock_guard lock(mutex_);
      // Subscribing twice gives the same track and leaves its counters alone.
      if (track_) return track_;
      if (pub_.kind == TrackKind::Video) {
        track_ = std::make_shared<SimRemoteVideoTrack>(core_, weak_from_this(), pub_.sid, pub_.name,
                                                       owner_);
      } else {
        track_ = std::make_shared<SimRemoteAudioTrack>(core_, weak_from_this(), pub_.sid, pub_.name,
                                                       owner_);
      }
    }
    // A new subscription is a new inbound stream: its counters start at zero.
    const double now = SimRoomService::Core::Now();
    // The flow is still paused here, since it runs only with a track, so changing its bitrate does
    // not revalue earlier bytes.
    flow.bitrate = pub_.media ? pub_.media->TopBitrate() : 0;
    // Only the reported counters start over. Bytes goes on counting across subscriptions, and
    // VideoBytesSent reads that total.
    flow.base = flow.Bytes(now);
    Refresh(now);
    return Track();
  }
  // Hands the old track back, or null if there was none. The caller holds the service's lock and
  // therefore has to pass it to Release or into an event, not let it go on the spot.
  std::shared_ptr<RemoteTrack> Unsubscribe() {
    std::shared_ptr<RemoteTrack> old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(track_, nullptr);
    }
    Refresh(SimRoomService::Core::Now());
    return old;
  }
  // A video stream started (+1) or stopped (-1) playing the track.
  void Sink(int delta) {
    // Several streams may play the same track, and its flow pauses when the last one stops. The
    // count does not fall below zero.
    sinks_ = std::max(0, sinks_ + delta);
    Refresh(SimRoomService::Core::Now());
  }
  // With adaptive stream a video flows only while something plays it.
  void Refresh(double now) {
    // The subscription, the mute and the sinks each decide here whether bytes flow, and nothing
    // watches them: whoever changes one has to call this afterwards. An audio track needs no sink,
    // nor does a video without adaptive stream.
    const bool on =
        Subscribed() && !Muted() && (pub_.kind == TrackKind::Audio || !adaptive_ || sinks_ > 0);
    flow.Run(on, now);
    // A copy for readers without the service's lock, such as a video stream that looks at it each
    // frame.
    flowing.store(on);
  }
  // May be null. Good only as long as the publication is, so do not keep it.
  const Media* media() const { return pub_.media.get(); }

  // Set right after construction; SetSubscribed does nothing without both. Weak, because the
  // client owns its participants and they own their publications.
  std::weak_ptr<Client> client;
  std::weak_ptr<SimRemoteParticipant> participant;
  Flow flow;  // what this subscriber receives (service's lock)
  std::atomic<bool> flowing{false};

 private:
  CorePtr core_;
  Pub pub_;
  std::string owner_;
  bool adaptive_;
  int sinks_ = 0;
  mutable std::mutex mutex_;
  std::shared_ptr<RemoteTrack> track_;
};

// One client's view of another member of its room. Two clients have separate objects for the same
// identity, as each has subscriptions and flows of its own.
class SimRemoteParticipant final : public RemoteParticipant {
 public:
  SimRemoteParticipant(CorePtr core, std::string identity, std::string sid)
      : core_(std::move(core)), identity_(std::move(identity)), sid_(std::move(sid)) {}
  std::optional<std::string> Identity() const override { return identity_; }
  std::string Sid() const override { return sid_; }
  int ConnectionQuality() const override { return core_->QualityOf(identity_); }
  std::vector<std::shared_ptr<RemoteTrackPublication>> TrackPublications() const override {
    std::lock_guard lock(mutex_);
    return {pubs_.begin(), pubs_.end()};
  }
  const std::string& identity() const { return identity_; }
  void Add(std::shared_ptr<SimRemotePublication> pub) {
    std::lock_guard lock(mutex_);
    pubs_.push_back(std::move(pub));
  }
  // Hands the publication to the caller, who still needs it for its bytes and events; null if this
  // view does not have the sid.
  std::shared_ptr<SimRemotePublication> Take(const std::string& sid) {
    std::lock_guard lock(mutex_);
    for (auto it = pubs_.begin(); it != pubs_.end(); ++it) {
      if ((*it)->Sid() == sid) {
        auto p = *it;
        pubs_.erase(it);
        return p;
      }
    }
    return nullptr;
  }
  // A copy, so that callers can unsubscribe or remove publications while walking it, and without
  // holding this mutex.
  std::vector<std::shared_ptr<SimRemotePublication>> All() const {
    std::lock_guard lock(mutex_);
    return pubs_;
  }

 private:
  CorePtr core_;
  std::string identity_, sid_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SimRemotePublication>> pubs_;
};

// A local track's side of its publication: what it sends once published.
class SimLocalMedia {
 public:
  // Service's lock held.
  void Attach(std::shared_ptr<Media> media, std::string owner) {
    // The same Media goes into the server's Pub. That is how muting the local track reaches the
    // subscribers, and how the bytes counted on its layers reach the track's statistics.
    media_ = std::move(media);
    owner_ = std::move(owner);
  }
  // Only the media is dropped. The owner stays, and a statistics request on the unpublished track
  // still uses it to find the fault set for that identity.
  void Detach() { media_.reset(); }
  const std::shared_ptr<Media>& media() const { return media_; }
  const std::string& owner() const { return owner_; }

 private:
  std::shared_ptr<Media> media_;
  std::string owner_;
};

// A client's own side of the room. The client owns it and is therefore held weakly. PublishTrack
// answers through an operation settled later, while UnpublishTrack does its work within the call
// and only its events come later.
class SimLocalParticipant final : public LocalParticipant {
 public:
  SimLocalParticipant(CorePtr core, std::weak_ptr<Client> client, std::string identity,
                      std::string sid)
      : core_(std::move(core)),
        client_(std::move(client)),
        identity_(std::move(identity)),
        sid_(std::move(sid)) {}
  std::optional<std::string> Identity() const override { return identity_; }
  std::string Sid() const override { return sid_; }
  int ConnectionQuality() const override { return core_->QualityOf(identity_); }
  std::vector<std::shared_ptr<LocalTrackPublication>> TrackPublications() const override {
    std::lock_guard lock(mutex_);
    return {pubs_.begin(), pubs_.end()};
  }
  OperationPtr PublishTrack(std::shared_ptr<LocalTrack> track,
                            const PublishOptions& options) override;
  void UnpublishTrack(const std::shared_ptr<LocalTrack>& track, bool stopOnUnpublish) override;

  void AddPublication(std::shared_ptr<PublishedLocalTrack> pub) {
    std::lock_guard lock(mutex_);
    pubs_.push_back(std::move(pub));
  }
  // The removed publications, for the caller to let go of outside the service's lock.
  std::vector<std::shared_ptr<PublishedLocalTrack>> RemovePublication(const std::string& sid) {
    // Each match is copied out before it is erased, so no publication is destroyed in here, where
    // the service's lock is held.
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<PublishedLocalTrack>> removed;
    std::erase_if(pubs_, [&](const auto& p) {
      if (p->Sid() != sid) return false;
      removed.push_back(p);
      return true;
    });
    return removed;
  }

 private:
  CorePtr core_;
  std::weak_ptr<Client> client_;
  std::string identity_, sid_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<PublishedLocalTrack>> pubs_;
};

std::vector<stats::Entry> OutboundStats(const Media& media, const std::string& sid,
                                        const SimLink& link, double now);
// A published track's mute reaches the server: what it sends pauses or resumes,
// and so does what every subscriber receives of it.
void SignalMute(const CorePtr& core, const SimLocalMedia& local, bool muted);
std::shared_ptr<Media> LocalMedia(const LocalTrack& track, const std::string& owner,
                                  const PublishOptions& options);

// The second base carries what the track sends. PublishTrack and UnpublishTrack find it with a
// dynamic_cast, so a track without it cannot be published here.
class SimLocalAudioTrack final : public LocalAudioTrack, public SimLocalMedia {
 public:
  SimLocalAudioTrack(CorePtr core, std::string sid, std::string name,
                     std::shared_ptr<AudioSource> source)
      : core_(std::move(core)),
        sid_(std::move(sid)),
        name_(std::move(name)),
        source_(std::move(source)) {}
  TrackKind Kind() const override { return TrackKind::Audio; }
  std::string Sid() const override { return sid_; }
  std::string Name() const override { return name_; }
  void SetMute(bool muted) override {
    // Stored even when the track is not published: SignalMute then does nothing, and PublishTrack
    // takes the state over from Muted() when it settles.
    muted_ = muted;
    SignalMute(core_, *this, muted);
  }
  bool Muted() const override { return muted_; }
  StatsOperationPtr GetStats() override;

 private:
  CorePtr core_;
  std::string sid_, name_;
  std::shared_ptr<AudioSource> source_;
  std::atomic<bool> muted_{false};
};

// Goes from Idle through Connecting and Connected to Disconnected. A connect that fails returns to
// Idle and can be tried again, but a room once disconnected cannot connect anew. Disposed is
// final.
enum class ClientState { Idle, Connecting, Connected, Disconnected, Disposed };

// One client's room. Its state is guarded by the service's lock.
class Client final : public Room, public std::enable_shared_from_this<Client> {
 public:
  explicit Client(CorePtr core) : core_(std::move(core)) {}

  OperationPtr Connect(const std::string& url, const std::string& token,
                       const RoomOptions& options) override;
  void Disconnect() override;
  void Dispose() override;
  std::shared_ptr<LocalParticipant> Local() const override {
    SimRoomService::Core::Lock lock(*core_);
    return local;
  }
  std::vector<std::shared_ptr<RemoteParticipant>> RemoteParticipants() const override {
    SimRoomService::Core::Lock lock(*core_);
    return {remotes.begin(), remotes.end()};
  }
  int DisconnectReason() const override {
    SimRoomService::Core::Lock lock(*core_);
    return reason;
  }

  // Lock held from here on.
  std::shared_ptr<SimRemoteParticipant> RemoteOf(const std::string& who) const {
    // Null when this client has no view of that identity, as is the case for its own.
    for (const auto& r : remotes)
      if (r->identity() == who) return r;
    return nullptr;
  }
  void SettleConnect(const std::string& url, const std::string& token, const OperationPtr& op);
  // Forgets remote participants, keeping the count of the video bytes they sent.
  void DropRemote(const std::shared_ptr<SimRemoteParticipant>& view, double now) {
    // Raises no events; a caller who wants them adds its own. The track goes to Release because
    // the lock is held here.
    for (const auto& pub : view->All()) {
      core_->Release(pub->Unsubscribe());
      // Kept by the publisher's identity, so that VideoBytesSent does not drop when a publisher
      // goes, and goes on from there if it comes back.
      if (pub->Kind() == TrackKind::Video) videoBytesGone[view->identity()] += pub->flow.Bytes(now);
    }
    core_->Release(view);
    std::erase(remotes, view);
  }
  void DropRemotes() {
    const double now = SimRoomService::Core::Now();
    while (!remotes.empty()) DropRemote(remotes.back(), now);
  }

  CorePtr core_;
  ClientState state = ClientState::Idle;
  RoomOptions options;
  std::string url, name, identity;
  std::shared_ptr<SimLocalParticipant> local;
  std::vector<std::shared_ptr<SimRemoteParticipant>> remotes;
  int reason = reason::UnknownReason;
  // The token's grants: without them the server takes no track from this client,
  // or sends it none.
  bool canPublish = true;
  bool canSubscribe = true;
  std::map<std::string, double> videoBytesGone;  // by publisher, of publications now gone
};

// Null for a bot, for a client already gone and for one that is not connected. Room operations
// choose whom to tell with this, so a client marked as disconnected beforehand gets none of the
// room's further events.
std::shared_ptr<Client> LiveClient(const Member& m) {
  auto c = m.client.lock();
  return c && c->state == ClientState::Connected ? c : nullptr;
}

void SimRemotePublication::SetSubscribed(bool subscribed) {
  // Taken before the lock, so that these references are also let go after it: if one of them is
  // the last, what it frees does not run under the mutex.
  auto c = client.lock();
  auto p = participant.lock();
  if (!c || !p) return;
  SimRoomService::Core::Lock lock(*c->core_);
  Deliveries out;
  // The search finds the shared pointer the events need. It also makes the call do nothing once
  // the track has been unpublished, since the participant no longer lists it then.
  for (const auto& pub : p->All()) {
    if (pub.get() != this) continue;
    // Without the token's grant a request to subscribe is passed over silently. Asking for the
    // state already held raises no event.
    if (subscribed && !Subscribed() && c->canSubscribe) {
      auto track = pub->Subscribe();
      out.push_back([c, track, pub, p] { c->trackSubscribed.Raise(track, pub, p); });
    } else if (!subscribed && Subscribed()) {
      auto track = pub->Unsubscribe();
      out.push_back([c, track, pub, p] { c->trackUnsubscribed.Raise(track, pub, p); });
    }
  }
  c->core_->DispatchLocked(std::move(out));
}

void SignalMute(const CorePtr& core, const SimLocalMedia& local, bool muted) {
  SimRoomService::Core::Lock lock(*core);
  const auto& media = local.media();
  // Not published, or no change. The mute of an unpublished track is picked up when it is
  // published.
  if (!media || media->muted == muted) return;
  // Set before the views are refreshed, as their Refresh reads it.
  media->muted = muted;
  const double now = SimRoomService::Core::Now();
  for (auto& layer : media->layers) layer.flow.Run(!muted, now);
  // A track does not know its subscribers, so the rooms are searched for publications that share
  // this very Media; the pointer is compared, not the sid.
  for (auto& [url, rooms] : core->rooms)
    for (auto& [name, room] : rooms)
      for (const auto& member : room.members)
        if (auto c = LiveClient(member))
          for (const auto& view : c->remotes)
            for (const auto& pub : view->All())
              if (pub->media() == media.get()) pub->Refresh(now);
}

}  // namespace

// ---- server operations ----

void SimRoomService::Core::JoinLocked(const std::string& url, const std::string& name,
                                      Member member, Deliveries& out) {
  // Opens the room if there is none under this name. The loop below runs before the newcomer is
  // appended, so it does not meet itself.
  auto& room = rooms[url][name];
  auto joining = member.client.lock();
  for (auto& existing : room.members) {
    if (auto c = LiveClient(existing)) {
      // Existing clients get a view without publications, and no event. It has to be there before
      // the newcomer's first track, because PublishLocked skips a client that has no view of the
      // publisher.
      c->remotes.push_back(
          std::make_shared<SimRemoteParticipant>(shared_from_this(), member.identity, member.sid));
    }
    // Null for a bot, which keeps no view of the others.
    if (joining) {
      auto view = std::make_shared<SimRemoteParticipant>(shared_from_this(), existing.identity,
                                                         existing.sid);
      joining->remotes.push_back(view);
      for (const auto& pub : existing.pubs) {
        auto rp = std::make_shared<SimRemotePublication>(shared_from_this(), pub, existing.identity,
                                                         joining->options.adaptiveStream);
        rp->client = joining;
        rp->participant = view;
        view->Add(rp);
        // Queued ahead of the subscription, so a handler hears of a publication before it gets the
        // track.
        out.push_back([joining, rp, view] { joining->trackPublished.Raise(rp, view); });
        if (joining->options.autoSubscribe && joining->canSubscribe) {
          auto track = rp->Subscribe();
          out.push_back(
              [joining, track, rp, view] { joining->trackSubscribed.Raise(track, rp, view); });
        }
      }
    }
  }
  // Appending may move the members in memory: a reference to one of them taken before a join must
  // not be used after it.
  room.members.push_back(std::move(member));
}

void SimRoomService::Core::PublishLocked(ServerRoom& room, Member& member, const Pub& pub,
                                         Deliveries& out) {
  // Recorded first and whoever is there to hear of it: a client that joins later learns of the
  // track from this list, in JoinLocked.
  member.pubs.push_back(pub);
  for (auto& other : room.members) {
    // The publisher is not told of its own track; PublishTrack has already added it to the local
    // participant.
    if (other.identity == member.identity) continue;
    auto c = LiveClient(other);
    if (!c) continue;
    auto view = c->RemoteOf(member.identity);
    if (!view) continue;
    auto rp = std::make_shared<SimRemotePublication>(shared_from_this(), pub, member.identity,
                                                     c->options.adaptiveStream);
    rp->client = c;
    rp->participant = view;
    view->Add(rp);
    out.push_back([c, rp, view] { c->trackPublished.Raise(rp, view); });
    if (c->options.autoSubscribe && c->canSubscribe) {
      auto track = rp->Subscribe();
      // A voice published while its owner is in the speakers' list has to start out as speaking,
      // because SpeakersLocked sets the flag only when the list is given anew.
      if (auto voice = rp->AudioTrack())
        voice->speaking = std::find(room.speakers.begin(), room.speakers.end(), member.identity) !=
                          room.speakers.end();
      out.push_back([c, track, rp, view] { c->trackSubscribed.Raise(track, rp, view); });
    }
  }
}

void SimRoomService::Core::UnpublishLocked(ServerRoom& room, Member& member, const std::string& sid,
                                           Deliveries& out) {
  const double now = Now();
  // Pausing freezes the layers' byte counts. It has to come before the record is erased, as the
  // media is reached through it.
  for (auto& p : member.pubs)
    if (p.sid == sid && p.media)
      for (auto& layer : p.media->layers) layer.flow.Run(false, now);
  std::erase_if(member.pubs, [&](const Pub& p) { return p.sid == sid; });
  for (auto& other : room.members) {
    if (other.identity == member.identity) continue;
    auto c = LiveClient(other);
    if (!c) continue;
    auto view = c->RemoteOf(member.identity);
    if (!view) continue;
    auto rp = view->Take(sid);
    if (!rp) continue;
    // Added before the view is forgotten: from here on these bytes are no longer found among the
    // live publications.
    if (rp->Kind() == TrackKind::Video) c->videoBytesGone[member.identity] += rp->flow.Bytes(Now());
    // A subscriber is told first that the track is gone, then that the publication is. One that
    // was not subscribed hears only the second.
    if (auto track = rp->Unsubscribe())
      out.push_back([c, track, rp, view] { c->trackUnsubscribed.Raise(track, rp, view); });
    out.push_back([c, rp, view] { c->trackUnpublished.Raise(rp, view); });
  }
}

void SimRoomService::Core::LeaveLocked(const std::string& url, const std::string& name,
                                       const std::string& identity, Deliveries& out) {
  // An unknown room or identity is no error: nothing changes and no event is added.
  auto* room = FindRoom(url, name);
  if (!room) return;
  auto it = std::find_if(room->members.begin(), room->members.end(),
                         [&](const Member& m) { return m.identity == identity; });
  if (it == room->members.end()) return;
  while (!it->pubs.empty()) UnpublishLocked(*room, *it, it->pubs.back().sid, out);
  room->members.erase(it);
  for (auto& other : room->members) {
    auto c = LiveClient(other);
    if (!c) continue;
    auto view = c->RemoteOf(identity);
    if (!view) continue;
    // The view leaves the client's list now, and the event keeps it alive until the handlers have
    // seen it.
    c->DropRemote(view, Now());
    out.push_back([c, view] { c->participantDisconnected.Raise(view); });
  }
  // The others get a new list without the leaver. It is a copy, since SpeakersLocked replaces the
  // room's own.
  if (std::find(room->speakers.begin(), room->speakers.end(), identity) != room->speakers.end()) {
    auto ids = room->speakers;
    std::erase(ids, identity);
    SpeakersLocked(*room, std::move(ids), out);
  }
  // Bots do not keep a room open: it closes with its last client.
  const bool anyClient = std::any_of(room->members.begin(), room->members.end(),
                                     [](const Member& m) { return !m.bot; });
  // This destroys the room with its remaining bots. A pointer or reference to it from before the
  // call must not be used afterwards.
  if (!anyClient) rooms[url].erase(name);
}

void SimRoomService::Core::SpeakersLocked(ServerRoom& room, std::vector<std::string> ids,
                                          Deliveries& out) {
  // Replaces the whole list and keeps the given order.
  room.speakers = std::move(ids);
  for (auto& member : room.members) {
    auto c = LiveClient(member);
    if (!c) continue;
    std::vector<std::shared_ptr<Participant>> list;
    // Each client gets its own objects: itself as the local participant, the others as its views
    // of them. An identity it has no view of is left out.
    for (const auto& id : room.speakers) {
      if (id == c->identity) {
        list.push_back(c->local);
      } else if (auto view = c->RemoteOf(id)) {
        list.push_back(view);
      }
    }
    // Sets the flag the synthetic voice listens to, true or false on each audio track, so that
    // those who stopped speaking fall silent too.
    for (const auto& view : c->remotes) {
      const bool speaking = std::find(room.speakers.begin(), room.speakers.end(),
                                      view->identity()) != room.speakers.end();
      for (const auto& pub : view->All())
        if (auto t = pub->AudioTrack()) t->speaking = speaking;
    }
    // Raised for each connected client even if the list is empty or the same as before.
    out.push_back([c, list = std::move(list)] { c->activeSpeakersChanged.Raise(list); });
  }
}

void SimRoomService::Core::StartScriptLocked(const std::string& url, const std::string& name) {
  // Called after a client's join; without a script or bots, or in a room that already had its
  // start, it does nothing.
  auto* room = FindRoom(url, name);
  if (!script || !room || room->scripted || script->bots.empty()) return;
  room->scripted = true;
  // Copied, because the script may be replaced or cleared before the last bot arrives.
  const auto bots = script->bots;
  const double gap = script->joinGap;
  std::weak_ptr<Core> weak = shared_from_this();
  for (std::size_t i = 0; i < bots.size(); ++i) {
    // With a gap of 2 seconds and three bots they join after 2, 4 and 6 seconds, and the first
    // turn begins after 8.
    ScheduleLocked(gap * static_cast<double>(i + 1), [weak, url, name, bot = bots[i]] {
      auto core = weak.lock();
      if (!core) return;
      SimRoomService::Core::Lock lock(*core);
      auto* r = core->FindRoom(url, name);
      // The room may have closed in the meantime. Without this check the join would open it again
      // with a bot alone inside.
      if (!r) return;
      Deliveries out;
      Member m;
      m.identity = bot;
      m.sid = core->Sid("PA_");
      m.bot = true;
      core->JoinLocked(url, name, std::move(m), out);
      // Looked up after the join, which put the bot last. `r` is still good, as joining does not
      // move the room itself.
      auto& member = core->FindRoom(url, name)->members.back();
      core->PublishLocked(*r, member,
                          {core->Sid("TR_"), "voice", TrackKind::Audio, TrackSource::Microphone,
                           VoiceMedia(bot, kVoiceBitrate)},
                          out);
      // Read from the script in force at this moment, not from the one that started the room.
      if (core->script && core->script->camera)
        core->PublishLocked(*r, member, core->BotCameraPub(bot, *core->script->camera), out);
      core->DispatchLocked(std::move(out));
    });
  }
  ScheduleLocked(gap * static_cast<double>(bots.size() + 1), [weak, url, name] {
    // ScriptTurn takes the lock itself, so it is called without it.
    if (auto core = weak.lock()) core->ScriptTurn(url, name, 0);
  });
}

void SimRoomService::Core::ScriptTurn(std::string url, std::string name, std::size_t turn) {
  Lock lock(*this);
  auto* room = FindRoom(url, name);
  // The turns end by themselves: with the room closed, the script cleared or no bot left, no next
  // one is scheduled.
  if (!room || !script) return;
  std::vector<std::string> bots;
  for (const auto& m : room->members)
    if (m.bot) bots.push_back(m.identity);
  if (bots.empty()) return;
  Deliveries out;
  // The bots speak in the order of the member list. With three of them turn 4 gives index 4 % 3 =
  // 1, the second one; the bots are counted anew on each turn, so the cycle adapts when one
  // leaves.
  SpeakersLocked(*room, {bots[turn % bots.size()]}, out);
  DispatchLocked(std::move(out));
  std::weak_ptr<Core> weak = shared_from_this();
  ScheduleLocked(script->turnSeconds, [weak, url, name, turn] {
    if (auto core = weak.lock()) core->ScriptTurn(url, name, turn + 1);
  });
}

namespace {

// ---- client ----

OperationPtr Client::Connect(const std::string& serverUrl, const std::string& token,
                             const RoomOptions& roomOptions) {
  auto op = std::make_shared<Operation>();
  SimRoomService::Core::Lock lock(*core_);
  // Only an idle client may connect. The state moves to Connecting within this call, so a second
  // call is refused while the first is still pending.
  if (state != ClientState::Idle) {
    op->Fail(state == ClientState::Disposed ? "room disposed" : "room already connected");
    return op;
  }
  state = ClientState::Connecting;
  options = roomOptions;
  // A strong reference: the client lives at least until its connect is settled, even if its owner
  // lets go of it.
  auto self = shared_from_this();
  auto settle = [self, serverUrl, token, op] {
    SimRoomService::Core::Lock l(*self->core_);
    self->SettleConnect(serverUrl, token, op);
  };
  core_->ScheduleOrHoldLocked(core_->holdConnects, core_->heldConnects,
                              &SimRoomService::Core::connectLatency, std::move(settle));
  return op;
}

void Client::SettleConnect(const std::string& connectUrl, const std::string& token,
                           const OperationPtr& op) {
  // The checks run in order and the first that fails gives the message: cancelled, a failure set
  // in advance, the form of the URL, the server, the token, the identity. Nothing of the room or
  // the client's identity changes before they have passed.
  auto& core = *core_;
  const auto fail = [&](std::string message) {
    // Back to Idle, where another attempt is allowed. A client that was disconnected or disposed
    // while waiting keeps that state.
    if (state == ClientState::Connecting) state = ClientState::Idle;
    op->Fail(std::move(message));
  };
  if (state != ClientState::Connecting) return fail("connection cancelled");
  if (core.failNextConnect) return fail(*std::exchange(core.failNextConnect, std::nullopt));
  const bool wsUrl = connectUrl.starts_with("ws://") || connectUrl.starts_with("wss://");
  if (!wsUrl) return fail("invalid server URL '" + connectUrl + "'");
  if (std::find(core.servers.begin(), core.servers.end(), connectUrl) == core.servers.end())
    return fail("could not establish signal connection: no server at " + connectUrl);
  const auto check = VerifyRoomToken(
      token,
      [&](const std::string& key) -> std::optional<std::string> {
        // An unknown key gives no secret, so the token cannot be verified.
        auto it = core.keys.find(key);
        return it == core.keys.end() ? std::nullopt : std::optional(it->second);
      },
      UnixNow());
  if (!check.claims) return fail(check.error);
  const auto& claims = *check.claims;
  if (claims.identity.empty()) return fail("invalid token: no identity");
  if (claims.identity.size() > kMaxIdentityBytes) return fail("invalid token: identity too long");

  Deliveries out;
  // A second join under one identity replaces the first, which the server removes.
  if (auto* room = core.FindRoom(connectUrl, claims.room)) {
    for (auto& m : room->members) {
      if (m.identity != claims.identity) continue;
      auto previous = m.client.lock();
      core.LeaveLocked(connectUrl, claims.room, claims.identity, out);
      // Only a client has someone to notify; a bot under this identity is just removed.
      if (previous) {
        previous->state = ClientState::Disconnected;
        previous->reason = reason::DuplicateIdentity;
        previous->DropRemotes();
        out.push_back([previous] { previous->disconnected.Raise(previous.get()); });
      }
      // The loop has to end here: LeaveLocked has erased the member being looked at, and the whole
      // room if no client was left.
      break;
    }
  }
  url = connectUrl;
  name = claims.room;
  identity = claims.identity;
  canPublish = claims.canPublish;
  canSubscribe = claims.canSubscribe;
  state = ClientState::Connected;
  reason = reason::UnknownReason;
  local = std::make_shared<SimLocalParticipant>(core_, weak_from_this(), identity, core.Sid("PA_"));
  Member member;
  member.identity = identity;
  member.sid = local->Sid();
  member.client = weak_from_this();
  // Options and grants are set by now, as JoinLocked reads them to decide whether to subscribe to
  // the tracks already in the room.
  core.JoinLocked(url, name, std::move(member), out);
  // Comes before the events are queued, so the connect has succeeded by the time handlers hear of
  // the room's tracks.
  op->Succeed();
  core.StartScriptLocked(url, name);
  core.DispatchLocked(std::move(out));
}

void Client::Disconnect() {
  SimRoomService::Core::Lock lock(*core_);
  // Not in a room yet, so there is nothing to leave. SettleConnect later finds the changed state
  // and fails the operation, and no disconnected event is raised.
  if (state == ClientState::Connecting) {
    state = ClientState::Disconnected;
    reason = reason::ClientInitiated;
    return;
  }
  if (state != ClientState::Connected) return;
  Deliveries out;
  state = ClientState::Disconnected;  // leaving: no more events of the room reach this client
  core_->LeaveLocked(url, name, identity, out);
  reason = reason::ClientInitiated;
  DropRemotes();
  auto self = shared_from_this();
  out.push_back([self] { self->disconnected.Raise(self.get()); });
  core_->DispatchLocked(std::move(out));
}

void Client::Dispose() {
  // Takes the lock itself and therefore comes before the lock below.
  Disconnect();
  SimRoomService::Core::Lock lock(*core_);
  // A second call stops here, so the room is counted down once.
  if (state == ClientState::Disposed) return;
  state = ClientState::Disposed;
  DropRemotes();
  // The local participant holds the publications, and a publication the last
  // reference to its track: freed once the lock is let go.
  core_->Release(std::move(local));
  --core_->live.rooms;
}

OperationPtr SimLocalParticipant::PublishTrack(std::shared_ptr<LocalTrack> track,
                                               const PublishOptions& options) {
  auto op = std::make_shared<Operation>();
  if (!track) {
    op->Fail("no track to publish");
    return op;
  }
  // The task holds the track but the client only weakly: a client freed before the publish settles
  // makes it fail as not connected.
  auto weak = client_;
  SimRoomService::Core::Lock lock(*core_);
  auto core = core_;
  // Apart from a missing track, the checks are made when the publish settles and not at the call,
  // so a client that disconnects meanwhile is refused. One that is connected by then is accepted.
  std::function<void()> settle = [core, weak, track, options, op] {
    SimRoomService::Core::Lock l(*core);
    auto c = weak.lock();
    if (!c || c->state != ClientState::Connected) return op->Fail("not connected");
    if (!c->canPublish) return op->Fail("permission denied: the token grants no publishing");
    if (core->failNextPublish) return op->Fail(*std::exchange(core->failNextPublish, std::nullopt));
    auto* room = core->FindRoom(c->url, c->name);
    if (!room) return op->Fail("not connected");
    auto* local = dynamic_cast<SimLocalMedia*>(track.get());
    if (!local) return op->Fail("not a track of this service");
    for (auto& m : room->members) {
      if (m.identity != c->identity) continue;
      auto media = LocalMedia(*track, c->identity, options);
      media->source = options.source;
      media->codec = options.videoCodec;
      // Picks up a mute set before publishing; the layers then start paused.
      media->muted = track->Muted();
      const double now = SimRoomService::Core::Now();
      for (auto& layer : media->layers) layer.flow.Run(!media->muted, now);
      // One Media for both sides: the track mutes and counts through it, and the Pub below carries
      // it to the subscribers.
      local->Attach(media, c->identity);
      c->local->AddPublication(std::make_shared<PublishedLocalTrack>(track, options.source));
      Deliveries out;
      core->PublishLocked(*room, m,
                          {track->Sid(), track->Name(), track->Kind(), options.source, media}, out);
      op->Succeed();
      core->DispatchLocked(std::move(out));
      return;
    }
    op->Fail("not connected");
  };
  core_->ScheduleOrHoldLocked(core_->holdPublishes, core_->heldPublishes,
                              &SimRoomService::Core::publishLatency, std::move(settle));
  return op;
}

void SimLocalParticipant::UnpublishTrack(const std::shared_ptr<LocalTrack>& track, bool) {
  if (!track) return;
  SimRoomService::Core::Lock lock(*core_);
  auto c = client_.lock();
  if (!c || c->state != ClientState::Connected) return;
  auto* room = core_->FindRoom(c->url, c->name);
  if (!room) return;
  // The track lets go of its media, but the server's Pub still holds it, and UnpublishLocked
  // pauses the layers through that.
  if (auto* local = dynamic_cast<SimLocalMedia*>(track.get())) local->Detach();
  // Each publication holds its track, perhaps as the last owner, so it is freed only after the
  // lock.
  for (auto& removed : RemovePublication(track->Sid())) core_->Release(std::move(removed));
  for (auto& m : room->members) {
    if (m.identity != c->identity) continue;
    Deliveries out;
    core_->UnpublishLocked(*room, m, track->Sid(), out);
    core_->DispatchLocked(std::move(out));
    return;
  }
}

// ---- devices ----

class SimPlatformSource final : public PlatformAudioSource {
 public:
  explicit SimPlatformSource(CorePtr core) : core_(std::move(core)) {}
  void SetMute(bool muted) override { muted_ = muted; }
  bool Muted() const override { return muted_; }
  void Dispose() override {
    // The exchange lets only the first call through, so the count raised by CreateSource goes down
    // once.
    if (disposed_.exchange(true)) return;
    SimRoomService::Core::Lock lock(*core_);
    --core_->live.sources;
  }

 private:
  CorePtr core_;
  std::atomic<bool> muted_{false};
  std::atomic<bool> disposed_{false};
};

class SimMicrophoneSource final : public EngineMicrophoneSource {
 public:
  explicit SimMicrophoneSource(CorePtr core) : core_(std::move(core)) {}
  void SetMute(bool muted) override { muted_ = muted; }
  bool Muted() const override { return muted_; }
  void Start() override {
    SimRoomService::Core::Lock lock(*core_);
    // Throws on each start as long as the failure is set; the source stays usable and can be
    // started again afterwards.
    if (core_->failMicStart) throw std::runtime_error(*core_->failMicStart);
    started_ = true;
  }
  void Dispose() override {
    if (disposed_.exchange(true)) return;
    SimRoomService::Core::Lock lock(*core_);
    --core_->live.sources;
  }

 private:
  CorePtr core_;
  std::atomic<bool> muted_{false};
  std::atomic<bool> disposed_{false};
  bool started_ = false;
};

// The audio module: it makes sources and holds at most one recording, however often it is started.
// Its two flags are guarded by the service's lock.
class SimAudioDevice final : public PlatformAudioDevice,
                             public std::enable_shared_from_this<SimAudioDevice> {
 public:
  explicit SimAudioDevice(CorePtr core) : core_(std::move(core)) {}
  AudioProcessingOptions DefaultOptions() const override { return {}; }
  std::shared_ptr<PlatformAudioSource> CreateSource(const AudioProcessingOptions&) override {
    SimRoomService::Core::Lock lock(*core_);
    if (disposed_) throw std::runtime_error("audio device module disposed");
    ++core_->live.sources;
    return std::make_shared<SimPlatformSource>(core_);
  }
  Routine StartRecording() override {
    {
      // The scope ends the lock before Record, which takes it by itself. The same check is made
      // again there, as the module may be disposed while the routine waits for a frame.
      SimRoomService::Core::Lock lock(*core_);
      if (disposed_) throw std::runtime_error("audio device module disposed");
    }
    return Record(shared_from_this());
  }
  void StopRecording() override {
    SimRoomService::Core::Lock lock(*core_);
    // Without a recording there is nothing to count down, so stopping twice is harmless, and
    // Dispose can stop unconditionally.
    if (!recording_) return;
    recording_ = false;
    --core_->live.recordings;
  }
  void Dispose() override {
    // Ends a running recording first, under a lock of its own.
    StopRecording();
    SimRoomService::Core::Lock lock(*core_);
    if (disposed_) return;
    disposed_ = true;
    --core_->live.audioDevices;
  }

 private:
  // The module opens the recording device over a couple of frames, as a phone's does.
  static Routine Record(std::shared_ptr<SimAudioDevice> self) {
    // The shared pointer taken by value keeps the module alive while the routine waits. The lock
    // comes after the wait, so it is not held across a frame.
    co_await NextFrame();
    SimRoomService::Core::Lock lock(*self->core_);
    if (self->core_->failStartRecording) throw std::runtime_error(*self->core_->failStartRecording);
    if (self->disposed_) throw std::runtime_error("audio device module disposed");
    // A recording that is already open is left as it is, so the count matches the one that
    // StopRecording takes away.
    if (!self->recording_) {
      self->recording_ = true;
      ++self->core_->live.recordings;
    }
  }

  CorePtr core_;
  bool disposed_ = false;
  bool recording_ = false;
};

// The handle that ends a voice's playing. `alive_` is shared with the source set in
// CreateAudioStream, which writes no more samples once it is false.
class SimStream final : public AudioStream {
 public:
  SimStream(CorePtr core, std::shared_ptr<std::atomic<bool>> alive)
      : core_(std::move(core)), alive_(std::move(alive)) {}
  void Dispose() override {
    if (!alive_->exchange(false)) return;
    SimRoomService::Core::Lock lock(*core_);
    --core_->live.streams;
  }

 private:
  CorePtr core_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

// ---- statistics ----

std::int64_t StatsMs(double now) {
  // Seconds of the service's clock in whole milliseconds, cut and not rounded: 12.3456 gives
  // 12345.
  return static_cast<std::int64_t>(now * 1000.0);
}

std::vector<stats::Entry> OutboundStats(const Media& media, const std::string& sid,
                                        const SimLink& link, double now) {
  // Each layer gives two entries: what was sent, and what the far side reports of it, with the
  // link's round trip time and loss.
  std::vector<stats::Entry> out;
  for (const auto& layer : media.layers) {
    const double bytes = layer.flow.Reported(now);
    // A voice of 32000 bits per second that has sent 8000 bytes has run for 64000 / 32000 = 2
    // seconds, which makes 100 packets. The lower limit of 1 keeps a bitrate of 0 from dividing by
    // zero.
    const double packets =
        media.kind == TrackKind::Video
            ? std::ceil(bytes / kVideoPacketBytes)
            : std::floor(bytes * 8 / std::max(1.0, layer.flow.bitrate) * kAudioPacketsPerSecond);
    stats::Entry e;
    // The rid keeps the layers of one track apart: layer "q" of "TR_5" is "OT_TR_5q". A track with
    // a single stream has no suffix.
    e.id = "OT_" + sid + layer.rid;
    e.timestamp = StatsMs(now);
    stats::OutboundRtp rtp;
    if (!layer.rid.empty()) rtp.rid = layer.rid;
    rtp.sent =
        stats::SentRtpStream{static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(packets)};
    if (media.kind == TrackKind::Video) {
      rtp.frameWidth = layer.width;
      rtp.frameHeight = layer.height;
    }
    e.outboundRtp = rtp;
    out.push_back(std::move(e));
    stats::Entry r;
    r.id = "RI_" + sid + layer.rid;
    r.timestamp = StatsMs(now);
    // The link's round trip time is in milliseconds, the report's in seconds.
    r.remoteInboundRtp = stats::RemoteInboundRtp{link.rttMs / 1000.0, link.loss};
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<stats::Entry> InboundStats(const Media& media, const Flow& flow, const std::string& sid,
                                       const SimLink& link, double now) {
  const double bytes = flow.Reported(now);
  // The running time since the counters began, worked back from the bytes. Audio packets and
  // decoded frames are derived from it, so they stand still while the flow is paused.
  const double seconds = flow.bitrate > 0 ? bytes * 8 / flow.bitrate : 0;
  const double expected = media.kind == TrackKind::Video
                              ? std::ceil(bytes / kVideoPacketBytes)
                              : std::floor(seconds * kAudioPacketsPerSecond);
  // A video with 120000 bytes was 100 packets; with a loss of 0.25, 25 of them count as lost and
  // 75 as received. The bytes are not reduced by the loss.
  const double lost = std::floor(expected * std::clamp(link.loss, 0.0, 1.0));
  stats::Entry e;
  e.id = "IT_" + sid;
  e.timestamp = StatsMs(now);
  stats::InboundRtp rtp;
  rtp.bytesReceived = static_cast<std::int64_t>(bytes);
  rtp.received = stats::ReceivedRtpStream{static_cast<std::int64_t>(expected - lost),
                                          static_cast<std::int64_t>(lost), link.jitterMs / 1000.0};
  if (media.kind == TrackKind::Video) {
    rtp.framesDecoded = static_cast<std::int64_t>(seconds * media.fps);
    rtp.frameWidth = media.width;
    rtp.frameHeight = media.height;
  }
  e.inboundRtp = rtp;
  return {std::move(e)};
}

void ApplyFault(std::vector<stats::Entry>& entries, const SimStatsFault& fault) {
  // With the entries gone, the other faults have nothing left to act on.
  if (fault.empty) entries.clear();
  // A value that is not set stays unset, so the faults combine: counters taken away by noCounters
  // do not come back as negative ones.
  const auto negate = [](auto& v) {
    if (v) v = -*v;
  };
  for (auto& e : entries) {
    if (fault.noTimestamps) e.timestamp.reset();
    if (fault.noCounters) {
      if (e.outboundRtp) e.outboundRtp->sent.reset();
      if (e.inboundRtp) {
        e.inboundRtp->bytesReceived.reset();
        e.inboundRtp->received.reset();
      }
    }
    if (!fault.negative) continue;
    negate(e.timestamp);
    if (e.outboundRtp && e.outboundRtp->sent) {
      negate(e.outboundRtp->sent->bytesSent);
      negate(e.outboundRtp->sent->packetsSent);
    }
    if (e.remoteInboundRtp) negate(e.remoteInboundRtp->roundTripTime);
    if (e.inboundRtp) {
      negate(e.inboundRtp->bytesReceived);
      if (auto& r = e.inboundRtp->received) {
        negate(r->packetsReceived);
        negate(r->packetsLost);
        negate(r->jitter);
      }
    }
  }
}

// What a local track sent, once published; no entries before.
StatsOperationPtr LocalTrackStats(const CorePtr& core, const SimLocalMedia& local,
                                  const std::string& sid) {
  std::string owner;
  std::shared_ptr<Media> media;
  {
    // Owner and media are read together under the lock, since publishing and unpublishing change
    // them there.
    SimRoomService::Core::Lock lock(*core);
    owner = local.owner();
    media = local.media();
  }
  std::weak_ptr<SimRoomService::Core> weak = core;
  // RequestStats calls this with the lock held, which LinkOfLocked needs. A track that was not
  // published when asked has no media and gives an empty list.
  return core->RequestStats(owner, [weak, media, sid, owner](double now) {
    auto c = weak.lock();
    if (!c || !media) return std::vector<stats::Entry>{};
    return OutboundStats(*media, sid, c->LinkOfLocked(owner), now);
  });
}

StatsOperationPtr SimLocalAudioTrack::GetStats() {
  return LocalTrackStats(core_, *this, sid_);
}

template <class Base, TrackKind K>
StatsOperationPtr SimRemoteTrackOf<Base, K>::GetStats() {
  auto pub = pub_.lock();
  // Thrown at the call itself, unlike a failure set for statistics, which arrives through the
  // operation.
  if (!pub) throw std::runtime_error("track " + sid_ + " is no longer published");
  auto client = pub->client.lock();
  std::string subscriber;
  {
    SimRoomService::Core::Lock lock(*core_);
    // Link and faults are those of the subscriber, as these figures are measured on the receiving
    // side.
    if (client) subscriber = client->identity;
  }
  std::weak_ptr<SimRoomService::Core> weak = core_;
  std::weak_ptr<SimRemotePublication> weakPub = pub;
  return core_->RequestStats(subscriber, [weak, weakPub, subscriber, sid = sid_](double now) {
    auto core = weak.lock();
    auto p = weakPub.lock();
    // The publication may have gone between the request and this answer; the list is then empty.
    if (!core || !p || !p->media()) return std::vector<stats::Entry>{};
    return InboundStats(*p->media(), p->flow, sid, core->LinkOfLocked(subscriber), now);
  });
}

// ---- video ----

// A texture of the service, counted while it lives.
class SimTexture final : public FrameTexture {
 public:
  SimTexture(std::shared_ptr<std::atomic<int>> live, int width, int height)
      : FrameTexture(width, height), live_(std::move(live)) {
    ++*live_;
  }
  ~SimTexture() override { --*live_; }

 private:
  std::shared_ptr<std::atomic<int>> live_;
};

// The hash cut to 32 bits. std::hash promises equal values only within one run of the program, so
// do not store a seed or compare it across runs.
std::uint32_t SeedOf(const std::string& text) {
  return static_cast<std::uint32_t>(std::hash<std::string>{}(text));
}

constexpr int kMaxCameraWidth = 1920;
constexpr int kMaxCameraHeight = 1080;

// A camera's capture. Its pictures come from the picture thread; the texture shows
// the latest one from the first read of each engine frame on, as an engine's
// camera texture changes only between frames.
class SimCameraTexture final : public CameraTexture {
 public:
  SimCameraTexture(CorePtr core, std::string device, int width, int height, int fps)
      : core_(std::move(core)),
        device_(std::move(device)),
        fps_(fps),
        texture_(std::make_shared<SimTexture>(core_->liveTextures, width, height)),
        feed_(std::make_shared<SimPictureThread::Feed>(texture_, SeedOf(device_),
                                                       fps > 0 ? fps : 30)) {
    ++core_->liveCameras;
  }
  ~SimCameraTexture() override { Destroy(); }

  int Width() const override { return texture_->Width(); }
  int Height() const override { return texture_->Height(); }
  std::span<const std::uint8_t> Pixels() const override {
    Refresh();
    return texture_->Pixels();
  }
  std::uint64_t Version() const override {
    Refresh();
    return texture_->Version();
  }
  std::string DeviceName() const override { return device_; }
  int RequestedFps() const override { return fps_; }
  void Play() override {
    {
      // Both failures are thrown before the feed is turned on, so a camera that could not open is
      // not playing. The scope lets the lock go before the picture thread is called.
      SimRoomService::Core::Lock lock(*core_);
      if (destroyed_) throw std::runtime_error("camera '" + device_ + "' was destroyed");
      if (core_->failCameraOpen) throw std::runtime_error(*core_->failCameraOpen);
    }
    if (feed_->on.exchange(true)) return;
    // The feed is added on the first play only; later plays just turn it on again. The picture
    // thread holds it weakly, so this object is what keeps it alive.
    if (!added_) {
      added_ = true;
      core_->pictures.Add(feed_);
    }
    core_->pictures.Wake();
  }
  void Stop() override { feed_->on = false; }
  bool IsPlaying() const override { return feed_->on.load(); }
  void Destroy() override {
    // Runs from the destructor too and takes the service's lock, so the last reference to a camera
    // must not go while that lock is held. Only the first call counts the camera down.
    Stop();
    SimRoomService::Core::Lock lock(*core_);
    if (destroyed_) return;
    destroyed_ = true;
    --core_->liveCameras;
  }

 private:
  void Refresh() const {
    // Presents at most once per engine frame, so size, pixels and version read within one frame
    // belong to the same picture.
    const auto frame = zarnovel::detail::FrameNow();
    if (frame == shownFrame_) return;
    shownFrame_ = frame;
    texture_->Present();
  }

  CorePtr core_;
  std::string device_;
  int fps_;
  std::shared_ptr<SimTexture> texture_;
  // Declared after `device_` and `texture_`, because its initializer reads both and members are
  // initialized in the order they are declared.
  std::shared_ptr<SimPictureThread::Feed> feed_;
  bool added_ = false;
  bool destroyed_ = false;
  // Starts at the largest value so that the first read already presents.
  mutable std::uint64_t shownFrame_ = ~0ull;
};

class SimTextureVideoSource final : public TextureVideoSource,
                                    public std::enable_shared_from_this<SimTextureVideoSource> {
 public:
  SimTextureVideoSource(CorePtr core, std::shared_ptr<ITexture> texture)
      : core_(std::move(core)), texture_(std::move(texture)) {
    ++core_->liveVideoSources;
  }
  ~SimTextureVideoSource() override { --core_->liveVideoSources; }
  void Start() override { started_ = true; }
  void Stop() override { started_ = false; }
  // Passes itself weakly, so the running routine does not keep the source alive.
  Routine Update() override { return Read(weak_from_this()); }
  const std::shared_ptr<ITexture>& texture() const { return texture_; }
  std::uint64_t framesRead() const { return read_.load(); }

 private:
  // Reads the texture once a frame, as the SDK copies it into the encoder's buffer.
  static Routine Read(std::weak_ptr<SimTextureVideoSource> weak) {
    for (;;) {
      // The strong pointer ends with this block, before the wait, so the source can be freed
      // between two frames.
      if (auto self = weak.lock(); self && self->started_) {
        const auto version = self->texture_->Version();
        // Only a changed version counts as a frame read: a camera at 15 pictures per second read
        // 60 times a second adds about 15. Asking a camera for its version also makes it show its
        // latest picture.
        if (version != self->lastVersion_) {
          self->lastVersion_ = version;
          ++self->read_;
        }
      }
      co_await NextFrame();
    }
  }

  CorePtr core_;
  std::shared_ptr<ITexture> texture_;
  std::atomic<bool> started_{false};
  std::uint64_t lastVersion_ = 0;
  std::atomic<std::uint64_t> read_{0};
};

class SimLocalVideoTrack final : public LocalVideoTrack, public SimLocalMedia {
 public:
  SimLocalVideoTrack(CorePtr core, std::string sid, std::string name,
                     std::shared_ptr<SimTextureVideoSource> source)
      : core_(std::move(core)),
        sid_(std::move(sid)),
        name_(std::move(name)),
        source_(std::move(source)) {}
  TrackKind Kind() const override { return TrackKind::Video; }
  std::string Sid() const override { return sid_; }
  std::string Name() const override { return name_; }
  void SetMute(bool muted) override {
    // Kept for a later publish as well, as in the audio track.
    muted_ = muted;
    SignalMute(core_, *this, muted);
  }
  bool Muted() const override { return muted_; }
  StatsOperationPtr GetStats() override { return LocalTrackStats(core_, *this, sid_); }
  const std::shared_ptr<SimTextureVideoSource>& source() const { return source_; }

 private:
  CorePtr core_;
  std::string sid_, name_;
  std::shared_ptr<SimTextureVideoSource> source_;
  std::atomic<bool> muted_{false};
};

// Service's lock held.
std::shared_ptr<Media> LocalMedia(const LocalTrack& track, const std::string& owner,
                                  const PublishOptions& options) {
  const auto* video = dynamic_cast<const SimLocalVideoTrack*>(&track);
  // A track that is not a video of this service is treated as a voice. An encoding with a bitrate
  // of 0 counts as not given.
  if (!video) {
    return VoiceMedia(owner, options.audioEncoding && options.audioEncoding->maxBitrate
                                 ? options.audioEncoding->maxBitrate
                                 : kVoiceBitrate);
  }
  const auto& texture = video->source()->texture();
  const auto* camera = dynamic_cast<const CameraTexture*>(texture.get());
  const std::uint64_t bitrate = options.videoEncoding && options.videoEncoding->maxBitrate
                                    ? options.videoEncoding->maxBitrate
                                    : kDefaultVideoBitrate;
  // The camera's requested rate, or 30 if the texture is no camera or names no rate, and then no
  // more than the encoding allows: 30 with a maximum of 15 gives 15, with a maximum of 60 it stays
  // 30.
  double fps = camera && camera->RequestedFps() > 0 ? camera->RequestedFps() : 30;
  if (options.videoEncoding && options.videoEncoding->maxFramerate > 0)
    fps = std::min(fps, options.videoEncoding->maxFramerate);
  // A camera goes by its device's name, another texture by the track's. The name enters the
  // pattern's seed, so it decides what subscribers see.
  return CameraMedia(owner, camera ? camera->DeviceName() : track.Name(), texture->Width(),
                     texture->Height(), fps, bitrate, options.simulcast, options.simulcastLayers);
}

// Plays a remote camera into a texture of the publisher's size. The picture thread
// draws while the subscription flows; the update routine shows the latest picture.
class SimVideoStream final : public VideoStream,
                             public std::enable_shared_from_this<SimVideoStream> {
 public:
  SimVideoStream(CorePtr core, std::shared_ptr<SimRemoteVideoTrack> track)
      : core_(std::move(core)), track_(std::move(track)) {
    ++core_->liveVideoStreams;
    SimRoomService::Core::Lock lock(*core_);
    auto pub = track_->publication().lock();
    const Media* media = pub ? pub->media() : nullptr;
    // The size is fixed here from the publisher's full picture. If the publication has already
    // gone, a texture of one pixel stands in, so the stream can still be made.
    texture_ = std::make_shared<SimTexture>(core_->liveTextures, media ? media->width : 1,
                                            media ? media->height : 1);
    feed_ = std::make_shared<SimPictureThread::Feed>(texture_, media ? media->Seed() : 0,
                                                     media ? media->fps : 30);
  }
  ~SimVideoStream() override {
    // Gives back the sink of a stream that is still playing; otherwise the track would go on
    // flowing with nobody watching.
    Stop();
    --core_->liveVideoStreams;
  }
  void Start() override {
    // Keeps Sink(+1) and Sink(-1) in pairs when a stream is started or stopped twice.
    if (started_) return;
    started_ = true;
    if (auto pub = track_->publication().lock()) {
      SimRoomService::Core::Lock lock(*core_);
      // With adaptive stream this is what makes the video flow, so it has to come before Follow,
      // which reads whether it does.
      pub->Sink(+1);
    }
    core_->pictures.Add(feed_);
    Follow();
  }
  void Stop() override {
    if (!started_) return;
    started_ = false;
    feed_->on = false;
    if (auto pub = track_->publication().lock()) {
      SimRoomService::Core::Lock lock(*core_);
      pub->Sink(-1);
    }
  }
  Routine Update() override { return Show(weak_from_this()); }

 private:
  // The picture thread draws only while the server sends.
  void Follow() {
    // Called on each frame, since a mute, an unsubscribe or an unpublish changes the flow without
    // telling the stream.
    auto pub = track_->publication().lock();
    const bool on = started_ && pub && pub->flowing.load();
    // The exchange shows the change from off to on, so the picture thread is woken once and not on
    // each frame.
    if (on && !feed_->on.exchange(true)) core_->pictures.Wake();
    if (!on) feed_->on = false;
  }
  static Routine Show(std::weak_ptr<SimVideoStream> weak) {
    for (;;) {
      if (auto self = weak.lock()) {
        self->Follow();
        // The texture is announced once, when Present first reports a picture, so a listener does
        // not receive an empty one.
        if (self->texture_->Present() && !self->announced_) {
          self->announced_ = true;
          self->textureReceived.Raise(self->texture_);
        }
      }
      co_await NextFrame();
    }
  }

  CorePtr core_;
  std::shared_ptr<SimRemoteVideoTrack> track_;
  std::shared_ptr<SimTexture> texture_;
  std::shared_ptr<SimPictureThread::Feed> feed_;
  bool started_ = false;
  bool announced_ = false;
};

}  // namespace

// ---- the service ----

SimRoomService::SimRoomService(SimRoomServiceOptions options) : core_(std::make_shared<Core>()) {
  core_->servers = std::move(options.servers);
  if (!options.apiKey.empty()) core_->keys[options.apiKey] = options.apiSecret;
  core_->connectLatency = options.connectLatency;
  core_->publishLatency = options.publishLatency;
  // Started when the options are in place. The thread gets a plain pointer, as a shared one would
  // let it keep its own Core alive; the destructor joins it before the service gives up its
  // reference.
  core_->thread = std::thread([core = core_.get()] { core->Loop(); });
}

SimRoomService::~SimRoomService() {
  core_->Stop();
}

void SimRoomService::AddServer(std::string url) {
  SimRoomService::Core::Lock lock(*core_);
  core_->servers.push_back(std::move(url));
}
void SimRoomService::AddApiKey(std::string key, std::string secret) {
  SimRoomService::Core::Lock lock(*core_);
  core_->keys[std::move(key)] = std::move(secret);
}
void SimRoomService::SetConnectLatency(double seconds) {
  SimRoomService::Core::Lock lock(*core_);
  core_->connectLatency = seconds;
}
void SimRoomService::HoldConnects(bool hold) {
  std::vector<std::function<void()>> held;
  {
    SimRoomService::Core::Lock lock(*core_);
    core_->holdConnects = hold;
    if (!hold) std::swap(held, core_->heldConnects);
  }
  // Run after the lock is let go, because each held function takes it. They are scheduled in the
  // order in which they were held.
  for (auto& h : held) h();
}
void SimRoomService::HoldPublishes(bool hold) {
  std::vector<std::function<void()>> held;
  {
    Core::Lock lock(*core_);
    core_->holdPublishes = hold;
    // Turning the hold on leaves the list alone, and turning it off takes it whole, so a publish
    // is not released twice.
    if (!hold) std::swap(held, core_->heldPublishes);
  }
  for (auto& h : held) h();
}
void SimRoomService::FailNextConnect(std::string message) {
  SimRoomService::Core::Lock lock(*core_);
  core_->failNextConnect = std::move(message);
}
void SimRoomService::FailNextPublish(std::string message) {
  SimRoomService::Core::Lock lock(*core_);
  core_->failNextPublish = std::move(message);
}
void SimRoomService::SetTableScript(std::optional<SimTableScript> script) {
  SimRoomService::Core::Lock lock(*core_);
  // A room that had its start is not started again. Clearing the script ends its turns at the next
  // one, while bots already due still join, though without a camera.
  core_->script = std::move(script);
}

std::uint32_t SimRoomService::PatternSeed(const std::string& identity, const std::string& camera) {
  // Has to match Media::Seed, which calls this with the publisher's identity and the camera's
  // name: "bot" with "cam" hashes "bot/cam".
  return static_cast<std::uint32_t>(std::hash<std::string>{}(identity + "/" + camera));
}

std::vector<SimPublished> SimRoomService::Published(const std::string& url, const std::string& room,
                                                    const std::string& identity) const {
  // A copy in the order of publishing; an unknown room or identity gives an empty list.
  SimRoomService::Core::Lock lock(*core_);
  std::vector<SimPublished> out;
  auto* r = core_->FindRoom(url, room);
  if (!r) return out;
  for (const auto& m : r->members) {
    if (m.identity != identity) continue;
    for (const auto& p : m.pubs) {
      SimPublished s;
      s.sid = p.sid;
      s.name = p.name;
      s.kind = p.kind;
      s.source = p.source;
      if (const auto& media = p.media) {
        s.codec = media->codec;
        s.maxBitrate = static_cast<std::uint64_t>(media->TopBitrate());
        s.fps = media->fps;
        s.camera = media->camera;
        s.width = media->width;
        s.height = media->height;
        // A single stream has no rid, so a track without simulcast reports no layers.
        for (const auto& layer : media->layers)
          if (!layer.rid.empty()) s.layers.push_back(layer.rid);
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::vector<std::string> SimRoomService::Participants(const std::string& url,
                                                      const std::string& room) const {
  SimRoomService::Core::Lock lock(*core_);
  std::vector<std::string> ids;
  // Clients and bots alike, in the order they joined; empty if the room does not exist.
  if (auto* r = core_->FindRoom(url, room))
    for (const auto& m : r->members) ids.push_back(m.identity);
  return ids;
}

void SimRoomService::RemoveParticipant(const std::string& url, const std::string& room,
                                       const std::string& identity, int why) {
  SimRoomService::Core::Lock lock(*core_);
  auto* r = core_->FindRoom(url, room);
  if (!r) return;
  std::shared_ptr<Client> client;
  // Looked up before LeaveLocked, which erases the member and with it the way to its client.
  for (const auto& m : r->members)
    if (m.identity == identity) client = m.client.lock();
  Deliveries out;
  core_->LeaveLocked(url, room, identity, out);
  // A bot has no client and gets no event. For a client the given reason is stored before the
  // event is queued, so a handler can read it.
  if (client && client->state == ClientState::Connected) {
    client->state = ClientState::Disconnected;
    client->reason = why;
    client->DropRemotes();
    out.push_back([client] { client->disconnected.Raise(client.get()); });
  }
  core_->DispatchLocked(std::move(out));
}

void SimRoomService::Reconnect(const std::string& url, const std::string& room,
                               const std::string& identity, double seconds) {
  SimRoomService::Core::Lock lock(*core_);
  auto* r = core_->FindRoom(url, room);
  if (!r) return;
  for (const auto& m : r->members) {
    auto c = LiveClient(m);
    if (m.identity != identity || !c) continue;
    // Only the two events are simulated: membership, subscriptions and flows go on meanwhile. With
    // a delay of 0 the second still follows the first, as tasks due together run in the order of
    // scheduling.
    core_->DispatchLocked({[c] { c->reconnecting.Raise(c.get()); }});
    core_->ScheduleLocked(seconds, [c] { c->reconnected.Raise(c.get()); });
  }
}

void SimRoomService::AddBot(const std::string& url, const std::string& room,
                            const std::string& identity) {
  SimRoomService::Core::Lock lock(*core_);
  auto* r = core_->FindRoom(url, room);
  if (!r) return;  // a bot joins a room some client opened
  Deliveries out;
  Member m;
  m.identity = identity;
  m.sid = core_->Sid("PA_");
  m.bot = true;
  // Joins without any track; BotPublishVoice and BotPublishCamera add them.
  core_->JoinLocked(url, room, std::move(m), out);
  core_->DispatchLocked(std::move(out));
}

namespace {

// Runs `act` on one bot of a room, lock held, and sends the events it caused.
template <class Act>
void OnBot(SimRoomService::Core& core, const std::string& url, const std::string& room,
           const std::string& identity, Act act) {
  SimRoomService::Core::Lock lock(core);
  auto* r = core.FindRoom(url, room);
  if (!r) return;
  for (auto& m : r->members) {
    // A client under the same identity is passed over: these calls act on bots only.
    if (m.identity != identity || !m.bot) continue;
    Deliveries out;
    // `act` gets references into the room's member list, so it may publish or unpublish but must
    // not let anyone join or leave.
    act(*r, m, out);
    core.DispatchLocked(std::move(out));
    return;
  }
}

void UnpublishKind(SimRoomService::Core& core, ServerRoom& r, Member& m, TrackKind kind,
                   Deliveries& out) {
  // Collected first, because UnpublishLocked erases from the very list walked here.
  std::vector<std::string> sids;
  for (const auto& p : m.pubs)
    if (p.kind == kind) sids.push_back(p.sid);
  for (const auto& sid : sids) core.UnpublishLocked(r, m, sid, out);
}

}  // namespace

void SimRoomService::BotPublishVoice(const std::string& url, const std::string& room,
                                     const std::string& identity) {
  auto& core = *core_;
  OnBot(core, url, room, identity, [&](ServerRoom& r, Member& m, Deliveries& out) {
    core.PublishLocked(r, m,
                       {core.Sid("TR_"), "voice", TrackKind::Audio, TrackSource::Microphone,
                        VoiceMedia(identity, kVoiceBitrate)},
                       out);
  });
}

void SimRoomService::BotUnpublishVoice(const std::string& url, const std::string& room,
                                       const std::string& identity) {
  auto& core = *core_;
  OnBot(core, url, room, identity, [&](ServerRoom& r, Member& m, Deliveries& out) {
    UnpublishKind(core, r, m, TrackKind::Audio, out);
  });
}

void SimRoomService::BotPublishCamera(const std::string& url, const std::string& room,
                                      const std::string& identity, SimBotCamera camera) {
  auto& core = *core_;
  OnBot(core, url, room, identity, [&](ServerRoom& r, Member& m, Deliveries& out) {
    core.PublishLocked(r, m, core.BotCameraPub(identity, camera), out);
  });
}

void SimRoomService::BotUnpublishCamera(const std::string& url, const std::string& room,
                                        const std::string& identity) {
  auto& core = *core_;
  OnBot(core, url, room, identity, [&](ServerRoom& r, Member& m, Deliveries& out) {
    UnpublishKind(core, r, m, TrackKind::Video, out);
  });
}

void SimRoomService::BotLeave(const std::string& url, const std::string& room,
                              const std::string& identity) {
  SimRoomService::Core::Lock lock(*core_);
  Deliveries out;
  core_->LeaveLocked(url, room, identity, out);
  core_->DispatchLocked(std::move(out));
}

void SimRoomService::SetSpeakers(const std::string& url, const std::string& room,
                                 std::vector<std::string> identities) {
  SimRoomService::Core::Lock lock(*core_);
  auto* r = core_->FindRoom(url, room);
  if (!r) return;
  Deliveries out;
  // In a room with a running table script this holds only until the next turn, which sets a
  // speaker of its own.
  core_->SpeakersLocked(*r, std::move(identities), out);
  core_->DispatchLocked(std::move(out));
}

void SimRoomService::FailAudioSetup(std::optional<std::string> message) {
  SimRoomService::Core::Lock lock(*core_);
  core_->failAudioSetup = std::move(message);
}
void SimRoomService::FailStartRecording(std::optional<std::string> message) {
  SimRoomService::Core::Lock lock(*core_);
  core_->failStartRecording = std::move(message);
}
void SimRoomService::FailMicrophoneStart(std::optional<std::string> message) {
  SimRoomService::Core::Lock lock(*core_);
  core_->failMicStart = std::move(message);
}
void SimRoomService::SetMicrophones(std::vector<std::string> devices) {
  SimRoomService::Core::Lock lock(*core_);
  core_->microphones = std::move(devices);
}
void SimRoomService::SetPermission(const std::string& permission, SimPermission state) {
  SimRoomService::Core::Lock lock(*core_);
  core_->permissions[permission] = state;
}
void SimRoomService::SetFocused(bool focused) {
  // An atomic, so neither this nor ApplicationFocused needs the lock.
  core_->focused = focused;
}
int SimRoomService::PermissionRequests() const {
  SimRoomService::Core::Lock lock(*core_);
  return core_->permissionRequests;
}

bool SimRoomService::WaitIdle(double timeoutSeconds) const {
  return core_->WaitIdle(timeoutSeconds);
}
std::thread::id SimRoomService::ThreadId() const {
  return core_->thread.get_id();
}
SimRoomService::Live SimRoomService::LiveObjects() const {
  SimRoomService::Core::Lock lock(*core_);
  Live live = core_->live;
  live.cameras = core_->liveCameras.load();
  live.videoSources = core_->liveVideoSources.load();
  live.videoStreams = core_->liveVideoStreams.load();
  live.textures = core_->liveTextures->load();
  return live;
}

std::shared_ptr<Room> SimRoomService::CreateRoom() {
  SimRoomService::Core::Lock lock(*core_);
  // Counted down by Dispose and not by the destructor, so a room dropped without it still shows in
  // LiveObjects. The same holds for audio devices, audio sources and audio streams.
  ++core_->live.rooms;
  return std::make_shared<Client>(core_);
}

std::shared_ptr<PlatformAudioDevice> SimRoomService::CreatePlatformAudioDevice() {
  SimRoomService::Core::Lock lock(*core_);
  // Thrown before the count goes up, so a failed setup leaves no trace in LiveObjects.
  if (core_->failAudioSetup) throw std::runtime_error(*core_->failAudioSetup);
  ++core_->live.audioDevices;
  return std::make_shared<SimAudioDevice>(core_);
}

std::shared_ptr<EngineMicrophoneSource> SimRoomService::CreateMicrophoneSource(
    const std::string& device, GameObject&) {
  SimRoomService::Core::Lock lock(*core_);
  const auto& mics = core_->microphones;
  // The device has to be named exactly as listed; an empty name does not pick a default one.
  if (device.empty() || std::find(mics.begin(), mics.end(), device) == mics.end())
    throw std::runtime_error("no microphone device '" + device + "'");
  ++core_->live.sources;
  return std::make_shared<SimMicrophoneSource>(core_);
}

std::shared_ptr<LocalAudioTrack> SimRoomService::CreateAudioTrack(
    const std::string& name, std::shared_ptr<AudioSource> source, Room&) {
  if (!source) throw std::invalid_argument("no audio source for track '" + name + "'");
  SimRoomService::Core::Lock lock(*core_);
  // The lock is held for the new sid; making the track does not take it again.
  return std::make_shared<SimLocalAudioTrack>(core_, core_->Sid("TR_"), name, std::move(source));
}

std::shared_ptr<AudioStream> SimRoomService::CreateAudioStream(
    std::shared_ptr<RemoteAudioTrack> track, AudioPlayer& player) {
  auto sim = std::dynamic_pointer_cast<SimRemoteAudioTrack>(track);
  if (!sim) throw std::invalid_argument("not a remote audio track of this service");
  // Shared by the stream and the player's source, so that disposing the stream ends the sound
  // although the player still holds the source.
  auto alive = std::make_shared<std::atomic<bool>>(true);
  {
    SimRoomService::Core::Lock lock(*core_);
    ++core_->live.streams;
  }
  // The synthetic voice: a tone of the speaker's own pitch while it speaks.
  const double pitch = 150.0 + static_cast<double>(std::hash<std::string>{}(sim->owner()) % 200);
  // The pitch above lies between 150 and 349 Hz and is the same each time for one speaker. The
  // track is held weakly, so a player that keeps its source does not keep the track.
  std::weak_ptr<SimRemoteAudioTrack> weak = sim;
  // Kept from one buffer to the next, so the tone goes on without a jump. It sits behind a pointer
  // because the lambda is not mutable.
  auto phase = std::make_shared<double>(0.0);
  player.SetSource([weak, alive, pitch, phase](std::span<float> samples) {
    auto t = weak.lock();
    // Returns with the samples untouched. It reads only atomics and weak pointers and takes no
    // service lock, so a busy service does not hold up the sound.
    if (!t || !alive->load() || !t->Enabled() || !t->speaking) return;
    if (auto pub = t->publication().lock(); pub && pub->Muted()) return;
    const double step = 2.0 * 3.141592653589793 * pitch / AudioPlayer::kSampleRate;
    // The phase advances by one step per sample and is brought back below a full turn after the
    // buffer, since a value growing without end would lose precision.
    for (float& s : samples) {
      s = static_cast<float>(0.3 * std::sin(*phase));
      *phase += step;
    }
    *phase = std::fmod(*phase, 2.0 * 3.141592653589793);
  });
  return std::make_shared<SimStream>(core_, std::move(alive));
}

std::vector<std::string> SimRoomService::MicrophoneDevices() const {
  SimRoomService::Core::Lock lock(*core_);
  return core_->microphones;
}

bool SimRoomService::HasUserAuthorizedPermission(std::string_view permission) const {
  SimRoomService::Core::Lock lock(*core_);
  auto it = core_->permissions.find(permission);
  // An unlisted permission counts as granted. AskGrant does not until it has been requested.
  return it == core_->permissions.end() || it->second == SimPermission::Granted;
}

void SimRoomService::RequestUserPermission(std::string permission, std::function<void()> granted,
                                           std::function<void()> denied) {
  SimRoomService::Core::Lock lock(*core_);
  // Counts each request, also one for a permission already granted.
  ++core_->permissionRequests;
  auto core = core_;
  // The dialog answers a moment later, on another thread than the engine's.
  core_->ScheduleLocked(0.05, [core, permission, granted, denied] {
    bool yes = true;
    {
      SimRoomService::Core::Lock l(*core);
      auto it = core->permissions.find(permission);
      if (it != core->permissions.end()) {
        // Asking turns AskGrant into Granted for good, so a later HasUserAuthorizedPermission says
        // yes. Any listed state that is not Granted after this is answered as denied.
        if (it->second == SimPermission::AskGrant) it->second = SimPermission::Granted;
        yes = it->second == SimPermission::Granted;
      }
    }
    // One of the two answers is given, with the lock let go, so the callback may use the service.
    // A missing callback is skipped.
    if (yes && granted) granted();
    if (!yes && denied) denied();
  });
}

bool SimRoomService::ApplicationFocused() const {
  return core_->focused;
}

StatsOperationPtr SimRoomService::Core::RequestStats(
    const std::string& identity, std::function<std::vector<stats::Entry>(double now)> build) {
  auto op = std::make_shared<StatsOperation>();
  std::weak_ptr<Core> weak = shared_from_this();
  Lock lock(*this);
  // Queued without delay, so the answer does not come within the call but from the service's
  // thread.
  ScheduleLocked(0, [weak, op, identity, build = std::move(build)] {
    auto core = weak.lock();
    if (!core) return op->Fail("service stopped");
    std::vector<stats::Entry> entries;
    {
      SimRoomService::Core::Lock l(*core);
      // Read when the request is answered, so a fault set after the request was made can still
      // apply.
      auto it = core->faults.find(identity);
      const SimStatsFault fault = it == core->faults.end() ? SimStatsFault{} : it->second;
      // Takes precedence over the other faults: the entries are not even built.
      if (fault.fail) return op->Fail("getStats failed");
      entries = build(Now());
      ApplyFault(entries, fault);
    }
    op->Complete(std::move(entries));
  });
  return op;
}

void SimRoomService::SetLink(const std::string& identity, SimLink link) {
  SimRoomService::Core::Lock lock(*core_);
  // Read when statistics are built. Lost packets are worked out from the whole count at the
  // present loss, so a new value also changes the share lost before it was set.
  core_->links[identity] = link;
}
void SimRoomService::SetDefaultLink(SimLink link) {
  SimRoomService::Core::Lock lock(*core_);
  core_->defaultLink = link;
}
void SimRoomService::SetConnectionQuality(const std::string& identity, int quality) {
  SimRoomService::Core::Lock lock(*core_);
  // Seen by the next ConnectionQuality call for this identity; no event is raised.
  core_->qualities[identity] = quality;
}
void SimRoomService::SetStatsFault(const std::string& identity, SimStatsFault fault) {
  SimRoomService::Core::Lock lock(*core_);
  core_->faults[identity] = fault;
}

void SimRoomService::ResetStatsCounters(const std::string& identity) {
  SimRoomService::Core::Lock lock(*core_);
  // Moves the base of what the identity sends and receives up to the present total, in each room
  // it is in. Reported counters start again from zero, while VideoBytesSent reads the total and is
  // not affected.
  const double now = Core::Now();
  for (auto& [url, rooms] : core_->rooms) {
    for (auto& [name, room] : rooms) {
      for (auto& m : room.members) {
        if (m.identity != identity) continue;
        for (auto& p : m.pubs)
          if (p.media)
            for (auto& layer : p.media->layers) layer.flow.base = layer.flow.Bytes(now);
        if (auto c = LiveClient(m))
          for (const auto& view : c->remotes)
            for (const auto& pub : view->All()) pub->flow.base = pub->flow.Bytes(now);
      }
    }
  }
}

std::uint64_t SimRoomService::VideoBytesSent(const std::string& url, const std::string& room,
                                             const std::string& subscriber,
                                             const std::string& publisher) const {
  SimRoomService::Core::Lock lock(*core_);
  auto* r = core_->FindRoom(url, room);
  if (!r) return 0;
  const double now = Core::Now();
  for (const auto& m : r->members) {
    auto c = m.identity == subscriber ? m.client.lock() : nullptr;
    if (!c) continue;
    // The bytes of publications now gone plus those of the ones still in view: 500000 kept from an
    // earlier camera and 250000 of the present one give 750000. A publication moves from one part
    // to the other, so it is not counted twice.
    double bytes = 0;
    if (auto it = c->videoBytesGone.find(publisher); it != c->videoBytesGone.end())
      bytes = it->second;
    if (auto view = c->RemoteOf(publisher))
      for (const auto& pub : view->All())
        if (pub->Kind() == TrackKind::Video) bytes += pub->flow.Bytes(now);
    return static_cast<std::uint64_t>(bytes);
  }
  return 0;
}

bool SimRoomService::VideoSubscribed(const std::string& url, const std::string& room,
                                     const std::string& subscriber,
                                     const std::string& publisher) const {
  SimRoomService::Core::Lock lock(*core_);
  auto* r = core_->FindRoom(url, room);
  if (!r) return false;
  for (const auto& m : r->members) {
    auto c = m.identity == subscriber ? m.client.lock() : nullptr;
    auto view = c ? c->RemoteOf(publisher) : nullptr;
    if (!view) continue;
    // One subscribed video is enough. It need not be flowing: a muted one, or one that no stream
    // plays, counts as well.
    for (const auto& pub : view->All())
      if (pub->Kind() == TrackKind::Video && pub->Subscribed()) return true;
  }
  return false;
}

void SimRoomService::SetCameras(std::vector<CameraDevice> devices) {
  SimRoomService::Core::Lock lock(*core_);
  core_->cameraDevices = std::move(devices);
}
void SimRoomService::FailCameraOpen(std::optional<std::string> message) {
  SimRoomService::Core::Lock lock(*core_);
  core_->failCameraOpen = std::move(message);
}

std::vector<CameraDevice> SimRoomService::CameraDevices() const {
  SimRoomService::Core::Lock lock(*core_);
  return core_->cameraDevices;
}

std::shared_ptr<CameraTexture> SimRoomService::OpenCamera(const std::string& device, int width,
                                                          int height, int fps) {
  {
    SimRoomService::Core::Lock lock(*core_);
    const auto& list = core_->cameraDevices;
    // Only a listed device can be opened. A camera opened earlier is not affected when the list
    // changes.
    if (device.empty() || std::none_of(list.begin(), list.end(),
                                       [&](const CameraDevice& d) { return d.name == device; }))
      throw std::runtime_error("no camera device '" + device + "'");
  }
  // A camera gives the nearest size it has: none is asked of it here, it picks its
  // usual one; beyond what it can, its largest.
  if (width <= 0 || height <= 0) {
    // One missing dimension is enough for both to be replaced.
    width = 640;
    height = 480;
  }
  // Width and height are limited each on its own, so 4000x1000 becomes 1920x1000 and the
  // proportions are not kept. The camera does not play until Play is called.
  return std::make_shared<SimCameraTexture>(core_, device, std::min(width, kMaxCameraWidth),
                                            std::min(height, kMaxCameraHeight), fps);
}

std::shared_ptr<TextureVideoSource> SimRoomService::CreateTextureVideoSource(
    std::shared_ptr<ITexture> texture, TextureFormat) {
  if (!texture) throw std::invalid_argument("no texture for the video source");
  return std::make_shared<SimTextureVideoSource>(core_, std::move(texture));
}

std::shared_ptr<LocalVideoTrack> SimRoomService::CreateVideoTrack(
    const std::string& name, std::shared_ptr<TextureVideoSource> source, Room&) {
  // Only this service's own source lets LocalMedia reach the texture, from which it takes the size
  // and the camera's name.
  auto sim = std::dynamic_pointer_cast<SimTextureVideoSource>(source);
  if (!sim) throw std::invalid_argument("no video source of this service for track '" + name + "'");
  SimRoomService::Core::Lock lock(*core_);
  return std::make_shared<SimLocalVideoTrack>(core_, core_->Sid("TR_"), name, std::move(sim));
}

std::shared_ptr<VideoStream> SimRoomService::CreateVideoStream(
    std::shared_ptr<RemoteVideoTrack> track) {
  auto sim = std::dynamic_pointer_cast<SimRemoteVideoTrack>(track);
  if (!sim) throw std::invalid_argument("not a remote video track of this service");
  // Made without the lock, because the stream's constructor takes it itself.
  return std::make_shared<SimVideoStream>(core_, std::move(sim));
}

}  // namespace zarnovel::platform::sim
