#pragma once
// The game's side of the contract: its entry class (exported as
// "Zarnovel.GameApp", see zarnovel/module.hpp) implements IGameApp.

namespace zarnovel {

class IShellServices;

class IGameApp {
 public:
  virtual ~IGameApp() = default;
  // Called once, right after the instance was created, with the shell's services.
  // The services outlive the game instance.
  virtual void Start(IShellServices& services) = 0;
  // Called when the app is about to quit.
  virtual void Stop() = 0;
};

}  // namespace zarnovel
