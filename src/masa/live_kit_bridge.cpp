// The bridge's connection life and the room's events.
#include "masa/live_kit_bridge.hpp"

#include <atomic>
#include <exception>

#include "masa/android_voip_audio.hpp"
#include "masa/live_kit_support.hpp"
#include "platform/errors.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::masa {

using namespace platform::room;
using livekit::Log;
using livekit::Warn;

// The handlers bound to one room. Events already on their way to the main thread
// when the room is unbound find `bound` cleared there and are dropped.
struct LiveKitBridge::Binding {
  // Held so that the handlers are removed from the very room they were added to, whatever the
  // bridge's own field holds by then.
  RoomPtr room;
  std::atomic<bool> bound{true};
  EventToken subscribed, unsubscribed, published, unpublished, speakers, left, disconnected,
      reconnecting, reconnected;
};

// The bridge has to live in a shared_ptr: Connect calls shared_from_this and BindRoomEvents takes
// weak_from_this.
std::shared_ptr<LiveKitBridge> LiveKitBridge::Create(std::shared_ptr<ILiveKitBridgeHost> host) {
  return std::shared_ptr<LiveKitBridge>(new LiveKitBridge(std::move(host)));
}

LiveKitBridge::LiveKitBridge(std::shared_ptr<ILiveKitBridgeHost> host) : _host(std::move(host)) {}

LiveKitBridge::~LiveKitBridge() {
  // The game dropped the bridge in a table call: leave as Disconnect would, so the
  // room, the audio chain and the voice-call mode do not outlive it.
  if (_room || _platformAudio || _audioSource) {
    // An exception leaving a destructor would end the process, so failures stop here and the
    // remaining steps still run.
    try {
      Disconnect();
    } catch (...) {
    }
  }
  // After a Disconnect there is no binding left and this returns at once; it matters when the
  // branch above was not taken.
  UnbindRoomEvents();
  DisposeAllRemoteAudioSinks();
  // The camera and the remote streams run routines on the host's runner, which the
  // bridge keeps alive: they stop with the bridge.
  try {
    StopAllVideoQuietly();
  } catch (...) {
  }
}

// No room, no local participant and a failing SDK all give the same empty answer.
std::optional<std::string> LiveKitBridge::LocalIdentity() const {
  if (!_room) return std::nullopt;
  try {
    auto local = _room->Local();
    return local ? local->Identity() : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

Routine LiveKitBridge::Connect(std::string url, std::string token,
                               std::function<void(LiveKitConnectResult)> done) {
  auto self = shared_from_this();  // the routine keeps its bridge
  // The reference stays good across the wait, because a coroutine's parameters live in its frame
  // until it ends.
  const auto report = [&done](LiveKitConnectResult r) {
    if (done) done(r);
  };
  Log(std::string("[LiveKit] oda bağlanıyor (ses=") +
      (_usingPlatformAudio ? "PlatformAudio" : "EngineAudio") + ", mic henüz yok)");
  if (_room) {
    // Replacing a held room would leave it joined, bound and never closed.
    Warn("[LiveKit] Connect: oda zaten var, önce Disconnect gerekir");
    report(LiveKitConnectResult::Error);
    co_return;
  }
  ShellRuntime::Ensure();  // room events reach the main thread through the shell's queue
  try {
    _room = livekit::Sdk().CreateRoom();
  } catch (const std::exception& e) {
    Warn("[LiveKit] oda kurulamadı: " + InnermostMessage(e));
    report(LiveKitConnectResult::Error);
    co_return;
  }
  // Bound before the connection starts, so events raised while it is being made are not missed.
  BindRoomEvents();
  RoomOptions options;
  options.autoSubscribe = true;
  options.dynacast = true;
  options.adaptiveStream = true;
  // Disconnect raises the count. If it was 3 here and is 4 after the wait, this attempt was given
  // up and must not touch fields that may belong to a newer one.
  const int gen = _gen;
  OperationPtr op;
  try {
    op = _room->Connect(url, token, options);
  } catch (const std::exception& e) {
    // A throw becomes a failed operation, so an immediate failure and a later one are reported by
    // the same branch at the end.
    op = std::make_shared<Operation>();
    op->Fail(InnermostMessage(e));
  }
  if (!op) {
    op = std::make_shared<Operation>();
    op->Fail("no connect operation");
  }
  // Lets Disconnect see that a connection is still being made and put off closing the room.
  _pendingConnect = op;
  // A named awaiter: GCC 12 destroys the captures of a lambda temporary in a
  // co_await expression twice.
  auto settled = WaitUntil([op] { return op->IsDone(); });
  co_await settled;
  // Checked before the pending field is cleared, since a newer Connect may have stored its own
  // operation there.
  if (_gen != gen) {
    report(LiveKitConnectResult::Superseded);
    co_return;
  }
  _pendingConnect = nullptr;
  if (op->IsError()) {
    Warn("[LiveKit] bağlanma hatası: " + op->Error());
    // The room stays held after a failure: Disconnect has to come before the next Connect, which
    // is otherwise refused.
    report(LiveKitConnectResult::Error);
  } else {
    report(LiveKitConnectResult::Ok);
  }
}

// Moves everything the bridge holds into locals, so the fields are free for a next call, then ends
// in one of three ways: hand all of it to a deferred close, close only the room, or close the room
// and the audio chain now.
void LiveKitBridge::Disconnect() {
  ++_gen;
  // Done before the room is closed, so the closing itself is not reported to the game as a lost
  // connection.
  UnbindRoomEvents();
  auto connect = std::move(_pendingConnect);
  auto audio = std::move(_platformAudio);
  auto source = std::move(_audioSource);
  auto room = std::move(_room);
  auto microphone = std::exchange(_microphoneObject, {});
  const bool recordingStarted = _recordingStarted;
  // Noted now because the deferred close may run after another Enter; only the epoch of this
  // moment tells the two calls apart.
  const int epoch = AndroidVoipAudio::Epoch();
  _pendingConnect = nullptr;
  _room = nullptr;
  _platformAudio = nullptr;
  _audioSource = nullptr;
  _audioTrack = nullptr;
  _recordingStarted = false;
  _usingPlatformAudio = false;

  // A room still connecting is not closed under its operation. The routine takes the room and the
  // audio chain along and finishes once the operation settles or the wait runs out.
  if (room && connect && !connect->IsDone()) {
    _teardownDeferred = true;
    Log("[LiveKit] bağlanma sürerken çıkıldı — oda ve ses yolu ertelendi");
    ShellRuntime::Calistir(CloseWhenConnectSettles(std::move(room), std::move(connect),
                                                   std::move(audio), std::move(source), microphone,
                                                   epoch, recordingStarted));
    return;
  }
  // While an older close is deferred, the room here is null or comes from a later Connect, so it
  // is closed in either case.
  CloseRoomNow(room);
  if (_teardownDeferred) {
    // The deferred close owns the audio chain and the voice-call mode; a new
    // chain can only come from the next PrepareAudio, which clears the flag.
    Log("[LiveKit] kapanış zaten ertelendi — ses yoluna dokunulmadı");
    return;
  }
  DisposeAudioChain(audio, source, microphone, epoch, recordingStarted);
}

void LiveKitBridge::CloseRoomNow(const RoomPtr& room) {
  if (!room) return;
  try {
    room->Disconnect();
    room->Dispose();
  } catch (const std::exception& e) {
    Warn("[LiveKit] disconnect: " + InnermostMessage(e));
  }
}

// Takes the chain apart from its users to its base: recording, source, microphone object, then the
// device, and the voice-call mode last. Each step has its own try, so one failure does not leave
// the later parts undisposed. Null parts are skipped.
void LiveKitBridge::DisposeAudioChain(const AudioDevicePtr& audio, const SourcePtr& source,
                                      const SceneObject& microphone, int epoch,
                                      bool recordingStarted) {
  try {
    if (audio && recordingStarted) audio->StopRecording();
  } catch (...) {
  }
  try {
    if (source) source->Dispose();
  } catch (...) {
  }
  try {
    livekit::DestroySceneObject(microphone);
  } catch (...) {
  }
  try {
    if (audio) audio->Dispose();
  } catch (...) {
  }
  // Does nothing when a newer call has entered since the epoch was noted, so a late teardown
  // leaves that call's mode alone.
  AndroidVoipAudio::ExitIfEpoch(epoch);
}

// Waits for the connection to settle and closes the room, then waits a grace time before it
// disposes of the audio chain. What it closes comes in by value, so the bridge's fields can
// already serve a new call meanwhile.
Routine LiveKitBridge::CloseWhenConnectSettles(RoomPtr room, OperationPtr connect,
                                               AudioDevicePtr audio, SourcePtr source,
                                               SceneObject microphone, int epoch,
                                               bool recordingStarted) {
  // One real-time step is one frame: the clock is read before and after it.
  try {
    double waited = 0;
    int spins = 0;
    // The time limit ends a connection that never settles; the step limit ends the loop even when
    // the clock stands still.
    while (!connect->IsDone() && waited < PendingConnectTimeout && spins < MaxSettleSpins) {
      ++spins;
      const double before = livekit::RealNow();
      co_await NextFrame();
      // A clock that steps back must not lengthen the wait: from 10.0 to 9.5 adds 0, not -0.5.
      waited += std::max(0.0, livekit::RealNow() - before);
    }
    if (!connect->IsDone()) {
      Warn("[LiveKit] bağlanma bitmedi — oda ve ses zinciri zorla kapatılıyor");
    } else if (connect->IsError()) {
      Log("[LiveKit] bağlanırken çıkıldı — bağlanma hata ile bitti, ses zinciri kapatılıyor");
    } else {
      Log("[LiveKit] bağlanırken çıkıldı — geç açılan oda kapatıldı");
    }
    // Closed whatever the outcome was: a late success would otherwise leave the player in a room
    // that nobody holds.
    CloseRoomNow(room);
  } catch (const std::exception& e) {
    Warn("[LiveKit] geç oda kapatma: " + InnermostMessage(e));
  }
  // Gives up this routine's hold on the room before the grace time starts, not after the audio
  // chain has gone.
  room = nullptr;
  // Counts from zero for the grace time, which is also waited when closing the room failed.
  double grace = 0;
  int spins = 0;
  while (grace < NativeSettleGrace && spins < MaxSettleSpins) {
    ++spins;
    const double before = livekit::RealNow();
    co_await NextFrame();
    grace += std::max(0.0, livekit::RealNow() - before);
  }
  Log("[LiveKit] ses zinciri kapatılıyor (ertelenmiş kapanış)");
  DisposeAudioChain(audio, source, microphone, epoch, recordingStarted);
}

// ---- room events ----

namespace {

// A missing participant, a missing identity and an empty one are all nothing, so callers that test
// the result pass on only real names.
std::optional<std::string> IdentityOf(const std::shared_ptr<Participant>& p) {
  if (!p) return std::nullopt;
  auto id = p->Identity();
  if (!id || id->empty()) return std::nullopt;
  return id;
}

}  // namespace

void LiveKitBridge::BindRoomEvents() {
  if (!_room) return;
  UnbindRoomEvents();
  auto binding = std::make_shared<Binding>();
  binding->room = _room;
  // Both are weak to avoid cycles: the bridge and the binding hold the room, and the room holds
  // these handlers. A strong reference would keep all of them alive.
  std::weak_ptr<LiveKitBridge> weak = weak_from_this();
  std::weak_ptr<Binding> weakBinding = binding;
  // Runs `work` on the main thread while this binding holds.
  const auto post = [weak, weakBinding](auto work) {
    ShellRuntime::Post([weak, weakBinding, work = std::move(work)] {
      auto b = weakBinding.lock();
      auto self = weak.lock();
      // Tested when the work runs, not when it is posted, because the room may be unbound in
      // between.
      if (!b || !self || !b->bound.load()) return;
      work(*self);
    });
  };
  auto& room = *_room;
  binding->subscribed = room.trackSubscribed.Add([post](auto track, auto pub, auto p) {
    post([track, pub, p](LiveKitBridge& self) { self.OnTrackSubscribed(track, pub, p); });
  });
  binding->unsubscribed = room.trackUnsubscribed.Add([post](auto track, auto, auto p) {
    post([track, p](LiveKitBridge& self) { self.OnTrackUnsubscribed(track, p); });
  });
  binding->published = room.trackPublished.Add([post](auto pub, auto p) {
    post([pub, p](LiveKitBridge& self) { self.OnTrackPublished(pub, p); });
  });
  binding->unpublished = room.trackUnpublished.Add([post](auto pub, auto p) {
    post([pub, p](LiveKitBridge& self) { self.OnTrackUnpublished(pub, p); });
  });
  binding->speakers = room.activeSpeakersChanged.Add(
      [post](auto list) { post([list](LiveKitBridge& self) { self.OnActiveSpeakers(list); }); });
  binding->left = room.participantDisconnected.Add(
      [post](auto p) { post([p](LiveKitBridge& self) { self.OnParticipantDisconnected(p); }); });
  // The raw pointer may outlive its room in the queue, so the main thread only compares it with
  // the current room and never reads through it.
  binding->disconnected = room.disconnected.Add(
      [post](Room* r) { post([r](LiveKitBridge& self) { self.OnRoomDisconnected(r); }); });
  binding->reconnecting = room.reconnecting.Add([post](Room* r) {
    post([r](LiveKitBridge& self) {
      // An event from another room is dropped; one without a room counts as the current room's.
      if (r && r != self._room.get()) return;
      self._reconnecting.Raise();
    });
  });
  binding->reconnected = room.reconnected.Add([post](Room* r) {
    post([r](LiveKitBridge& self) {
      if (r && r != self._room.get()) return;
      self._reconnected.Raise();
    });
  });
  _binding = std::move(binding);
}

void LiveKitBridge::UnbindRoomEvents() {
  // Taken out of the field first, so a repeated call finds nothing to remove.
  auto binding = std::move(_binding);
  if (!binding) return;
  binding->bound = false;
  auto& room = *binding->room;
  room.trackSubscribed.Remove(binding->subscribed);
  room.trackUnsubscribed.Remove(binding->unsubscribed);
  room.trackPublished.Remove(binding->published);
  room.trackUnpublished.Remove(binding->unpublished);
  room.activeSpeakersChanged.Remove(binding->speakers);
  room.participantDisconnected.Remove(binding->left);
  room.disconnected.Remove(binding->disconnected);
  room.reconnecting.Remove(binding->reconnecting);
  room.reconnected.Remove(binding->reconnected);
}

void LiveKitBridge::OnTrackSubscribed(const std::shared_ptr<RemoteTrack>& track,
                                      const std::shared_ptr<RemoteTrackPublication>& pub,
                                      const std::shared_ptr<RemoteParticipant>& participant) {
  if (!track || !pub) return;
  if (track->Kind() == TrackKind::Video) return OnRemoteVideoSubscribed(track, pub, participant);
  const auto id = IdentityOf(participant);
  if (!id) return;
  // Registered before the event is raised, so a handler that acts on the identity at once finds
  // the track in place.
  RegisterRemoteAudio(*id, track);
  _remoteAudioSubscribed.Raise(*id);
}

void LiveKitBridge::OnTrackUnsubscribed(const std::shared_ptr<RemoteTrack>& track,
                                        const std::shared_ptr<RemoteParticipant>& participant) {
  if (!track || !participant) return;
  const auto id = participant->Identity().value_or("");
  if (track->Kind() == TrackKind::Video) return StopRemoteVideo(id);
  // The flag tells why the sound went: false for a track merely unsubscribed, true when it was
  // unpublished or its participant left.
  RemoveRemoteAudio(id, false);
}

void LiveKitBridge::OnTrackPublished(const std::shared_ptr<RemoteTrackPublication>& pub,
                                     const std::shared_ptr<RemoteParticipant>& participant) {
  if (!pub || !participant) return;
  if (pub->Kind() == TrackKind::Video) return OnRemoteVideoPublished(pub, participant);
  // Only announces that there is sound to be had; the track itself arrives with the subscription.
  if (const auto id = IdentityOf(participant)) _remoteAudioAvailable.Raise(*id);
}

void LiveKitBridge::OnTrackUnpublished(const std::shared_ptr<RemoteTrackPublication>& pub,
                                       const std::shared_ptr<RemoteParticipant>& participant) {
  if (!pub || !participant) return;
  const auto id = participant->Identity().value_or("");
  if (pub->Kind() == TrackKind::Video) {
    _remoteVideoUnpublished.Raise(id);
    return;
  }
  RemoveRemoteAudio(id, true);
}

// Speakers without an identity are left out and the order is kept. An empty list is raised too,
// which tells the game that nobody speaks now.
void LiveKitBridge::OnActiveSpeakers(const std::vector<std::shared_ptr<Participant>>& list) {
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (const auto& p : list)
    if (auto id = IdentityOf(p)) ids.push_back(std::move(*id));
  _speakersChanged.Raise(ids);
}

void LiveKitBridge::OnParticipantDisconnected(const std::shared_ptr<RemoteParticipant>& p) {
  const auto id = IdentityOf(p);
  if (!id) return;
  // The departure is reported before the sound is removed, so handlers hear of the participant
  // first.
  _participantLeft.Raise(*id);
  RemoveRemoteAudio(*id, true);
}

void LiveKitBridge::OnRoomDisconnected(const Room* room) {
  if (room && room != _room.get()) return;
  // Cleared first, so a reason that cannot be read leaves none rather than one from an earlier
  // disconnect.
  _lastDisconnectReason = std::nullopt;
  if (_room) {
    try {
      _lastDisconnectReason = DisconnectReasonName(_room->DisconnectReason());
    } catch (...) {
    }
  }
  // Raised last, when the reason is ready for a handler to read. The room stays held until
  // Disconnect.
  _disconnected.Raise();
}

// ---- event subscription ----

#define ZV_BRIDGE_EVENT(Name, field, Handler)      \
  EventToken LiveKitBridge::Add##Name(Handler h) { \
    return field.Add(std::move(h));                \
  }                                                \
  void LiveKitBridge::Remove##Name(EventToken t) { \
    field.Remove(t);                               \
  }

// Each use defines an Add and Remove pair for one event field; the token that Add returns is what
// Remove needs later.
ZV_BRIDGE_EVENT(RemoteAudioAvailable, _remoteAudioAvailable, IdentityHandler)
ZV_BRIDGE_EVENT(RemoteAudioSubscribed, _remoteAudioSubscribed, IdentityHandler)
ZV_BRIDGE_EVENT(RemoteAudioRemoved, _remoteAudioRemoved,
                std::function<void(const std::string&, bool)>)
ZV_BRIDGE_EVENT(RemoteVideoAvailable, _remoteVideoAvailable, IdentityHandler)
ZV_BRIDGE_EVENT(RemoteVideoUnpublished, _remoteVideoUnpublished, IdentityHandler)
ZV_BRIDGE_EVENT(RemoteVideoStopped, _remoteVideoStopped, IdentityHandler)
ZV_BRIDGE_EVENT(RemoteVideoTexture, _remoteVideoTexture,
                std::function<void(const std::string&, std::shared_ptr<ITexture>)>)
ZV_BRIDGE_EVENT(ParticipantLeft, _participantLeft, IdentityHandler)
ZV_BRIDGE_EVENT(SpeakersChanged, _speakersChanged,
                std::function<void(const std::vector<std::string>&)>)
ZV_BRIDGE_EVENT(Disconnected, _disconnected, std::function<void()>)
ZV_BRIDGE_EVENT(Reconnecting, _reconnecting, std::function<void()>)
ZV_BRIDGE_EVENT(Reconnected, _reconnected, std::function<void()>)

#undef ZV_BRIDGE_EVENT

}  // namespace zarnovel::masa
