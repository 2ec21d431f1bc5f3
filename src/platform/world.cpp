#include "platform/world.hpp"

#include <algorithm>
#include <exception>

namespace zarnovel::platform {
namespace {

// A component's callback may be game code. One that throws must not end the
// frame loop nor keep the other components from their turn: the failure is
// reported on the console as an exception (where the crash channel sees it)
// and the next component goes on.
template <class F>
void Guarded(F&& callback) noexcept {
  try {
    callback();
  } catch (...) {
    ::zarnovel::detail::ReportRoutineFailure(std::current_exception());
  }
}

}  // namespace

GameObject::~GameObject() = default;

void GameObject::Attach(std::unique_ptr<Component> component) {
  component->object_ = this;
  Component& ref = *component;
  components_.push_back(std::move(component));
  ref.Awake();
}

World::~World() {
  Clear();
}

GameObject& World::CreateObject(std::string name) {
  objects_.push_back(std::make_unique<GameObject>(*this, std::move(name)));
  return *objects_.back();
}

GameObject* World::Find(std::string_view name) const {
  for (const auto& o : objects_)
    if (!o->destroyed_ && o->name_ == name) return o.get();
  return nullptr;
}

std::size_t World::objectCount() const {
  return static_cast<std::size_t>(std::count_if(objects_.begin(), objects_.end(),
                                                [](const auto& o) { return !o->destroyed_; }));
}

void World::RunDestroy(Component& component) {
  if (component.destroyed_) return;
  component.destroyed_ = true;
  Guarded([&] { component.OnDestroy(); });
  component.runner_.StopAll();
}

void World::DestroyImmediate(Component& component) {
  RunDestroy(component);
}

void World::Destroy(Component& component) {
  if (!in_frame_) {
    RunDestroy(component);
    return;
  }
  // Marked now so it gets no further update; OnDestroy runs at the end of the frame.
  pending_component_destroys_.push_back(&component);
}

void World::Destroy(GameObject& object) {
  if (!in_frame_) {
    DestroyNow(object);
    // While the components hear of a pause, focus or quit, the object list is being
    // walked: the destroyed object leaves it when the walk is over.
    if (notifying_ == 0) FinishFrame();
    return;
  }
  pending_object_destroys_.push_back(&object);
}

void World::DestroyNow(GameObject& object) {
  if (object.destroyed_) return;
  object.destroyed_ = true;
  for (std::size_t i = 0; i < object.components_.size(); ++i) RunDestroy(*object.components_[i]);
}

void World::RegisterScene(std::string name, SceneBuilder builder) {
  scenes_[std::move(name)] = std::move(builder);
}

void World::LoadScene(std::string name) {
  if (in_frame_ || booting_) {
    pending_scenes_.push_back(std::move(name));
    return;
  }
  DoLoadScene(name);
}

void World::DoLoadScene(const std::string& name) {
  for (std::size_t i = 0; i < objects_.size(); ++i)
    if (!objects_[i]->survive_) DestroyNow(*objects_[i]);
  FinishFrame();
  active_scene_ = name;
  auto it = scenes_.find(name);
  if (it != scenes_.end()) {
    auto builder = it->second;  // a builder may register scenes itself
    builder(*this);
  }
  sceneLoaded.Raise(name);
}

void World::AddStartupHook(std::function<void()> hook) {
  startup_hooks_.push_back(std::move(hook));
}

void World::Boot(const std::string& firstScene) {
  // A scene asked for during the start-up (a game linked into the program starts
  // in a hook and opens its own first scene) waits for the first frame: the first
  // scene and what listens on it are in place by then, and the load does not
  // happen before the scene it must follow.
  booting_ = true;
  auto hooks = std::move(startup_hooks_);
  startup_hooks_.clear();
  for (auto& h : hooks) Guarded(h);
  DoLoadScene(firstScene);
  booting_ = false;
}

template <class F>
void World::ForEachComponent(F f) {
  // Objects and components added during the pass are visited from the next frame on.
  const std::size_t objectCount = objects_.size();
  for (std::size_t i = 0; i < objectCount; ++i) {
    GameObject* o = objects_[i].get();
    if (o->destroyed_ || !o->active_) continue;
    const std::size_t componentCount = o->components_.size();
    for (std::size_t j = 0; j < componentCount; ++j) {
      Component* c = o->components_[j].get();
      if (!c->destroyed_ && !IsPendingDestroy(*c)) f(*c);
    }
  }
}

bool World::IsPendingDestroy(const Component& c) const {
  return std::find(pending_component_destroys_.begin(), pending_component_destroys_.end(), &c) !=
             pending_component_destroys_.end() ||
         std::find(pending_object_destroys_.begin(), pending_object_destroys_.end(), c.object_) !=
             pending_object_destroys_.end();
}

void World::Update() {
  in_frame_ = true;
  ForEachComponent([](Component& c) { Guarded([&] { c.Update(); }); });
  ForEachComponent([](Component& c) { c.runner_.Tick(); });
  ::zarnovel::detail::TickFrameRunners();
  in_frame_ = false;
  FinishFrame();
  while (!pending_scenes_.empty()) {
    auto name = pending_scenes_.front();
    pending_scenes_.erase(pending_scenes_.begin());
    DoLoadScene(name);
  }
}

void World::FinishFrame() {
  auto components = std::move(pending_component_destroys_);
  pending_component_destroys_.clear();
  for (auto* c : components) RunDestroy(*c);
  auto objects = std::move(pending_object_destroys_);
  pending_object_destroys_.clear();
  for (auto* o : objects) DestroyNow(*o);
  // Drop what is destroyed; an object whose components were all destroyed stays.
  for (auto& o : objects_) {
    auto& cs = o->components_;
    cs.erase(std::remove_if(cs.begin(), cs.end(), [](const auto& c) { return c->destroyed_; }),
             cs.end());
  }
  objects_.erase(
      std::remove_if(objects_.begin(), objects_.end(), [](const auto& o) { return o->destroyed_; }),
      objects_.end());
}

template <class F>
void World::Notify(F f) {
  ++notifying_;
  ForEachComponent(f);
  --notifying_;
  if (notifying_ == 0 && !in_frame_) FinishFrame();
}

void World::NotifyPause(bool paused) {
  Notify([&](Component& c) { Guarded([&] { c.OnApplicationPause(paused); }); });
}
void World::NotifyFocus(bool hasFocus) {
  Notify([&](Component& c) { Guarded([&] { c.OnApplicationFocus(hasFocus); }); });
}
void World::NotifyQuit() {
  // The game's Stop runs in here, and with it whatever it lets go of.
  Notify([](Component& c) { Guarded([&] { c.OnApplicationQuit(); }); });
}

void World::Clear() {
  if (clearing_) return;
  clearing_ = true;
  clearing.Raise();
  for (std::size_t i = 0; i < objects_.size(); ++i) DestroyNow(*objects_[i]);
  pending_component_destroys_.clear();
  pending_object_destroys_.clear();
  objects_.clear();
  pending_scenes_.clear();
  active_scene_.clear();
  clearing_ = false;
}

}  // namespace zarnovel::platform
