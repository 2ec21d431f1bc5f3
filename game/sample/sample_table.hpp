#pragma once
// The sample game's table: keys join a voice table on the room server the shell is
// configured with (t), mute the microphone (m), switch loudspeaker and earpiece (l)
// and leave (x); the console shows who is at the table, who speaks, the audio path
// and the microphone state.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zarnovel/livekit.hpp"
#include "zarnovel/routine.hpp"
#include "zarnovel/services.hpp"

namespace sample {

class SampleTable {
 public:
  explicit SampleTable(zarnovel::IShellServices& services);
  ~SampleTable();
  SampleTable(const SampleTable&) = delete;
  SampleTable& operator=(const SampleTable&) = delete;

 private:
  class Host;

  zarnovel::Routine Keys();
  zarnovel::Routine Join();
  void Leave();
  void ToggleMute();
  void ToggleOutput();
  void Subscribe();
  void PrintParticipants() const;

  zarnovel::IShellServices& services_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<zarnovel::ILiveKitBridge> bridge_;
  std::string identity_;
  std::set<std::string> participants_;
  std::vector<std::string> speakers_;
  bool joining_ = false;
  zarnovel::RoutineId join_;
};

}  // namespace sample
