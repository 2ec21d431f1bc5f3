#pragma once
// The current time as UTC text. The package system stores time stamps as
// yyyy-MM-ddTHH:mm:ssZ; the log files use the same clock with a blank instead.

#include <string>

namespace zarnovel::platform {

// "2026-12-23T01:29:25Z"
std::string UtcSimdi();
// "2026-12-23 01:29:25"
std::string UtcLogDamgasi();

}  // namespace zarnovel::platform
