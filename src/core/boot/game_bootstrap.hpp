#pragma once
// The boot scene's entry object. When it wakes it attaches the loading screen,
// makes sure the game loader has started, starts the boot flow, sets the frame
// pacing and the landscape-only rotation, and writes the start-up line with the
// configured server addresses.

#include <string>

#include "platform/system.hpp"
#include "platform/world.hpp"

namespace zarnovel::core {

class PatchScreenView;

class GameBootstrap final : public platform::Component {
 public:
  // Set by the scene before the object wakes.
  std::string sceneLabel = "Bootstrap";
  PatchScreenView* patchScreen = nullptr;  // may be missing

  GameBootstrap() = default;
  explicit GameBootstrap(PatchScreenView* view, std::string label = "Bootstrap")
      : sceneLabel(std::move(label)), patchScreen(view) {}

  void Awake() override;

  // The display's rate rounded (halves to even) and held to 60..120 frames a second.
  static int HedefKareHizi(const platform::RefreshRate& rate);
};

}  // namespace zarnovel::core
