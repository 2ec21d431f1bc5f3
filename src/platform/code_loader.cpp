#include "platform/code_loader.hpp"

#include <utility>

#include "platform/engine.hpp"

namespace zarnovel::platform {
namespace {

constexpr const char* kNoLoader = "this platform loads no code";

CodeLoaderBackend* Backend() {
  auto* engine = Engine::TryCurrent();
  return engine ? engine->codeLoader() : nullptr;
}

}  // namespace

CodeModule::CodeModule(const zarnovel_module_info* info, std::size_t size,
                       std::shared_ptr<const void> keepAlive)
    : info_(info),
      name_(info && info->module_name ? info->module_name : ""),
      size_(size),
      keepAlive_(std::move(keepAlive)) {}

const zarnovel_type_entry* CodeModule::FindType(std::string_view fullName) const {
  return FindModuleType(info_, fullName);
}

std::vector<std::string> CodeModule::TypeNames() const {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < info_->type_count; ++i)
    if (info_->types[i].full_name) names.emplace_back(info_->types[i].full_name);
  return names;
}

std::string_view MetadataStatusName(MetadataStatus status) {
  switch (status) {
    case MetadataStatus::Ok:
      return "OK";
    case MetadataStatus::AlreadyLoaded:
      return "ALREADY_LOADED";
    case MetadataStatus::BadImage:
      return "BAD_IMAGE";
    case MetadataStatus::UnresolvedSymbol:
      return "UNRESOLVED_SYMBOL";
    case MetadataStatus::LoadFailed:
      return "LOAD_FAILED";
  }
  return "LOAD_FAILED";
}

std::vector<std::shared_ptr<const CodeModule>> CodeLoader::LoadedModules() {
  auto* backend = Backend();
  return backend ? backend->LoadedModules() : std::vector<std::shared_ptr<const CodeModule>>{};
}

std::shared_ptr<const CodeModule> CodeLoader::FindLoaded(std::string_view moduleName) {
  for (auto& m : LoadedModules())
    if (m->Name() == moduleName) return m;
  return nullptr;
}

std::shared_ptr<const CodeModule> CodeLoader::LoadModule(std::string_view bytes) {
  auto* backend = Backend();
  if (!backend) throw CodeLoadError(kNoLoader);
  return backend->LoadModule(bytes);
}

MetadataResult CodeLoader::LoadMetadata(std::string_view bytes) {
  auto* backend = Backend();
  if (!backend) {
    MetadataResult result;
    result.message = kNoLoader;
    return result;
  }
  return backend->LoadMetadata(bytes);
}

}  // namespace zarnovel::platform
