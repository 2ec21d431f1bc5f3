// The look at a downloaded code module's bytes before the dynamic linker gets
// them. Any input either gives an image description or throws the loader's
// error; nothing else may escape, and it must never read out of bounds.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "platform/desktop/code_loader_elf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)zarnovel::platform::elf::Inspect(
        std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
  }
  return 0;
}
