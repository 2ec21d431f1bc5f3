#pragma once
// Data files the suite ships in tests/data/ (test vectors and the like).

#include <filesystem>
#include <string>

namespace zarnovel::testkit {

// The folder of the suite's data files, inside the repository.
std::filesystem::path TestDataDir();

// The whole text of tests/data/`name`. Throws std::runtime_error naming the
// file when it is missing or unreadable, so a test fails with that message
// instead of running on no data.
std::string ReadTestData(const std::string& name);

}  // namespace zarnovel::testkit
