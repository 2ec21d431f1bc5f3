#pragma once
// The desktop's code loader: game modules from bytes through memfd_create and
// dlopen, supplementary modules with global symbols (platform/code_loader.hpp
// says how the two differ).

#include <memory>

#include "platform/code_loader.hpp"

namespace zarnovel::platform {

std::shared_ptr<CodeLoaderBackend> MakeDlCodeLoader();

}  // namespace zarnovel::platform
