/*
 * Wraps the engine and the room platform for the bridge. Logging, clocks and TryMedia tolerate a
 * missing engine or platform, while Sdk and Media throw, so their callers need a catch. A scene
 * object is handed out together with a shared flag that a component on the object clears at
 * destruction, which lets the holder notice that the engine removed it. DestroySceneObject relies
 * on that before it touches the object.
 */
#include "masa/live_kit_support.hpp"

#include <stdexcept>

#include "platform/engine.hpp"
#include "platform/media_devices.hpp"

namespace zarnovel::masa::livekit {
namespace {

// Clears the flag the bridge keeps when the engine destroys the object, by whatever path.
class Lifeline final : public platform::Component {
 public:
  explicit Lifeline(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
  void OnDestroy() override { *alive_ = false; }
  // Covers a component released without OnDestroy; when both run, the second write changes
  // nothing.
  ~Lifeline() override { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_;
};

}  // namespace

void Log(std::string_view line) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Log(line);
}
void Warn(std::string_view line) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Warning(line);
}

platform::room::RoomSdk& Sdk() {
  auto* p = platform::RoomPlatform::Current();
  if (!p || !p->sdk) throw std::runtime_error("no room SDK on this platform");
  return *p->sdk;
}
platform::MediaDevices& Media() {
  auto* media = TryMedia();
  if (!media) throw std::runtime_error("no media devices on this platform");
  return *media;
}
platform::MediaDevices* TryMedia() {
  auto* p = platform::RoomPlatform::Current();
  return p ? p->media : nullptr;
}

LiveKitBridge::SceneObject MakeSceneObject(const std::string& name) {
  auto& object = platform::Engine::Current().world.CreateObject(name);
  object.DontDestroyOnLoad();
  LiveKitBridge::SceneObject out{&object, std::make_shared<bool>(true)};
  // The component and the returned handle share one flag, so copies of the handle see the
  // destruction too.
  object.AddComponent<Lifeline>(out.alive);
  return out;
}

void DestroySceneObject(const LiveKitBridge::SceneObject& object) {
  auto* o = object.Get();
  if (!o || o->destroyed()) return;
  if (auto* engine = platform::Engine::TryCurrent()) engine->world.Destroy(*o);
}

double RealNow() {
  auto* engine = platform::Engine::TryCurrent();
  return engine ? engine->time.RealtimeSinceStartup() : 0.0;
}
double UnscaledDelta() {
  auto* engine = platform::Engine::TryCurrent();
  return engine ? engine->time.UnscaledDeltaTime() : 0.0;
}

}  // namespace zarnovel::masa::livekit
