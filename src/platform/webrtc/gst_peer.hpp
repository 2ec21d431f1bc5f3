#pragma once
// One WebRTC peer connection as a GStreamer pipeline around webrtcbin: the offer or
// answer made with every ICE candidate in it (the server's side is on the same
// machine or network, so gathering takes milliseconds and no trickle is needed),
// the remote description, and webrtcbin's statistics. The ICE agent's UPnP
// discovery is off. Pipeline threads call nothing of ours but the pad and sample
// callbacks their owners install, which must not block.
//
// Blocking calls (Offer, Answer, Stats) wait for webrtcbin's promises: call them on
// the room's worker thread, never on a GStreamer thread.

#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API
#endif
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <functional>
#include <string>

namespace zarnovel::platform::webrtc {

class GstPeer {
 public:
  // `description`: a gst-launch pipeline with a webrtcbin named "webrtc". Throws
  // std::runtime_error when it does not parse.
  explicit GstPeer(const std::string& description);
  ~GstPeer();
  GstPeer(const GstPeer&) = delete;
  GstPeer& operator=(const GstPeer&) = delete;

  GstElement* Pipeline() const { return pipeline_; }
  GstElement* Element(const char* name) const;  // a new reference, or null
  GstElement* WebRtc() const { return webrtc_; }

  void Play();
  // Our offer with its candidates (SDP text); throws on failure or after `seconds`.
  std::string Offer(double seconds = 5);
  // Takes the remote offer and makes our answer with its candidates.
  std::string Answer(const std::string& offerSdp, double seconds = 5);
  // Takes the remote answer to our offer.
  void SetAnswer(const std::string& answerSdp);
  // Whether every sink pad of webrtcbin has its caps within `seconds` (what it sends
  // is known, so an offer describes it).
  bool WaitSending(double seconds);
  // Whether the connection (ICE and DTLS) is up on our side within `seconds`.
  bool WaitConnected(double seconds);
  // A candidate the server trickles after its description.
  void AddCandidate(unsigned mline, const std::string& candidate);
  // webrtcbin's statistics (the structure's fields are the entries); null on failure.
  GstStructure* Stats(double seconds = 2);  // caller frees with gst_structure_free
  // The pipeline's first error, when it had one.
  std::string Error() const;

 private:
  void SetDescription(const char* signal, GstWebRTCSDPType type, const std::string& sdp);
  std::string LocalDescription(const char* signal, double seconds);
  void WaitGathered(double seconds);

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
};

// Runs gst_init once in the process.
void EnsureGstreamer();

}  // namespace zarnovel::platform::webrtc
