// The hot-update code loader on Linux: memfd_create + dlopen.

#include "platform/desktop/dl_code_loader.hpp"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/desktop/code_loader_elf.hpp"
#include "platform/engine.hpp"
#include "zarnovel/engine.hpp"

namespace zarnovel::platform {
namespace {

// Modules resolve the engine calls of zarnovel/engine.hpp from the program.
// Referencing them here links them into every program that can load a module.
[[maybe_unused]] __attribute__((used)) void (*const kEngineApi[])() = {
    reinterpret_cast<void (*)()>(&engine::LoadScene),
    reinterpret_cast<void (*)()>(&engine::ActiveSceneName),
    reinterpret_cast<void (*)()>(&engine::Log),
};

// An object the dynamic linker has open, seen from dl_iterate_phdr.
struct LinkedObject {
  std::string name;
  ElfW(Addr) base;
};

struct Supplementary {
  std::uint64_t hash;
  std::size_t size;
  std::optional<std::string> soname;
};

struct Loaded {
  std::shared_ptr<const CodeModule> module;
  ElfW(Addr) base;
};

struct State {
  std::mutex lock;
  // Game modules loaded from bytes and still listed.
  std::vector<Loaded> modules;
  // Load bias of every game module this loader ever loaded from bytes.
  std::vector<ElfW(Addr)> ownBases;
  std::vector<Supplementary> supplementary;
  // Memory files of loaded modules: kept open for the life of the process.
  std::vector<int> files;
};

State& S() {
  static State state;
  return state;
}

// Modules loaded from bytes stay in the process (nothing is unloaded), but a new
// test must not find the previous test's game among the loaded modules.
const ResetHook kReset{[] {
  auto& s = S();
  std::lock_guard guard(s.lock);
  s.modules.clear();
}};

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string DlError() {
  const char* e = dlerror();
  return e ? e : "unknown dynamic linker error";
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// A memory file holding the bytes; closed unless released.
class MemoryFile {
 public:
  MemoryFile(const char* label, std::string_view bytes) : fd_(memfd_create(label, MFD_CLOEXEC)) {
    if (fd_ < 0) Fail("memfd_create");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("write");
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  int Release() { return std::exchange(fd_, -1); }

 private:
  [[noreturn]] void Fail(const char* what) {
    const int err = errno;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    throw CodeLoadError(std::string(what) + ": " + std::system_category().message(err));
  }
  int fd_;
};

link_map* LinkMapOf(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

// The module table exported by exactly this object (not one found through the
// global scope or a dependency), or null.
const zarnovel_module_info* OwnTable(void* handle) {
  void* symbol = dlsym(handle, ZARNOVEL_MODULE_ENTRY_NAME);
  if (!symbol) return nullptr;
  Dl_info where{};
  link_map* owner = nullptr;
  if (dladdr1(symbol, &where, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
      owner != LinkMapOf(handle))
    return nullptr;
  const auto* info = reinterpret_cast<zarnovel_module_types_fn>(symbol)();
  if (!info || info->abi_version != ZARNOVEL_MODULE_ABI_VERSION) return nullptr;
  return info;
}

std::vector<LinkedObject> LinkedObjects() {
  std::vector<LinkedObject> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        static_cast<std::vector<LinkedObject>*>(out)->push_back(
            {info->dlpi_name ? info->dlpi_name : "", info->dlpi_addr});
        return 0;
      },
      &objects);
  return objects;
}

bool Contains(const std::vector<ElfW(Addr)>& bases, ElfW(Addr) base) {
  for (auto b : bases)
    if (b == base) return true;
  return false;
}

// A reference on a shared object found in the process, given back with the
// last module that holds it.
std::shared_ptr<const void> HandleReference(void* handle) {
  return std::shared_ptr<const void>(handle, [](const void* h) { dlclose(const_cast<void*>(h)); });
}

// Runs with the state's lock held.
std::vector<std::shared_ptr<const CodeModule>> ListLocked(State& s) {
  std::vector<std::shared_ptr<const CodeModule>> modules;
  const auto objects = LinkedObjects();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const auto& object = objects[i];
    if (i > 0 && Contains(s.ownBases, object.base)) {
      for (const auto& m : s.modules)
        if (m.base == object.base) modules.push_back(m.module);
      continue;
    }
    // The first object is the program itself.
    if (i > 0 && object.name.empty()) continue;
    void* handle =
        i == 0 ? dlopen(nullptr, RTLD_LAZY) : dlopen(object.name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) continue;
    if (const auto* info = OwnTable(handle))
      modules.push_back(std::make_shared<const CodeModule>(info, 0, HandleReference(handle)));
    else
      dlclose(handle);
  }
  return modules;
}

}  // namespace

namespace {

class DlCodeLoader final : public CodeLoaderBackend {
 public:
  std::vector<std::shared_ptr<const CodeModule>> LoadedModules() override;
  std::shared_ptr<const CodeModule> LoadModule(std::string_view bytes) override;
  MetadataResult LoadMetadata(std::string_view bytes) override;
};

std::vector<std::shared_ptr<const CodeModule>> DlCodeLoader::LoadedModules() {
  auto& s = S();
  std::lock_guard guard(s.lock);
  return ListLocked(s);
}

std::shared_ptr<const CodeModule> DlCodeLoader::LoadModule(std::string_view bytes) {
  const auto image = elf::Inspect(bytes);
  auto& s = S();
  std::lock_guard guard(s.lock);
  MemoryFile file("zarnovel-module", bytes);
  const std::string path = file.Path();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw CodeLoadError(Replace(DlError(), path, image.soname.value_or("module")));
  const auto* info = OwnTable(handle);
  if (!info) {
    dlclose(handle);
    throw CodeLoadError("no module table (" ZARNOVEL_MODULE_ENTRY_NAME ", ABI version " +
                        std::to_string(ZARNOVEL_MODULE_ABI_VERSION) + ") in " +
                        image.soname.value_or("module"));
  }
  const link_map* map = LinkMapOf(handle);
  const ElfW(Addr) base = map ? map->l_addr : 0;
  s.files.push_back(file.Release());
  s.ownBases.push_back(base);
  // Never unloaded: the handle is not given back.
  auto module = std::make_shared<const CodeModule>(info, bytes.size());
  s.modules.push_back({module, base});
  return module;
}

MetadataResult DlCodeLoader::LoadMetadata(std::string_view bytes) {
  MetadataResult result;
  try {
    result.soname = elf::Inspect(bytes).soname;
  } catch (const CodeLoadError& e) {
    result.status = MetadataStatus::BadImage;
    result.message = e.what();
    return result;
  }
  auto& s = S();
  std::lock_guard guard(s.lock);
  const std::uint64_t hash = Fnv1a(bytes);
  auto already = [&] {
    for (const auto& m : s.supplementary)
      if ((m.hash == hash && m.size == bytes.size()) ||
          (result.soname && m.soname == result.soname))
        return true;
    if (!result.soname) return false;
    // A shared object of that soname opened by anyone (the dynamic linker matches
    // sonames for names without a slash, and RTLD_NOLOAD never opens a file).
    if (result.soname->find('/') == std::string::npos) {
      if (void* h = dlopen(result.soname->c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
        dlclose(h);
        return true;
      }
    }
    // A module of that name linked into the program.
    for (const auto& m : ListLocked(s))
      if (m->Name() == *result.soname) return true;
    return false;
  };
  if (already()) {
    result.status = MetadataStatus::AlreadyLoaded;
    return result;
  }
  try {
    MemoryFile file("zarnovel-metadata", bytes);
    const std::string path = file.Path();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      result.message = Replace(DlError(), path, result.soname.value_or("module"));
      result.status = result.message.find("undefined symbol") != std::string::npos
                          ? MetadataStatus::UnresolvedSymbol
                          : MetadataStatus::LoadFailed;
      return result;
    }
    // Listed like any shared object: through its /proc/self/fd name, which stays valid.
    s.files.push_back(file.Release());
    s.supplementary.push_back({hash, bytes.size(), result.soname});
    result.status = MetadataStatus::Ok;
  } catch (const CodeLoadError& e) {
    result.status = MetadataStatus::LoadFailed;
    result.message = e.what();
  }
  return result;
}

}  // namespace

std::shared_ptr<CodeLoaderBackend> MakeDlCodeLoader() {
  return std::make_shared<DlCodeLoader>();
}

}  // namespace zarnovel::platform
