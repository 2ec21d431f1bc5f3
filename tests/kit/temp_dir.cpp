/*
 * Creates uniquely named temp folders that are deleted along with their owner, and writes whole
 * files for tests.
 */
#include "kit/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace zarnovel::testkit {

TempDir::TempDir(const std::string& prefix) {
  auto pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a failed removal without throwing; an exception leaving
  // the destructor would end the process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path WriteFile(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

}  // namespace zarnovel::testkit
