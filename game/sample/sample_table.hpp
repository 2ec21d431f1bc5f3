#pragma once
// The sample game's table: keys join a table on the room server the shell is
// configured with (t), mute the microphone (m), switch loudspeaker and earpiece (l),
// switch between the front and back camera (c) and leave (x). At the table the game
// shows its camera and watches everyone else's; the console shows who is at the
// table, who speaks, the audio path, the microphone state, and once a second each
// camera's picture (size, frames so far) and a traffic sample (bitrates up and down
// by medium, loss, round-trip time, jitter, connection quality).

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zarnovel/livekit.hpp"
#include "zarnovel/routine.hpp"
#include "zarnovel/services.hpp"

namespace sample {

class SampleTable {
 public:
  // What the game's screen shows of the table.
  struct Seat {
    std::string identity;
    std::shared_ptr<zarnovel::ITexture> video;  // null: no picture yet
    bool speaking = false;
  };
  struct View {
    bool atTable = false;
    std::string identity;
    bool muted = false;
    bool speaking = false;
    std::shared_ptr<zarnovel::ITexture> camera;  // this player's own
    std::vector<Seat> seats;
    std::string traffic;  // the last traffic sample's line
  };

  explicit SampleTable(zarnovel::IShellServices& services);
  ~SampleTable();
  SampleTable(const SampleTable&) = delete;
  SampleTable& operator=(const SampleTable&) = delete;

  View Snapshot() const;

 private:
  class Host;

  zarnovel::Routine Keys();
  zarnovel::Routine Join();
  void Leave();
  void ToggleMute();
  void ToggleOutput();
  void SwitchCamera();
  zarnovel::Routine SwitchTo(std::string device);
  zarnovel::Routine Report();
  void PrintVideo() const;
  std::string TrafficLine(const zarnovel::LiveKitTrafficSnapshot& s) const;
  void Subscribe();
  void PrintParticipants() const;

  zarnovel::IShellServices& services_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<zarnovel::ILiveKitBridge> bridge_;
  std::string identity_;
  std::set<std::string> participants_;
  std::vector<std::string> speakers_;
  std::map<std::string, std::shared_ptr<zarnovel::ITexture>> videos_;
  std::string traffic_;
  bool joining_ = false;
  bool frontCamera_ = true;
  bool cameraOn_ = false;
  zarnovel::RoutineId join_;
  zarnovel::RoutineId report_;
};

}  // namespace sample
