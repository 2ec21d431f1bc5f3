// The engine calls of include/zarnovel/engine.hpp, over the current engine.
// A module may call them while no engine runs (a test that only loads it):
// then they do nothing rather than crash the program.

#include "platform/engine.hpp"
#include "zarnovel/engine.hpp"

namespace zarnovel::engine {

void LoadScene(const std::string& name) {
  if (auto* e = platform::Engine::TryCurrent()) e->world.LoadScene(name);
}

std::string ActiveSceneName() {
  auto* e = platform::Engine::TryCurrent();
  return e ? e->world.activeSceneName() : std::string();
}

void Log(std::string_view message) {
  if (auto* e = platform::Engine::TryCurrent()) e->console.Log(message);
}

bool KeyTyped(char key) {
  auto* e = platform::Engine::TryCurrent();
  return e && e->system.GetCharacterDown(key);
}

}  // namespace zarnovel::engine
