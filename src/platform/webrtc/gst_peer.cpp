/*
 * Drives one webrtcbin through an offer and answer exchange, turning its asynchronous promises and
 * properties into blocking calls with deadlines. Play starts the pipeline; then either Offer
 * followed by SetAnswer, or Answer alone, carries the SDP exchange. Offer and Answer both end in
 * LocalDescription, which returns text only once ICE gathering is complete. Promise replies are
 * awaited on a condition variable, while gathering, caps and connection state are polled every 5
 * ms. A description that cannot be made throws std::runtime_error; WaitSending and WaitConnected
 * return false instead.
 */
#define GST_USE_UNSTABLE_API
#include "platform/webrtc/gst_peer.hpp"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zarnovel::platform::webrtc {
namespace {

// A webrtcbin promise waited for with a deadline (gst_promise_wait has none). The
// state is shared with the promise's change function, which may run after we gave up.
class Promise {
 public:
  // The promise's user data is a heap-allocated shared_ptr, a second owner of the state. The
  // notify function deletes it when the promise itself is freed, so a late reply still finds a
  // live mutex after this object is gone.
  Promise() : state_(new State) {
    promise_ = gst_promise_new_with_change_func(
        [](GstPromise*, gpointer data) {
          auto* state = static_cast<std::shared_ptr<State>*>(data);
          std::lock_guard lock((*state)->mutex);
          (*state)->changed = true;
          (*state)->cv.notify_all();
        },
        new std::shared_ptr<State>(state_),
        [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  }
  ~Promise() { gst_promise_unref(promise_); }
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;

  GstPromise* get() const { return promise_; }
  // A copy of the reply, or null on time-out or without one.
  GstStructure* Wait(double seconds) {
    {
      std::unique_lock lock(state_->mutex);
      if (!state_->cv.wait_for(lock, std::chrono::duration<double>(seconds),
                               [&] { return state_->changed; })) {
        // gst_promise_interrupt can run the change function on this very thread, and that function
        // locks the same mutex. Holding the lock across the call would deadlock.
        lock.unlock();
        gst_promise_interrupt(promise_);
        return nullptr;
      }
    }
    // The change function also runs for an interrupted or expired promise, so being woken does not
    // prove there is a reply. This wait returns at once because the result is already set.
    if (gst_promise_wait(promise_) != GST_PROMISE_RESULT_REPLIED) return nullptr;
    const GstStructure* reply = gst_promise_get_reply(promise_);
    // The reply belongs to the promise, so the caller gets a copy that outlives it and must free
    // that copy.
    return reply ? gst_structure_copy(reply) : nullptr;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool changed = false;
  };
  std::shared_ptr<State> state_;
  GstPromise* promise_ = nullptr;
};

// Reaches through webrtcbin's ICE object to the agent inside it. The two inner properties are
// looked up first because GObject warns about unknown ones; where either is absent, UPnP stays as
// it was. g_object_get hands out new references, hence the unrefs.
void TurnOffUpnp(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  GObject* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
    g_object_get(ice, "agent", &agent, nullptr);
  if (agent) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
      g_object_set(agent, "upnp", FALSE, nullptr);
    g_object_unref(agent);
  }
  g_object_unref(ice);
}

}  // namespace

void EnsureGstreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    // The DTLS key of the process is made when the first DTLS element is: made on
    // the first call's handshake, it delays it past the server's first retransmit
    // timers (seconds). Make it now.
    if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(dtls);
  });
}

GstPeer::GstPeer(const std::string& description) {
  EnsureGstreamer();
  GError* error = nullptr;
  pipeline_ = gst_parse_launch(description.c_str(), &error);
  if (error) {
    const std::string message = error->message;
    g_error_free(error);
    // gst_parse_launch can return a partly built pipeline along with an error. The destructor does
    // not run when the constructor throws, so the pipeline is released here.
    if (pipeline_) gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    throw std::runtime_error("media pipeline: " + message);
  }
  if (!GST_IS_PIPELINE(pipeline_)) {
    // A description of one element parses to that element alone.
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline), pipeline_);
    pipeline_ = pipeline;
  }
  webrtc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "webrtc");
  if (!webrtc_) {
    gst_object_unref(pipeline_);
    throw std::runtime_error("media pipeline without webrtcbin");
  }
  TurnOffUpnp(webrtc_);
}

GstPeer::~GstPeer() {
  // Elements must be in the NULL state before their last reference goes. The change also stops the
  // pipeline's streaming threads.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(webrtc_);
  gst_object_unref(pipeline_);
}

GstElement* GstPeer::Element(const char* name) const {
  return gst_bin_get_by_name(GST_BIN(pipeline_), name);
}

void GstPeer::Play() {
  // An asynchronous state change is not a failure, so a normal return means the start was
  // accepted, not that media already flows.
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    throw std::runtime_error("the media pipeline does not start" +
                             (Error().empty() ? std::string() : ": " + Error()));
}

std::string GstPeer::Error() const {
  GstBus* bus = gst_element_get_bus(pipeline_);
  std::string text;
  if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    if (error) {
      text = error->message;
      g_error_free(error);
    }
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return text;
}

void GstPeer::SetDescription(const char* signal, GstWebRTCSDPType type, const std::string& sdp) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new_from_text(sdp.c_str(), &message);
  if (!message) throw std::runtime_error("the server's session description does not parse");
  // The description takes ownership of the message, so freeing the description below frees both.
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(type, message);
  Promise promise;
  g_signal_emit_by_name(webrtc_, signal, description, promise.get());
  GstStructure* reply = promise.Wait(5);
  gst_webrtc_session_description_free(description);
  GError* error = nullptr;
  // webrtcbin reports a refused description as a reply with an "error" field. gst_structure_get
  // hands back a copy of that error, which is freed separately from the reply.
  if (reply && gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr) && error) {
    const std::string text = error->message;
    g_error_free(error);
    gst_structure_free(reply);
    throw std::runtime_error("session description refused: " + text);
  }
  if (reply) gst_structure_free(reply);
}

void GstPeer::WaitGathered(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("ICE gathering did not finish");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string GstPeer::LocalDescription(const char* signal, double seconds) {
  Promise promise;
  g_signal_emit_by_name(webrtc_, signal, nullptr, promise.get());
  GstStructure* reply = promise.Wait(seconds);
  GstWebRTCSessionDescription* description = nullptr;
  const char* field = std::string_view(signal) == "create-offer" ? "offer" : "answer";
  if (!reply ||
      !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                         nullptr) ||
      !description) {
    if (reply) gst_structure_free(reply);
    throw std::runtime_error(std::string("webrtcbin made no ") + field);
  }
  // The description was copied out of the reply, so the reply can go first.
  gst_structure_free(reply);
  Promise set;
  // Setting the local description is what lets ICE gathering start, so it has to come before
  // WaitGathered.
  g_signal_emit_by_name(webrtc_, "set-local-description", description, set.get());
  if (GstStructure* done = set.Wait(seconds)) gst_structure_free(done);
  gst_webrtc_session_description_free(description);

  WaitGathered(seconds);
  GstWebRTCSessionDescription* local = nullptr;
  // webrtcbin adds the gathered candidates to its own local description, not to the object created
  // above, so the text is read back only now.
  g_object_get(webrtc_, "local-description", &local, nullptr);
  if (!local) throw std::runtime_error("webrtcbin has no local description");
  gchar* text = gst_sdp_message_as_text(local->sdp);
  std::string sdp = text;
  g_free(text);
  gst_webrtc_session_description_free(local);
  return sdp;
}

std::string GstPeer::Offer(double seconds) {
  return LocalDescription("create-offer", seconds);
}

std::string GstPeer::Answer(const std::string& offerSdp, double seconds) {
  SetDescription("set-remote-description", GST_WEBRTC_SDP_TYPE_OFFER, offerSdp);
  return LocalDescription("create-answer", seconds);
}

void GstPeer::SetAnswer(const std::string& answerSdp) {
  SetDescription("set-remote-description", GST_WEBRTC_SDP_TYPE_ANSWER, answerSdp);
}

bool GstPeer::WaitSending(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Starts true, so a webrtcbin without sink pads passes at once. One pad without caps is enough
    // to wait another round.
    bool all = true;
    GstIterator* pads = gst_element_iterate_sink_pads(webrtc_);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
      GstPad* pad = GST_PAD(g_value_get_object(&item));
      GstCaps* caps = gst_pad_get_current_caps(pad);
      if (caps)
        gst_caps_unref(caps);
      else
        all = false;
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool GstPeer::WaitConnected(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc_, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) return true;
    // A failed connection ends the wait early; other unconnected states, disconnected included,
    // are polled until the deadline.
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
        std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void GstPeer::AddCandidate(unsigned mline, const std::string& candidate) {
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.c_str());
}

GstStructure* GstPeer::Stats(double seconds) {
  Promise promise;
  // The null pad asks for the statistics of the whole connection rather than those of one pad.
  g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise.get());
  return promise.Wait(seconds);
}

}  // namespace zarnovel::platform::webrtc
