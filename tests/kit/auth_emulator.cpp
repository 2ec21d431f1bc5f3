/*
 * Gives tests the address of a running authentication emulator, from one of two sources. When
 * ZV_AUTH_EMULATOR_STATE is set, the address is built from the "pid port" line that
 * StartSharedAuthEmulator wrote, and nothing is started here; otherwise the first call starts an
 * emulator that this process owns. Both kinds of start go through StartAndWait, so an address is
 * given out only after the emulator has answered.
 */
#include "kit/auth_emulator.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/desktop/auth_emulator.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::testkit {
namespace {

using platform::desktop::AuthEmulator;

constexpr double kStartTimeoutSeconds = 150;  // a loaded 2-core machine needs far more than usual

struct Own {
  std::filesystem::path workDir;
  std::unique_ptr<AuthEmulator> emulator;
  ~Own() {
    // The emulator goes before its folder, so the folder is not removed under an object that still
    // uses it.
    emulator.reset();
    std::error_code ec;
    if (!workDir.empty()) std::filesystem::remove_all(workDir, ec);
  }
};

std::filesystem::path FreshWorkDir() {
  auto base = std::filesystem::temp_directory_path() / "zv-auth-emulator-XXXXXX";
  // mkdtemp replaces the X's in this buffer, so afterwards the string holds the real folder name.
  std::string pattern = base.string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temp folder for the emulator");
  return pattern;
}

std::unique_ptr<AuthEmulator> StartAndWait(const std::filesystem::path& workDir) {
  auto e = AuthEmulator::Start({.cli = AuthEmulatorCli(), .workDir = workDir});
  if (!e->WaitReady(kStartTimeoutSeconds)) {
    const auto log = platform::ReadFile(e->logFile()).value_or("");
    throw std::runtime_error("the authentication emulator did not answer; its log:\n" + log);
  }
  return e;
}

}  // namespace

std::filesystem::path AuthEmulatorCli() {
  return std::filesystem::path(ZARNOVEL_SOURCE_DIR) / ".tools/firebase/node_modules/.bin/firebase";
}

std::string AuthEmulatorAddress() {
  if (const char* state = std::getenv("ZV_AUTH_EMULATOR_STATE")) {
    const auto text = platform::ReadFile(state);
    if (!text) throw std::runtime_error(std::string("no emulator state in ") + state);
    std::istringstream in(*text);
    long pid = 0;
    int port = 0;
    in >> pid >> port;
    if (port <= 0) throw std::runtime_error(std::string("a broken emulator state in ") + state);
    return "http://127.0.0.1:" + std::to_string(port);
  }
  static std::mutex mutex;
  static Own own;
  // The lock is held through the whole start, so a second thread waits for the first one's
  // emulator instead of starting another. If the start throws, own.emulator stays null and the
  // next call tries again.
  std::lock_guard lock(mutex);
  if (!own.emulator) {
    own.workDir = FreshWorkDir();
    own.emulator = StartAndWait(own.workDir);
  }
  return own.emulator->address();
}

void StartSharedAuthEmulator(const std::filesystem::path& stateFile) {
  StopSharedAuthEmulator(stateFile);  // one left over from an interrupted run
  const auto workDir = stateFile.parent_path() / "work";
  std::error_code ec;
  std::filesystem::remove_all(workDir, ec);
  std::filesystem::create_directories(workDir, ec);
  auto e = StartAndWait(workDir);
  if (!platform::WriteFileAtomic(stateFile,
                                 std::to_string(e->pid()) + " " + std::to_string(e->port()) + "\n"))
    throw std::runtime_error("cannot write " + stateFile.string());
  // Letting go comes last: a failed write above throws while `e` still owns the emulator.
  e->Detach();
}

void StopSharedAuthEmulator(const std::filesystem::path& stateFile) {
  const auto text = platform::ReadFile(stateFile);
  if (!text) return;
  std::istringstream in(*text);
  long pid = 0;
  in >> pid;
  AuthEmulator::Stop(static_cast<pid_t>(pid));
  std::error_code ec;
  std::filesystem::remove(stateFile, ec);
}

}  // namespace zarnovel::testkit
