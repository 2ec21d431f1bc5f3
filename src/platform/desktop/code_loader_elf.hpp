#pragma once
// A look at a shared object's bytes before the dynamic linker sees them: is it a
// shared object for this machine, and which name (soname) does it carry? The
// bytes are read with bounds checks only; nothing is mapped or run.

#include <optional>
#include <string>
#include <string_view>

namespace zarnovel::platform::elf {

struct ImageInfo {
  std::optional<std::string> soname;
};

// Throws CodeLoadError naming the first thing that is wrong with the image.
ImageInfo Inspect(std::string_view bytes);

}  // namespace zarnovel::platform::elf
