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

#include "platform/sim/room_token.hpp"
#include "platform/time.hpp"

namespace zarnovel::platform::sim {

using namespace room;

namespace {

// Identities longer than this are refused at connect, as a server refuses an
// oversized join request instead of carrying it to every other participant.
constexpr std::size_t kMaxIdentityBytes = 1024;

class Client;

struct Pub {
  std::string sid;
  std::string name;
  TrackKind kind = TrackKind::Audio;
  TrackSource source = TrackSource::Microphone;
};

struct Member {
  std::string identity;
  std::string sid;
  std::weak_ptr<Client> client;  // empty for a bot
  bool bot = false;
  std::vector<Pub> pubs;
};

struct ServerRoom {
  std::vector<Member> members;
  std::vector<std::string> speakers;
  bool scripted = false;
};

using Deliveries = std::vector<std::function<void()>>;

}  // namespace

struct SimRoomService::Core : std::enable_shared_from_this<SimRoomService::Core> {
  struct Task {
    double due;
    std::uint64_t seq;
    std::function<void()> fn;
    bool operator>(const Task& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };

  mutable std::mutex mutex;
  mutable std::condition_variable wake;
  mutable std::condition_variable idle;
  std::priority_queue<Task, std::vector<Task>, std::greater<>> tasks;
  std::uint64_t seq = 0;
  bool running = false;
  bool stopping = false;
  std::thread thread;

  // server
  std::vector<std::string> servers;
  std::map<std::string, std::string> keys;
  std::map<std::string, std::map<std::string, ServerRoom>> rooms;
  double connectLatency = 0;
  double publishLatency = 0;
  bool holdConnects = false;
  std::vector<std::function<void()>> heldConnects;
  std::optional<std::string> failNextConnect;
  std::optional<std::string> failNextPublish;
  std::optional<SimTableScript> script;
  std::uint64_t nextSid = 1;

  // devices
  std::optional<std::string> failAudioSetup;
  std::optional<std::string> failStartRecording;
  std::optional<std::string> failMicStart;
  std::vector<std::string> microphones{"Sim Microphone"};
  std::map<std::string, SimPermission, std::less<>> permissions;
  std::atomic<bool> focused{true};
  int permissionRequests = 0;
  Live live;

  static double Now() { return SteadySeconds(); }

  std::string Sid(const char* prefix) { return std::string(prefix) + std::to_string(nextSid++); }

  // Caller holds the lock.
  void ScheduleLocked(double delay, std::function<void()> fn) {
    if (stopping) return;
    tasks.push({Now() + std::max(0.0, delay), seq++, std::move(fn)});
    wake.notify_all();
  }
  void Schedule(double delay, std::function<void()> fn) {
    std::lock_guard lock(mutex);
    ScheduleLocked(delay, std::move(fn));
  }
  // Events go out on the service's thread, in order, without the lock held.
  void DispatchLocked(Deliveries out) {
    if (out.empty()) return;
    ScheduleLocked(0, [out = std::move(out)] {
      for (const auto& d : out) d();
    });
  }

  void Loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping) return;
      if (tasks.empty()) {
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
      auto fn = std::move(const_cast<Task&>(tasks.top()).fn);
      tasks.pop();
      running = true;
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
      running = false;
    }
  }

  void Stop() {
    std::priority_queue<Task, std::vector<Task>, std::greater<>> drop;
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      std::swap(drop, tasks);
      std::swap(held, heldConnects);
      wake.notify_all();
      idle.notify_all();
    }
    if (thread.joinable()) thread.join();
  }

  bool WaitIdle(double timeout) const {
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, std::chrono::duration<double>(timeout), [&] {
      return stopping || (!running && (tasks.empty() || tasks.top().due > Now()));
    });
  }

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
};

namespace {

using CorePtr = std::shared_ptr<SimRoomService::Core>;

class SimRemoteAudioTrack final : public RemoteAudioTrack {
 public:
  SimRemoteAudioTrack(std::string sid, std::string name, std::string owner)
      : sid_(std::move(sid)), name_(std::move(name)), owner_(std::move(owner)) {}
  TrackKind Kind() const override { return TrackKind::Audio; }
  std::string Sid() const override { return sid_; }
  std::string Name() const override { return name_; }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  const std::string& owner() const { return owner_; }
  std::atomic<bool> speaking{false};

 private:
  std::string sid_, name_, owner_;
  std::atomic<bool> enabled_{true};
};

class SimRemoteParticipant;

class SimRemotePublication final : public RemoteTrackPublication {
 public:
  SimRemotePublication(const Pub& pub, std::string owner) : pub_(pub), owner_(std::move(owner)) {}
  std::string Sid() const override { return pub_.sid; }
  std::string Name() const override { return pub_.name; }
  TrackKind Kind() const override { return pub_.kind; }
  TrackSource Source() const override { return pub_.source; }
  void SetSubscribed(bool subscribed) override;
  bool Subscribed() const override {
    std::lock_guard lock(mutex_);
    return track_ != nullptr;
  }
  std::shared_ptr<RemoteTrack> Track() const override {
    std::lock_guard lock(mutex_);
    return track_;
  }
  std::shared_ptr<SimRemoteAudioTrack> AudioTrack() const {
    std::lock_guard lock(mutex_);
    return track_;
  }
  std::shared_ptr<SimRemoteAudioTrack> Subscribe() {
    std::lock_guard lock(mutex_);
    if (!track_) track_ = std::make_shared<SimRemoteAudioTrack>(pub_.sid, pub_.name, owner_);
    return track_;
  }
  std::shared_ptr<SimRemoteAudioTrack> Unsubscribe() {
    std::lock_guard lock(mutex_);
    return std::exchange(track_, nullptr);
  }

  std::weak_ptr<Client> client;
  std::weak_ptr<SimRemoteParticipant> participant;

 private:
  Pub pub_;
  std::string owner_;
  mutable std::mutex mutex_;
  std::shared_ptr<SimRemoteAudioTrack> track_;
};

class SimRemoteParticipant final : public RemoteParticipant {
 public:
  SimRemoteParticipant(std::string identity, std::string sid)
      : identity_(std::move(identity)), sid_(std::move(sid)) {}
  std::optional<std::string> Identity() const override { return identity_; }
  std::string Sid() const override { return sid_; }
  std::vector<std::shared_ptr<RemoteTrackPublication>> TrackPublications() const override {
    std::lock_guard lock(mutex_);
    return {pubs_.begin(), pubs_.end()};
  }
  const std::string& identity() const { return identity_; }
  void Add(std::shared_ptr<SimRemotePublication> pub) {
    std::lock_guard lock(mutex_);
    pubs_.push_back(std::move(pub));
  }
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
  std::vector<std::shared_ptr<SimRemotePublication>> All() const {
    std::lock_guard lock(mutex_);
    return pubs_;
  }

 private:
  std::string identity_, sid_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SimRemotePublication>> pubs_;
};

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
  OperationPtr PublishTrack(std::shared_ptr<LocalTrack> track,
                            const PublishOptions& options) override;
  void UnpublishTrack(const std::shared_ptr<LocalTrack>& track, bool stopOnUnpublish) override;

 private:
  CorePtr core_;
  std::weak_ptr<Client> client_;
  std::string identity_, sid_;
};

class SimLocalAudioTrack final : public LocalAudioTrack {
 public:
  SimLocalAudioTrack(std::string sid, std::string name, std::shared_ptr<AudioSource> source)
      : sid_(std::move(sid)), name_(std::move(name)), source_(std::move(source)) {}
  TrackKind Kind() const override { return TrackKind::Audio; }
  std::string Sid() const override { return sid_; }
  std::string Name() const override { return name_; }
  void SetMute(bool muted) override { muted_ = muted; }
  bool Muted() const override { return muted_; }

 private:
  std::string sid_, name_;
  std::shared_ptr<AudioSource> source_;
  std::atomic<bool> muted_{false};
};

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
    std::lock_guard lock(core_->mutex);
    return local;
  }
  std::vector<std::shared_ptr<RemoteParticipant>> RemoteParticipants() const override {
    std::lock_guard lock(core_->mutex);
    return {remotes.begin(), remotes.end()};
  }
  int DisconnectReason() const override {
    std::lock_guard lock(core_->mutex);
    return reason;
  }

  // Lock held from here on.
  std::shared_ptr<SimRemoteParticipant> RemoteOf(const std::string& who) const {
    for (const auto& r : remotes)
      if (r->identity() == who) return r;
    return nullptr;
  }
  void SettleConnect(const std::string& url, const std::string& token, const OperationPtr& op);

  CorePtr core_;
  ClientState state = ClientState::Idle;
  RoomOptions options;
  std::string url, name, identity;
  std::shared_ptr<SimLocalParticipant> local;
  std::vector<std::shared_ptr<SimRemoteParticipant>> remotes;
  int reason = reason::UnknownReason;
};

std::shared_ptr<Client> LiveClient(const Member& m) {
  auto c = m.client.lock();
  return c && c->state == ClientState::Connected ? c : nullptr;
}

void SimRemotePublication::SetSubscribed(bool subscribed) {
  auto c = client.lock();
  auto p = participant.lock();
  if (!c || !p) return;
  std::lock_guard lock(c->core_->mutex);
  Deliveries out;
  for (const auto& pub : p->All()) {
    if (pub.get() != this) continue;
    if (subscribed && !Subscribed()) {
      auto track = pub->Subscribe();
      out.push_back([c, track, pub, p] { c->trackSubscribed.Raise(track, pub, p); });
    } else if (!subscribed && Subscribed()) {
      auto track = pub->Unsubscribe();
      out.push_back([c, track, pub, p] { c->trackUnsubscribed.Raise(track, pub, p); });
    }
  }
  c->core_->DispatchLocked(std::move(out));
}

}  // namespace

// ---- server operations ----

void SimRoomService::Core::JoinLocked(const std::string& url, const std::string& name,
                                      Member member, Deliveries& out) {
  auto& room = rooms[url][name];
  auto joining = member.client.lock();
  for (auto& existing : room.members) {
    if (auto c = LiveClient(existing)) {
      c->remotes.push_back(std::make_shared<SimRemoteParticipant>(member.identity, member.sid));
    }
    if (joining) {
      auto view = std::make_shared<SimRemoteParticipant>(existing.identity, existing.sid);
      joining->remotes.push_back(view);
      for (const auto& pub : existing.pubs) {
        auto rp = std::make_shared<SimRemotePublication>(pub, existing.identity);
        rp->client = joining;
        rp->participant = view;
        view->Add(rp);
        out.push_back([joining, rp, view] { joining->trackPublished.Raise(rp, view); });
        if (joining->options.autoSubscribe) {
          auto track = rp->Subscribe();
          out.push_back(
              [joining, track, rp, view] { joining->trackSubscribed.Raise(track, rp, view); });
        }
      }
    }
  }
  room.members.push_back(std::move(member));
}

void SimRoomService::Core::PublishLocked(ServerRoom& room, Member& member, const Pub& pub,
                                         Deliveries& out) {
  member.pubs.push_back(pub);
  for (auto& other : room.members) {
    if (other.identity == member.identity) continue;
    auto c = LiveClient(other);
    if (!c) continue;
    auto view = c->RemoteOf(member.identity);
    if (!view) continue;
    auto rp = std::make_shared<SimRemotePublication>(pub, member.identity);
    rp->client = c;
    rp->participant = view;
    view->Add(rp);
    out.push_back([c, rp, view] { c->trackPublished.Raise(rp, view); });
    if (c->options.autoSubscribe) {
      auto track = rp->Subscribe();
      track->speaking = std::find(room.speakers.begin(), room.speakers.end(), member.identity) !=
                        room.speakers.end();
      out.push_back([c, track, rp, view] { c->trackSubscribed.Raise(track, rp, view); });
    }
  }
}

void SimRoomService::Core::UnpublishLocked(ServerRoom& room, Member& member, const std::string& sid,
                                           Deliveries& out) {
  std::erase_if(member.pubs, [&](const Pub& p) { return p.sid == sid; });
  for (auto& other : room.members) {
    if (other.identity == member.identity) continue;
    auto c = LiveClient(other);
    if (!c) continue;
    auto view = c->RemoteOf(member.identity);
    if (!view) continue;
    auto rp = view->Take(sid);
    if (!rp) continue;
    if (auto track = rp->Unsubscribe())
      out.push_back([c, track, rp, view] { c->trackUnsubscribed.Raise(track, rp, view); });
    out.push_back([c, rp, view] { c->trackUnpublished.Raise(rp, view); });
  }
}

void SimRoomService::Core::LeaveLocked(const std::string& url, const std::string& name,
                                       const std::string& identity, Deliveries& out) {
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
    std::erase(c->remotes, view);
    out.push_back([c, view] { c->participantDisconnected.Raise(view); });
  }
  if (std::find(room->speakers.begin(), room->speakers.end(), identity) != room->speakers.end()) {
    auto ids = room->speakers;
    std::erase(ids, identity);
    SpeakersLocked(*room, std::move(ids), out);
  }
  // Bots do not keep a room open: it closes with its last client.
  const bool anyClient = std::any_of(room->members.begin(), room->members.end(),
                                     [](const Member& m) { return !m.bot; });
  if (!anyClient) rooms[url].erase(name);
}

void SimRoomService::Core::SpeakersLocked(ServerRoom& room, std::vector<std::string> ids,
                                          Deliveries& out) {
  room.speakers = std::move(ids);
  for (auto& member : room.members) {
    auto c = LiveClient(member);
    if (!c) continue;
    std::vector<std::shared_ptr<Participant>> list;
    for (const auto& id : room.speakers) {
      if (id == c->identity) {
        list.push_back(c->local);
      } else if (auto view = c->RemoteOf(id)) {
        list.push_back(view);
      }
    }
    for (const auto& view : c->remotes) {
      const bool speaking = std::find(room.speakers.begin(), room.speakers.end(),
                                      view->identity()) != room.speakers.end();
      for (const auto& pub : view->All())
        if (auto t = pub->AudioTrack()) t->speaking = speaking;
    }
    out.push_back([c, list = std::move(list)] { c->activeSpeakersChanged.Raise(list); });
  }
}

void SimRoomService::Core::StartScriptLocked(const std::string& url, const std::string& name) {
  auto* room = FindRoom(url, name);
  if (!script || !room || room->scripted || script->bots.empty()) return;
  room->scripted = true;
  const auto bots = script->bots;
  const double gap = script->joinGap;
  std::weak_ptr<Core> weak = shared_from_this();
  for (std::size_t i = 0; i < bots.size(); ++i) {
    ScheduleLocked(gap * static_cast<double>(i + 1), [weak, url, name, bot = bots[i]] {
      auto core = weak.lock();
      if (!core) return;
      std::lock_guard lock(core->mutex);
      auto* r = core->FindRoom(url, name);
      if (!r) return;
      Deliveries out;
      Member m;
      m.identity = bot;
      m.sid = core->Sid("PA_");
      m.bot = true;
      core->JoinLocked(url, name, std::move(m), out);
      auto& member = core->FindRoom(url, name)->members.back();
      core->PublishLocked(*core->FindRoom(url, name), member,
                          {core->Sid("TR_"), "voice", TrackKind::Audio, TrackSource::Microphone},
                          out);
      core->DispatchLocked(std::move(out));
    });
  }
  ScheduleLocked(gap * static_cast<double>(bots.size() + 1), [weak, url, name] {
    if (auto core = weak.lock()) core->ScriptTurn(url, name, 0);
  });
}

void SimRoomService::Core::ScriptTurn(std::string url, std::string name, std::size_t turn) {
  std::lock_guard lock(mutex);
  auto* room = FindRoom(url, name);
  if (!room || !script) return;
  std::vector<std::string> bots;
  for (const auto& m : room->members)
    if (m.bot) bots.push_back(m.identity);
  if (bots.empty()) return;
  Deliveries out;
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
  std::lock_guard lock(core_->mutex);
  if (state != ClientState::Idle) {
    op->Fail(state == ClientState::Disposed ? "room disposed" : "room already connected");
    return op;
  }
  state = ClientState::Connecting;
  options = roomOptions;
  auto self = shared_from_this();
  auto settle = [self, serverUrl, token, op] {
    std::lock_guard l(self->core_->mutex);
    self->SettleConnect(serverUrl, token, op);
  };
  auto core = core_;
  std::function<void()> schedule = [core, settle] {
    std::lock_guard l(core->mutex);
    core->ScheduleLocked(core->connectLatency, settle);
  };
  if (core_->holdConnects) {
    core_->heldConnects.push_back(std::move(schedule));
  } else {
    core_->ScheduleLocked(core_->connectLatency, settle);
  }
  return op;
}

void Client::SettleConnect(const std::string& connectUrl, const std::string& token,
                           const OperationPtr& op) {
  auto& core = *core_;
  const auto fail = [&](std::string message) {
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
      if (previous) {
        previous->state = ClientState::Disconnected;
        previous->reason = reason::DuplicateIdentity;
        previous->remotes.clear();
        out.push_back([previous] { previous->disconnected.Raise(previous.get()); });
      }
      break;
    }
  }
  url = connectUrl;
  name = claims.room;
  identity = claims.identity;
  state = ClientState::Connected;
  reason = reason::UnknownReason;
  local = std::make_shared<SimLocalParticipant>(core_, weak_from_this(), identity, core.Sid("PA_"));
  Member member;
  member.identity = identity;
  member.sid = local->Sid();
  member.client = weak_from_this();
  core.JoinLocked(url, name, std::move(member), out);
  op->Succeed();
  core.StartScriptLocked(url, name);
  core.DispatchLocked(std::move(out));
}

void Client::Disconnect() {
  std::lock_guard lock(core_->mutex);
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
  remotes.clear();
  auto self = shared_from_this();
  out.push_back([self] { self->disconnected.Raise(self.get()); });
  core_->DispatchLocked(std::move(out));
}

void Client::Dispose() {
  Disconnect();
  std::lock_guard lock(core_->mutex);
  if (state == ClientState::Disposed) return;
  state = ClientState::Disposed;
  remotes.clear();
  local.reset();
  --core_->live.rooms;
}

OperationPtr SimLocalParticipant::PublishTrack(std::shared_ptr<LocalTrack> track,
                                               const PublishOptions& options) {
  auto op = std::make_shared<Operation>();
  if (!track) {
    op->Fail("no track to publish");
    return op;
  }
  auto weak = client_;
  const TrackSource source = options.source;
  std::lock_guard lock(core_->mutex);
  auto core = core_;
  core_->ScheduleLocked(core_->publishLatency, [core, weak, track, source, op] {
    std::lock_guard l(core->mutex);
    auto c = weak.lock();
    if (!c || c->state != ClientState::Connected) return op->Fail("not connected");
    if (core->failNextPublish) return op->Fail(*std::exchange(core->failNextPublish, std::nullopt));
    auto* room = core->FindRoom(c->url, c->name);
    if (!room) return op->Fail("not connected");
    for (auto& m : room->members) {
      if (m.identity != c->identity) continue;
      Deliveries out;
      core->PublishLocked(*room, m, {track->Sid(), track->Name(), track->Kind(), source}, out);
      op->Succeed();
      core->DispatchLocked(std::move(out));
      return;
    }
    op->Fail("not connected");
  });
  return op;
}

void SimLocalParticipant::UnpublishTrack(const std::shared_ptr<LocalTrack>& track, bool) {
  if (!track) return;
  std::lock_guard lock(core_->mutex);
  auto c = client_.lock();
  if (!c || c->state != ClientState::Connected) return;
  auto* room = core_->FindRoom(c->url, c->name);
  if (!room) return;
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
    if (disposed_.exchange(true)) return;
    std::lock_guard lock(core_->mutex);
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
    std::lock_guard lock(core_->mutex);
    if (core_->failMicStart) throw std::runtime_error(*core_->failMicStart);
    started_ = true;
  }
  void Dispose() override {
    if (disposed_.exchange(true)) return;
    std::lock_guard lock(core_->mutex);
    --core_->live.sources;
  }

 private:
  CorePtr core_;
  std::atomic<bool> muted_{false};
  std::atomic<bool> disposed_{false};
  bool started_ = false;
};

class SimAudioDevice final : public PlatformAudioDevice,
                             public std::enable_shared_from_this<SimAudioDevice> {
 public:
  explicit SimAudioDevice(CorePtr core) : core_(std::move(core)) {}
  AudioProcessingOptions DefaultOptions() const override { return {}; }
  std::shared_ptr<PlatformAudioSource> CreateSource(const AudioProcessingOptions&) override {
    std::lock_guard lock(core_->mutex);
    if (disposed_) throw std::runtime_error("audio device module disposed");
    ++core_->live.sources;
    return std::make_shared<SimPlatformSource>(core_);
  }
  Routine StartRecording() override {
    {
      std::lock_guard lock(core_->mutex);
      if (disposed_) throw std::runtime_error("audio device module disposed");
    }
    return Record(shared_from_this());
  }
  void StopRecording() override {
    std::lock_guard lock(core_->mutex);
    if (!recording_) return;
    recording_ = false;
    --core_->live.recordings;
  }
  void Dispose() override {
    StopRecording();
    std::lock_guard lock(core_->mutex);
    if (disposed_) return;
    disposed_ = true;
    --core_->live.audioDevices;
  }

 private:
  // The module opens the recording device over a couple of frames, as a phone's does.
  static Routine Record(std::shared_ptr<SimAudioDevice> self) {
    co_await NextFrame();
    std::lock_guard lock(self->core_->mutex);
    if (self->core_->failStartRecording) throw std::runtime_error(*self->core_->failStartRecording);
    if (self->disposed_) throw std::runtime_error("audio device module disposed");
    if (!self->recording_) {
      self->recording_ = true;
      ++self->core_->live.recordings;
    }
  }

  CorePtr core_;
  bool disposed_ = false;
  bool recording_ = false;
};

class SimStream final : public AudioStream {
 public:
  SimStream(CorePtr core, std::shared_ptr<std::atomic<bool>> alive)
      : core_(std::move(core)), alive_(std::move(alive)) {}
  void Dispose() override {
    if (!alive_->exchange(false)) return;
    std::lock_guard lock(core_->mutex);
    --core_->live.streams;
  }

 private:
  CorePtr core_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace

// ---- the service ----

SimRoomService::SimRoomService(SimRoomServiceOptions options) : core_(std::make_shared<Core>()) {
  core_->servers = std::move(options.servers);
  if (!options.apiKey.empty()) core_->keys[options.apiKey] = options.apiSecret;
  core_->connectLatency = options.connectLatency;
  core_->publishLatency = options.publishLatency;
  core_->thread = std::thread([core = core_.get()] { core->Loop(); });
}

SimRoomService::~SimRoomService() {
  core_->Stop();
}

void SimRoomService::AddServer(std::string url) {
  std::lock_guard lock(core_->mutex);
  core_->servers.push_back(std::move(url));
}
void SimRoomService::AddApiKey(std::string key, std::string secret) {
  std::lock_guard lock(core_->mutex);
  core_->keys[std::move(key)] = std::move(secret);
}
void SimRoomService::SetConnectLatency(double seconds) {
  std::lock_guard lock(core_->mutex);
  core_->connectLatency = seconds;
}
void SimRoomService::HoldConnects(bool hold) {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(core_->mutex);
    core_->holdConnects = hold;
    if (!hold) std::swap(held, core_->heldConnects);
  }
  for (auto& h : held) h();
}
void SimRoomService::FailNextConnect(std::string message) {
  std::lock_guard lock(core_->mutex);
  core_->failNextConnect = std::move(message);
}
void SimRoomService::FailNextPublish(std::string message) {
  std::lock_guard lock(core_->mutex);
  core_->failNextPublish = std::move(message);
}
void SimRoomService::SetTableScript(std::optional<SimTableScript> script) {
  std::lock_guard lock(core_->mutex);
  core_->script = std::move(script);
}

std::vector<std::string> SimRoomService::Participants(const std::string& url,
                                                      const std::string& room) const {
  std::lock_guard lock(core_->mutex);
  std::vector<std::string> ids;
  if (auto* r = core_->FindRoom(url, room))
    for (const auto& m : r->members) ids.push_back(m.identity);
  return ids;
}

void SimRoomService::RemoveParticipant(const std::string& url, const std::string& room,
                                       const std::string& identity, int why) {
  std::lock_guard lock(core_->mutex);
  auto* r = core_->FindRoom(url, room);
  if (!r) return;
  std::shared_ptr<Client> client;
  for (const auto& m : r->members)
    if (m.identity == identity) client = m.client.lock();
  Deliveries out;
  core_->LeaveLocked(url, room, identity, out);
  if (client && client->state == ClientState::Connected) {
    client->state = ClientState::Disconnected;
    client->reason = why;
    client->remotes.clear();
    out.push_back([client] { client->disconnected.Raise(client.get()); });
  }
  core_->DispatchLocked(std::move(out));
}

void SimRoomService::Reconnect(const std::string& url, const std::string& room,
                               const std::string& identity, double seconds) {
  std::lock_guard lock(core_->mutex);
  auto* r = core_->FindRoom(url, room);
  if (!r) return;
  for (const auto& m : r->members) {
    auto c = LiveClient(m);
    if (m.identity != identity || !c) continue;
    core_->DispatchLocked({[c] { c->reconnecting.Raise(c.get()); }});
    core_->ScheduleLocked(seconds, [c] { c->reconnected.Raise(c.get()); });
  }
}

void SimRoomService::AddBot(const std::string& url, const std::string& room,
                            const std::string& identity) {
  std::lock_guard lock(core_->mutex);
  auto* r = core_->FindRoom(url, room);
  if (!r) return;  // a bot joins a room some client opened
  Deliveries out;
  Member m;
  m.identity = identity;
  m.sid = core_->Sid("PA_");
  m.bot = true;
  core_->JoinLocked(url, room, std::move(m), out);
  core_->DispatchLocked(std::move(out));
}

void SimRoomService::BotPublishVoice(const std::string& url, const std::string& room,
                                     const std::string& identity) {
  std::lock_guard lock(core_->mutex);
  auto* r = core_->FindRoom(url, room);
  if (!r) return;
  for (auto& m : r->members) {
    if (m.identity != identity || !m.bot) continue;
    Deliveries out;
    core_->PublishLocked(
        *r, m, {core_->Sid("TR_"), "voice", TrackKind::Audio, TrackSource::Microphone}, out);
    core_->DispatchLocked(std::move(out));
    return;
  }
}

void SimRoomService::BotUnpublishVoice(const std::string& url, const std::string& room,
                                       const std::string& identity) {
  std::lock_guard lock(core_->mutex);
  auto* r = core_->FindRoom(url, room);
  if (!r) return;
  for (auto& m : r->members) {
    if (m.identity != identity || !m.bot) continue;
    Deliveries out;
    while (!m.pubs.empty()) core_->UnpublishLocked(*r, m, m.pubs.back().sid, out);
    core_->DispatchLocked(std::move(out));
    return;
  }
}

void SimRoomService::BotLeave(const std::string& url, const std::string& room,
                              const std::string& identity) {
  std::lock_guard lock(core_->mutex);
  Deliveries out;
  core_->LeaveLocked(url, room, identity, out);
  core_->DispatchLocked(std::move(out));
}

void SimRoomService::SetSpeakers(const std::string& url, const std::string& room,
                                 std::vector<std::string> identities) {
  std::lock_guard lock(core_->mutex);
  auto* r = core_->FindRoom(url, room);
  if (!r) return;
  Deliveries out;
  core_->SpeakersLocked(*r, std::move(identities), out);
  core_->DispatchLocked(std::move(out));
}

void SimRoomService::FailAudioSetup(std::optional<std::string> message) {
  std::lock_guard lock(core_->mutex);
  core_->failAudioSetup = std::move(message);
}
void SimRoomService::FailStartRecording(std::optional<std::string> message) {
  std::lock_guard lock(core_->mutex);
  core_->failStartRecording = std::move(message);
}
void SimRoomService::FailMicrophoneStart(std::optional<std::string> message) {
  std::lock_guard lock(core_->mutex);
  core_->failMicStart = std::move(message);
}
void SimRoomService::SetMicrophones(std::vector<std::string> devices) {
  std::lock_guard lock(core_->mutex);
  core_->microphones = std::move(devices);
}
void SimRoomService::SetPermission(const std::string& permission, SimPermission state) {
  std::lock_guard lock(core_->mutex);
  core_->permissions[permission] = state;
}
void SimRoomService::SetFocused(bool focused) {
  core_->focused = focused;
}
int SimRoomService::PermissionRequests() const {
  std::lock_guard lock(core_->mutex);
  return core_->permissionRequests;
}

bool SimRoomService::WaitIdle(double timeoutSeconds) const {
  return core_->WaitIdle(timeoutSeconds);
}
std::thread::id SimRoomService::ThreadId() const {
  return core_->thread.get_id();
}
SimRoomService::Live SimRoomService::LiveObjects() const {
  std::lock_guard lock(core_->mutex);
  return core_->live;
}

std::shared_ptr<Room> SimRoomService::CreateRoom() {
  std::lock_guard lock(core_->mutex);
  ++core_->live.rooms;
  return std::make_shared<Client>(core_);
}

std::shared_ptr<PlatformAudioDevice> SimRoomService::CreatePlatformAudioDevice() {
  std::lock_guard lock(core_->mutex);
  if (core_->failAudioSetup) throw std::runtime_error(*core_->failAudioSetup);
  ++core_->live.audioDevices;
  return std::make_shared<SimAudioDevice>(core_);
}

std::shared_ptr<EngineMicrophoneSource> SimRoomService::CreateMicrophoneSource(
    const std::string& device, GameObject&) {
  std::lock_guard lock(core_->mutex);
  const auto& mics = core_->microphones;
  if (device.empty() || std::find(mics.begin(), mics.end(), device) == mics.end())
    throw std::runtime_error("no microphone device '" + device + "'");
  ++core_->live.sources;
  return std::make_shared<SimMicrophoneSource>(core_);
}

std::shared_ptr<LocalAudioTrack> SimRoomService::CreateAudioTrack(
    const std::string& name, std::shared_ptr<AudioSource> source, Room&) {
  if (!source) throw std::invalid_argument("no audio source for track '" + name + "'");
  std::lock_guard lock(core_->mutex);
  return std::make_shared<SimLocalAudioTrack>(core_->Sid("TR_"), name, std::move(source));
}

std::shared_ptr<AudioStream> SimRoomService::CreateAudioStream(
    std::shared_ptr<RemoteAudioTrack> track, AudioPlayer& player) {
  auto sim = std::dynamic_pointer_cast<SimRemoteAudioTrack>(track);
  if (!sim) throw std::invalid_argument("not a remote audio track of this service");
  auto alive = std::make_shared<std::atomic<bool>>(true);
  {
    std::lock_guard lock(core_->mutex);
    ++core_->live.streams;
  }
  // The synthetic voice: a tone of the speaker's own pitch while it speaks.
  const double pitch = 150.0 + static_cast<double>(std::hash<std::string>{}(sim->owner()) % 200);
  std::weak_ptr<SimRemoteAudioTrack> weak = sim;
  auto phase = std::make_shared<double>(0.0);
  player.SetSource([weak, alive, pitch, phase](std::span<float> samples) {
    auto t = weak.lock();
    if (!t || !alive->load() || !t->Enabled() || !t->speaking) return;
    const double step = 2.0 * 3.141592653589793 * pitch / AudioPlayer::kSampleRate;
    for (float& s : samples) {
      s = static_cast<float>(0.3 * std::sin(*phase));
      *phase += step;
    }
    *phase = std::fmod(*phase, 2.0 * 3.141592653589793);
  });
  return std::make_shared<SimStream>(core_, std::move(alive));
}

std::vector<std::string> SimRoomService::MicrophoneDevices() const {
  std::lock_guard lock(core_->mutex);
  return core_->microphones;
}

bool SimRoomService::HasUserAuthorizedPermission(std::string_view permission) const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->permissions.find(permission);
  return it == core_->permissions.end() || it->second == SimPermission::Granted;
}

void SimRoomService::RequestUserPermission(std::string permission, std::function<void()> granted,
                                           std::function<void()> denied) {
  std::lock_guard lock(core_->mutex);
  ++core_->permissionRequests;
  auto core = core_;
  // The dialog answers a moment later, on another thread than the engine's.
  core_->ScheduleLocked(0.05, [core, permission, granted, denied] {
    bool yes = true;
    {
      std::lock_guard l(core->mutex);
      auto it = core->permissions.find(permission);
      if (it != core->permissions.end()) {
        if (it->second == SimPermission::AskGrant) it->second = SimPermission::Granted;
        yes = it->second == SimPermission::Granted;
      }
    }
    if (yes && granted) granted();
    if (!yes && denied) denied();
  });
}

bool SimRoomService::ApplicationFocused() const {
  return core_->focused;
}

}  // namespace zarnovel::platform::sim
