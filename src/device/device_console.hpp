#pragma once
// Console lines of the device services; nothing is written without a running engine.

#include <exception>
#include <string>

#include "platform/engine.hpp"
#include "platform/errors.hpp"

namespace zarnovel::device {

inline void ConsoleWarning(const std::string& line) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Warning(line);
}

// `prefix` followed by the message of the failure being handled.
inline void WarnFailure(const std::string& prefix, std::exception_ptr error) {
  ConsoleWarning(prefix + InnermostMessage(error));
}

}  // namespace zarnovel::device
