// The two halves of the suite's emulator fixture; CTest runs them before the
// first sign-in test and after the last (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/auth_emulator.hpp"

namespace zarnovel {
namespace {

std::filesystem::path StateFile() {
  const char* state = std::getenv("ZV_AUTH_EMULATOR_STATE");
  return state ? state : "";
}

TEST(AuthEmulatorFixture, DISABLED_Start) {
  ASSERT_FALSE(StateFile().empty()) << "ZV_AUTH_EMULATOR_STATE is not set";
  testkit::StartSharedAuthEmulator(StateFile());
  EXPECT_FALSE(testkit::AuthEmulatorAddress().empty());
}

TEST(AuthEmulatorFixture, DISABLED_Stop) {
  ASSERT_FALSE(StateFile().empty()) << "ZV_AUTH_EMULATOR_STATE is not set";
  testkit::StopSharedAuthEmulator(StateFile());
  EXPECT_FALSE(std::filesystem::exists(StateFile()));
}

}  // namespace
}  // namespace zarnovel
