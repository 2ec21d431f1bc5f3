#pragma once
// The authentication emulator the sign-in tests talk to: one per test run, not
// one per test (it needs seconds of CPU to start).
//
// Under CTest the suite's fixture (AuthEmulatorFixture) starts it once, detached,
// and writes its process id and port to the file that ZV_AUTH_EMULATOR_STATE
// names; every test process reads the address from there, and the fixture's
// cleanup stops it by its process id. A test binary run by hand starts its own
// emulator on first use and stops it when the process ends.

#include <filesystem>
#include <string>

namespace zarnovel::testkit {

// The firebase command that ./zv setup installs into the project.
std::filesystem::path AuthEmulatorCli();

// "http://127.0.0.1:<port>" of the shared emulator; throws when none can run.
std::string AuthEmulatorAddress();

// The fixture's halves: start one detached and wait until it answers, or stop it.
void StartSharedAuthEmulator(const std::filesystem::path& stateFile);
void StopSharedAuthEmulator(const std::filesystem::path& stateFile);

}  // namespace zarnovel::testkit
