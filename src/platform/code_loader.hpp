#pragma once
// The hot-update code loader: game code as shared objects.
//
// A code module is a shared object that exports the module table of
// zarnovel/module.hpp (its name and its types by full name). There are two kinds
// of code a package brings, and they load differently:
//
//   - The game module itself is loaded from bytes: the bytes go into an anonymous
//     memory file (memfd) that the dynamic linker opens through /proc/self/fd.
//     It is opened with local symbols, so two builds of one module (a downloaded
//     one that failed, then the embedded one) never bind to each other. Its
//     undefined symbols resolve against the program (which exports its symbols)
//     and the supplementary modules loaded before it.
//   - Supplementary modules are loaded first, with global symbols, so the game
//     module can use what they define; a game module that names one as a needed
//     library (by its soname) finds it among the loaded ones. One that is already
//     in the process (same soname, the same bytes loaded before, or a module
//     linked into the program under that name) is not loaded twice.
//
// Nothing loaded here is ever unloaded: game code may leave callbacks behind, and
// a module's memory file stays open so the /proc/self/fd name the dynamic linker
// remembers for it can never be handed to another module.
//
// What to load is the caller's decision: the shell hands in only files of the
// verified active package or of the app's own embedded build.
//
// Thread-safe; the shell calls it from the main thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zarnovel/module.hpp"

namespace zarnovel::platform {

// A module could not be loaded; what() is the reason (the dynamic linker's text
// when it refused).
class CodeLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One code module of the process. Made by the loader; `keepAlive` is what keeps
// the module's code in the process while this lives (a reference on its shared
// object, say), or null for code that never goes.
class CodeModule {
 public:
  CodeModule(const zarnovel_module_info* info, std::size_t size,
             std::shared_ptr<const void> keepAlive = nullptr);
  CodeModule(const CodeModule&) = delete;
  CodeModule& operator=(const CodeModule&) = delete;

  // The name the module gives itself in its table.
  const std::string& Name() const { return name_; }
  // Bytes it was loaded from; 0 for a module that was in the process already.
  std::size_t Size() const { return size_; }
  bool LoadedFromBytes() const { return size_ != 0; }
  // The exported type of exactly that full name, or null.
  const zarnovel_type_entry* FindType(std::string_view fullName) const;
  std::vector<std::string> TypeNames() const;

 private:
  const zarnovel_module_info* info_;
  std::string name_;
  std::size_t size_;
  std::shared_ptr<const void> keepAlive_;
};

// How a supplementary module was taken.
enum class MetadataStatus {
  Ok,                // loaded now
  AlreadyLoaded,     // the same module is in the process already
  BadImage,          // not a shared object for this machine
  UnresolvedSymbol,  // it needs a symbol nothing loaded defines
  LoadFailed,        // any other refusal of the dynamic linker
};
// "OK", "ALREADY_LOADED", "BAD_IMAGE", "UNRESOLVED_SYMBOL", "LOAD_FAILED".
std::string_view MetadataStatusName(MetadataStatus status);

struct MetadataResult {
  MetadataStatus status = MetadataStatus::LoadFailed;
  std::optional<std::string> soname;  // the name the module carries, when it has one
  std::string message;                // why it was refused; "" when accepted
  // Loaded now or already there: either way its code is available.
  bool Accepted() const {
    return status == MetadataStatus::Ok || status == MetadataStatus::AlreadyLoaded;
  }
};

// How the platform loads code: on Linux memfd + dlopen
// (platform/desktop/dl_code_loader.hpp). The engine holds one.
class CodeLoaderBackend {
 public:
  virtual ~CodeLoaderBackend() = default;
  virtual std::vector<std::shared_ptr<const CodeModule>> LoadedModules() = 0;
  virtual std::shared_ptr<const CodeModule> LoadModule(std::string_view bytes) = 0;
  virtual MetadataResult LoadMetadata(std::string_view bytes) = 0;
};

// The current engine's loader. On an engine without one (or with no engine)
// nothing is listed, LoadModule throws CodeLoadError and LoadMetadata answers
// LoadFailed.
class CodeLoader {
 public:
  // Modules with a table in the process, in load order: the program first, then
  // shared objects, with modules loaded from bytes where they were loaded.
  static std::vector<std::shared_ptr<const CodeModule>> LoadedModules();
  // The first of LoadedModules() with that name, or null.
  static std::shared_ptr<const CodeModule> FindLoaded(std::string_view moduleName);

  // Loads a game module from its bytes. Throws CodeLoadError when the bytes are no
  // shared object, the dynamic linker refuses them, or they carry no module table
  // this loader can read.
  static std::shared_ptr<const CodeModule> LoadModule(std::string_view bytes);

  // Takes a supplementary module; never throws.
  static MetadataResult LoadMetadata(std::string_view bytes);
};

}  // namespace zarnovel::platform
