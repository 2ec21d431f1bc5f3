#pragma once
#include <filesystem>
#include <string>

namespace zarnovel::testkit {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zv-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes a file (creating its folders); returns its path.
std::filesystem::path WriteFile(const std::filesystem::path& path, std::string_view data);

}  // namespace zarnovel::testkit
