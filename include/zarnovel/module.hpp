#pragma once
// How a game module offers its types to the shell.
//
// A game module is a shared object. In its sources it names itself once and
// exports each type the shell may create by its full name:
//
//   // in exactly one source file of the module
//   ZARNOVEL_MODULE("Zarnovel.Game");
//   // next to the class, in any source file of the module
//   ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", MyGameApp);
//
// An exported type needs a public default constructor. The shell looks up
// "Zarnovel.GameApp", creates it and calls IGameApp::Start on it.
//
// ABI (version ZARNOVEL_MODULE_ABI_VERSION)
// -----------------------------------------
// The module exports one C function, `zarnovel_module_types`, returning a
// pointer to a zarnovel_module_info that stays valid while the module is loaded:
//   abi_version  ZARNOVEL_MODULE_ABI_VERSION; a loader refuses other values
//   module_name  the name given to ZARNOVEL_MODULE
//   type_count   number of entries in `types`
//   types        one zarnovel_type_entry per exported type, in registration order:
//     full_name    the name given to ZARNOVEL_EXPORT_TYPE
//     create       makes a new instance and returns it as an opaque pointer; may
//                  throw what the type's constructor throws
//     destroy      deletes an instance made by `create` (run it before unloading)
//     as_game_app  the instance as IGameApp, or null when the type is not one
// Instances are made and deleted by the module's own code.
//
// What a module takes from the host
// ---------------------------------
// A module links against nothing of the shell. The contract's code that is not
// inline in these headers is resolved from the program that loads the module,
// which therefore exports its symbols. That is exactly this list:
//   zarnovel::PostToMainThread                     (task.hpp)
//   zarnovel::detail::ScaledTimeNow, RealTimeNow, FrameNow, ReportRoutineFailure,
//   zarnovel::detail::AttachFrameRunner, DetachFrameRunner
//   zarnovel::Runner::~Runner, Start, Stop, StopAll, Running, Count, Tick
//                                                  (routine.hpp)
//   zarnovel::engine::LoadScene, ActiveSceneName, Log, KeyTyped   (engine.hpp)
//   zarnovel::CatalogAvatar::Src                   (avatar.hpp)
//   zarnovel::avatar::ShellPictureUrl::Resolve, IsSystemAvatar, IsUserMedia, IsRemote,
//   zarnovel::avatar::AvatarCatalog::CatalogUrl, Parse, Fallback, Sort, ByGender,
//     IdFromPicture, DefaultGender, Normalize, Search, FolderOf   (avatar_catalog.hpp)
//   zarnovel::masa::ChatKlavyeOlcer::YukseklikPx   (chat_keyboard.hpp)
// A module that draws its own screens takes the engine's UI tree
// (platform/ui.hpp) from the host as well, as a game does on any engine:
//   zarnovel::platform::Engine::TryCurrent
//   zarnovel::platform::ui::Screen::CreateCanvas, Node::AddChild, Node::Destroy,
//   Rect::Fill, Rect::TopLeft, ScopedNode::Reset
// Everything else a module reaches goes through the virtual interfaces it is
// handed (IShellServices and the services behind it).
//
// Each module's table is its own: the registry behind it has hidden visibility,
// so two modules loaded into one process (dlopen with RTLD_LOCAL) never see each
// other's registrations, nor those of the host. A module linked into the host
// program directly works the same way: the host's own `zarnovel_module_types`
// (found in the main program, e.g. dlsym on dlopen(nullptr)) lists it; one module
// per program can be linked in like that.

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zarnovel/game_app.hpp"

#define ZARNOVEL_MODULE_ABI_VERSION 1u
#define ZARNOVEL_MODULE_ENTRY_NAME "zarnovel_module_types"

extern "C" {

struct zarnovel_type_entry {
  const char* full_name;
  void* (*create)();
  void (*destroy)(void* instance);
  zarnovel::IGameApp* (*as_game_app)(void* instance);
};

struct zarnovel_module_info {
  std::uint32_t abi_version;
  const char* module_name;
  std::uint32_t type_count;
  const zarnovel_type_entry* types;
};

using zarnovel_module_types_fn = const zarnovel_module_info* (*)();
}

namespace zarnovel {

// The entry of `fullName` in a module's table, or null.
inline const zarnovel_type_entry* FindModuleType(const zarnovel_module_info* info,
                                                 std::string_view fullName) {
  if (!info || info->abi_version != ZARNOVEL_MODULE_ABI_VERSION) return nullptr;
  for (std::uint32_t i = 0; i < info->type_count; ++i) {
    const auto& e = info->types[i];
    if (e.full_name && fullName == e.full_name) return &e;
  }
  return nullptr;
}

// One instance of an exported type, deleted by its module when this goes away.
// Keep it shorter-lived than the loaded module.
class ModuleInstance {
 public:
  ModuleInstance() = default;
  // Creates an instance; throws what the type's constructor throws.
  explicit ModuleInstance(const zarnovel_type_entry& type)
      : type_(&type), instance_(type.create()) {}
  ModuleInstance(ModuleInstance&& o) noexcept
      : type_(std::exchange(o.type_, nullptr)), instance_(std::exchange(o.instance_, nullptr)) {}
  ModuleInstance& operator=(ModuleInstance&& o) noexcept {
    if (this != &o) {
      Reset();
      type_ = std::exchange(o.type_, nullptr);
      instance_ = std::exchange(o.instance_, nullptr);
    }
    return *this;
  }
  ModuleInstance(const ModuleInstance&) = delete;
  ModuleInstance& operator=(const ModuleInstance&) = delete;
  ~ModuleInstance() { Reset(); }

  explicit operator bool() const { return instance_ != nullptr; }
  // The instance as IGameApp; null when there is none or the type is not one.
  IGameApp* AsGameApp() const { return instance_ ? type_->as_game_app(instance_) : nullptr; }
  const char* TypeName() const { return type_ ? type_->full_name : nullptr; }

  void Reset() {
    if (instance_) type_->destroy(instance_);
    instance_ = nullptr;
    type_ = nullptr;
  }

 private:
  const zarnovel_type_entry* type_ = nullptr;
  void* instance_ = nullptr;
};

namespace module_detail {

#define ZARNOVEL_MODULE_LOCAL __attribute__((visibility("hidden")))

// This module's registrations. Hidden, so every shared object has its own.
ZARNOVEL_MODULE_LOCAL inline std::vector<zarnovel_type_entry>& Registry() {
  static std::vector<zarnovel_type_entry> entries;
  return entries;
}

ZARNOVEL_MODULE_LOCAL inline const zarnovel_module_info* Info(const char* moduleName) {
  static zarnovel_module_info info{};
  auto& entries = Registry();
  info.abi_version = ZARNOVEL_MODULE_ABI_VERSION;
  info.module_name = moduleName;
  info.type_count = static_cast<std::uint32_t>(entries.size());
  info.types = entries.data();
  return &info;
}

template <class T>
zarnovel_type_entry MakeEntry(const char* fullName) {
  static_assert(std::is_default_constructible_v<T>, "an exported type needs a default constructor");
  zarnovel_type_entry e{};
  e.full_name = fullName;
  e.create = []() -> void* { return new T(); };
  e.destroy = [](void* p) { delete static_cast<T*>(p); };
  e.as_game_app = [](void* p) -> IGameApp* {
    if constexpr (std::is_base_of_v<IGameApp, T>)
      return static_cast<IGameApp*>(static_cast<T*>(p));
    else
      return nullptr;
  };
  return e;
}

struct ZARNOVEL_MODULE_LOCAL Registrar {
  explicit Registrar(zarnovel_type_entry entry) { Registry().push_back(entry); }
};

}  // namespace module_detail
}  // namespace zarnovel

#define ZARNOVEL_DETAIL_CONCAT2(a, b) a##b
#define ZARNOVEL_DETAIL_CONCAT(a, b) ZARNOVEL_DETAIL_CONCAT2(a, b)

// Registers `Type` under `fullName` in this module's table.
#define ZARNOVEL_EXPORT_TYPE(fullName, Type)                                \
  static const ::zarnovel::module_detail::Registrar ZARNOVEL_DETAIL_CONCAT( \
      zarnovel_type_registrar_, __LINE__) {                                 \
    ::zarnovel::module_detail::MakeEntry<Type>(fullName)                    \
  }

// Names the module and defines its exported entry. Once per module.
#define ZARNOVEL_MODULE(moduleName)                                             \
  extern "C" __attribute__((visibility("default"))) const zarnovel_module_info* \
  zarnovel_module_types() {                                                     \
    return ::zarnovel::module_detail::Info(moduleName);                         \
  }                                                                             \
  static_assert(true, "")
