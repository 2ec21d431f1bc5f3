// The preference file read at every start (crash counter, blacklist, recovery
// request). A damaged file must give an empty or partial store, never a crash,
// and what it gives must save and read back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/prefs.hpp"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    auto f =
        std::filesystem::temp_directory_path() / ("zv-prefs-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = Folder() / "prefs.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  zarnovel::platform::FilePrefs prefs(file);
  const std::string counter = prefs.GetString("paket.cokme.surum");
  const int count = prefs.GetInt("paket.cokme.sayi");
  if (!prefs.Save()) std::abort();
  const zarnovel::platform::FilePrefs again(file);
  if (again.GetString("paket.cokme.surum") != counter || again.GetInt("paket.cokme.sayi") != count)
    std::abort();
  return 0;
}
