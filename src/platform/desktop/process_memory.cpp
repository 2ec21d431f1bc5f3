/*
 * Scans /proc/self/status line by line; stol skips the blanks after the label and stops before the
 * unit.
 */
#include "platform/desktop/process_memory.hpp"

#include <fstream>
#include <string>

namespace zarnovel::platform::desktop {

long PeakRssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace zarnovel::platform::desktop
