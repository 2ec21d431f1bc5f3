#include "shell/shell.hpp"

namespace zarnovel {

// Replaced by the full ShellServices once the contract lands.
std::shared_ptr<IShellServices> MakeDefaultServices() { return std::make_shared<IShellServices>(); }

}  // namespace zarnovel
