#pragma once
// The sample game's screen in the engine's UI tree: a status bar (package,
// sign-in, the profile photo uploaded last and the keys), and at the table a tile per player
// with their camera, name, who speaks and who is muted; the player's own camera
// in a corner and the traffic line at the bottom. It follows the game's state
// every frame; the console keeps its lines as before.

#include <map>
#include <memory>
#include <string>

#include "platform/ui.hpp"
#include "sample_avatar.hpp"
#include "sample_table.hpp"
#include "zarnovel/routine.hpp"
#include "zarnovel/services.hpp"

namespace sample {

class SampleScreen {
 public:
  // Draws nothing where the game runs without an engine (a test that only loads it).
  SampleScreen(zarnovel::IShellServices& services, const SampleTable& table,
               const SampleAvatar& avatar);
  ~SampleScreen();
  SampleScreen(const SampleScreen&) = delete;
  SampleScreen& operator=(const SampleScreen&) = delete;

  static constexpr const char* CanvasName = "SampleGame";

 private:
  zarnovel::Routine Follow();
  void Update();
  void UpdateSeats(const SampleTable::View& view);
  std::string StatusLine() const;

  zarnovel::IShellServices& services_;
  const SampleTable& table_;
  const SampleAvatar& profile_;
  zarnovel::platform::ui::ScopedNode canvas_;
  zarnovel::platform::ui::NodePtr status_;
  zarnovel::platform::ui::NodePtr avatar_;
  zarnovel::platform::ui::NodePtr hint_;
  zarnovel::platform::ui::NodePtr seats_;
  zarnovel::platform::ui::NodePtr camera_;
  zarnovel::platform::ui::NodePtr cameraLabel_;
  zarnovel::platform::ui::NodePtr traffic_;
  std::map<std::string, zarnovel::platform::ui::NodePtr> tiles_;
  zarnovel::FrameRunner runner_;  // last: its routine goes first
};

}  // namespace sample
