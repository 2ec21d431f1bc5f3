/*
 * Formats the system clock's current time as UTC text, through one shared helper.
 */
#include "platform/utc_time.hpp"

#include <chrono>
#include <ctime>

namespace zarnovel::platform {
namespace {

std::tm Simdi() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  // Fills the local struct, where gmtime would share a static one between threads.
  gmtime_r(&now, &utc);
  return utc;
}

}  // namespace

std::string UtcSimdi() {
  const std::tm utc = Simdi();
  char buffer[32];
  // strftime returns the length without the terminator, 20 here, which sizes the string.
  return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

std::string UtcLogDamgasi() {
  const std::tm utc = Simdi();
  char buffer[32];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &utc));
}

}  // namespace zarnovel::platform
