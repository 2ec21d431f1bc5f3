/*
 * Finds the suite's data files in a folder fixed at compile time and turns a failed read into an
 * exception naming the full path.
 */
#include "kit/test_data.hpp"

#include <stdexcept>

#include "platform/file_util.hpp"

namespace zarnovel::testkit {

std::filesystem::path TestDataDir() {
  return ZARNOVEL_TESTDATA_DIR;
}

std::string ReadTestData(const std::string& name) {
  const std::filesystem::path file = TestDataDir() / name;
  auto text = platform::ReadFile(file);
  if (!text) throw std::runtime_error("test data file missing or unreadable: " + file.string());
  return std::move(*text);
}

}  // namespace zarnovel::testkit
