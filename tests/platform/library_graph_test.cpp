// The include graph points one way: the shell's parts see the platform through
// its seam, the seam sees nothing above it, and a backend (src/platform/<name>/)
// is reached only from the programs that choose it. The link graph is held to
// the same shape at configure time (cmake/LibraryGraph.cmake).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSrc = fs::path(ZARNOVEL_SOURCE_DIR) / "src";

// The folders of the shell proper, each above the seam.
const std::vector<std::string> kShellFolders = {"shell", "core",   "services", "auth",
                                                "masa",  "avatar", "media",    "device"};

// Platform subfolders that belong to the seam itself rather than being a backend.
bool IsSeamFolder(const std::string& name) {
  return name == "content";
}

struct Include {
  fs::path file;
  std::string target;
};

std::vector<Include> IncludesUnder(const fs::path& folder) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line))
      if (std::regex_search(line, match, kInclude)) out.push_back({entry.path(), match[1]});
  }
  return out;
}

// "platform/desktop/x.hpp" -> "desktop"; "" for a seam header.
std::string BackendOf(const std::string& include) {
  static const std::regex kBackend(R"(^platform/([^/]+)/)");
  std::smatch match;
  if (!std::regex_search(include, match, kBackend)) return "";
  return IsSeamFolder(match[1]) ? "" : std::string(match[1]);
}

bool IsShellHeader(const std::string& include) {
  for (const auto& folder : kShellFolders)
    if (include.starts_with(folder + "/")) return true;
  return false;
}

TEST(LibraryGraph, ShellPartsReachThePlatformThroughTheSeamOnly) {
  for (const auto& folder : kShellFolders) {
    for (const auto& include : IncludesUnder(kSrc / folder)) {
      EXPECT_EQ(BackendOf(include.target), "") << include.file.lexically_relative(kSrc)
                                               << " includes the backend header " << include.target;
    }
  }
}

TEST(LibraryGraph, ThePlatformIncludesNothingOfTheShell) {
  for (const auto& include : IncludesUnder(kSrc / "platform")) {
    EXPECT_FALSE(IsShellHeader(include.target))
        << include.file.lexically_relative(kSrc) << " includes " << include.target;
  }
}

TEST(LibraryGraph, TheSeamIncludesNoBackend) {
  for (const auto& include : IncludesUnder(kSrc / "platform")) {
    const auto relative = include.file.lexically_relative(kSrc / "platform");
    const bool inSeam =
        relative.begin() == std::prev(relative.end()) || IsSeamFolder(relative.begin()->string());
    if (!inSeam) continue;
    EXPECT_EQ(BackendOf(include.target), "")
        << "platform/" << relative.string() << " includes the backend header " << include.target;
  }
}

}  // namespace
