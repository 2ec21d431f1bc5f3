#pragma once
// Objects, components and scenes as the engine has them. Components wake when
// added, get Update once per frame and then advance the routines they run,
// and are told about application pause, focus and quit. A callback that throws
// (game code among them) is reported on the console as an exception; the other
// components still get theirs and the frame goes on.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "zarnovel/event.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::detail {
// Advances every FrameRunner once; the world calls it after its components' routines.
void TickFrameRunners();
}  // namespace zarnovel::detail

namespace zarnovel::platform {

class GameObject;
class World;

class Component {
 public:
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  GameObject& gameObject() const { return *object_; }
  bool destroyed() const { return destroyed_; }
  // Routines started here stop when the component is destroyed.
  Runner& runner() { return runner_; }

  virtual void Awake() {}
  virtual void Update() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationFocus(bool /*hasFocus*/) {}
  virtual void OnApplicationQuit() {}

 protected:
  Component() = default;

 private:
  friend class GameObject;
  friend class World;
  GameObject* object_ = nullptr;
  bool destroyed_ = false;
  Runner runner_;
};

class GameObject {
 public:
  GameObject(World& world, std::string name) : world_(&world), name_(std::move(name)) {}
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;
  ~GameObject();

  const std::string& name() const { return name_; }
  World& world() const { return *world_; }
  bool activeSelf() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  bool destroyed() const { return destroyed_; }
  bool surviveSceneLoad() const { return survive_; }
  // The object stays when another scene is loaded.
  void DontDestroyOnLoad() { survive_ = true; }

  // Adds a component and wakes it at once.
  template <class T, class... A>
  T& AddComponent(A&&... args) {
    static_assert(std::is_base_of_v<Component, T>);
    auto owned = std::make_unique<T>(std::forward<A>(args)...);
    T& ref = *owned;
    Attach(std::move(owned));
    return ref;
  }
  template <class T>
  T* GetComponent() const {
    for (const auto& c : components_)
      if (!c->destroyed_)
        if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  std::size_t componentCount() const { return components_.size(); }

 private:
  friend class World;
  void Attach(std::unique_ptr<Component> component);

  World* world_;
  std::string name_;
  bool active_ = true;
  bool destroyed_ = false;
  bool survive_ = false;
  std::vector<std::unique_ptr<Component>> components_;
};

class World {
 public:
  using SceneBuilder = std::function<void(World&)>;

  World() = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World();

  GameObject& CreateObject(std::string name);
  GameObject* Find(std::string_view name) const;
  std::size_t objectCount() const;

  // Deferred to the end of the frame (at once when called outside a frame).
  void Destroy(GameObject& object);
  void Destroy(Component& component);
  // At once: OnDestroy runs now and the component never updates again.
  void DestroyImmediate(Component& component);

  // Scenes are built by registered builders; an unregistered name loads an empty scene.
  void RegisterScene(std::string name, SceneBuilder builder);
  // Loads at the end of the current frame (at once outside a frame; at the end of the
  // first frame when asked during Boot): every object not surviving scene loads is
  // destroyed, the builder runs, then sceneLoaded is raised.
  void LoadScene(std::string name);
  const std::string& activeSceneName() const { return active_scene_; }
  Event<const std::string&> sceneLoaded;

  // Hooks that run once, before the first scene loads (in the order added).
  void AddStartupHook(std::function<void()> hook);
  // Runs the start-up hooks, then loads the first scene. Scene loads asked for
  // meanwhile follow at the end of the first frame.
  void Boot(const std::string& firstScene);

  // One frame of the object model: Update of every active component, then its routines.
  void Update();
  void NotifyPause(bool paused);
  void NotifyFocus(bool hasFocus);
  void NotifyQuit();
  // Destroys everything (end of the process or of a test). `clearing` is raised
  // first, while every object still exists.
  void Clear();
  Event<> clearing;

 private:
  template <class F>
  void ForEachComponent(F f);
  // One pause, focus or quit notification to every component.
  template <class F>
  void Notify(F f);
  void FinishFrame();
  void DoLoadScene(const std::string& name);
  void DestroyNow(GameObject& object);
  void RunDestroy(Component& component);
  bool IsPendingDestroy(const Component& component) const;

  std::vector<std::unique_ptr<GameObject>> objects_;
  std::unordered_map<std::string, SceneBuilder> scenes_;
  std::vector<std::function<void()>> startup_hooks_;
  std::vector<std::string> pending_scenes_;
  std::vector<Component*> pending_component_destroys_;
  std::vector<GameObject*> pending_object_destroys_;
  std::string active_scene_;
  bool in_frame_ = false;
  bool booting_ = false;
  bool clearing_ = false;
  int notifying_ = 0;  // notifications under way (one may raise another)
};

}  // namespace zarnovel::platform
