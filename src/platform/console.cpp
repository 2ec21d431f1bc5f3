/*
 * Passes a console line to its output, its capture list and its hooks, and decides how stderr
 * output is coloured. Write is the common path: under mutex_ it hands the line to output_ and,
 * with capture on, keeps a copy for the query methods; it raises the hooks after unlocking.
 */
#include "platform/console.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/errors.hpp"

namespace zarnovel::platform {

std::string_view LogTypeName(LogType type) {
  switch (type) {
    case LogType::Log:
      return "Log";
    case LogType::Warning:
      return "Warning";
    case LogType::Error:
      return "Error";
    case LogType::Exception:
      return "Exception";
    case LogType::Assert:
      return "Assert";
  }
  // Reached only with a value outside the enumerators, such as a cast integer.
  return "Log";
}

void Console::Exception(std::exception_ptr error) {
  Write(LogType::Exception, FullText(error));
}

void Console::Write(LogType type, std::string_view message, std::string_view stack) {
  ConsoleLine line{type, std::string(message), std::string(stack)};
  {
    std::lock_guard lock(mutex_);
    // mutex_ is not recursive, so an output must not call back into this console.
    if (output_) output_(line);
    if (capture_) captured_.push_back(line);
  }
  // Outside the lock: a hook may itself write to the console.
  messageReceivedThreaded.Raise(line.message, line.stack, type);
}

void Console::SetOutput(Output output) {
  std::lock_guard lock(mutex_);
  output_ = std::move(output);
}

// Turning capture off keeps the lines already captured; ClearCaptured removes them.
void Console::SetCapture(bool on) {
  std::lock_guard lock(mutex_);
  capture_ = on;
}

std::vector<ConsoleLine> Console::Captured() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

void Console::ClearCaptured() {
  std::lock_guard lock(mutex_);
  captured_.clear();
}

// Takes no lock here because CountContaining locks mutex_ itself.
bool Console::Contains(std::string_view text) const {
  return CountContaining(text) > 0;
}

bool Console::Contains(LogType type, std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : captured_)
    if (l.type == type && l.message.find(text) != std::string::npos) return true;
  return false;
}

// Counts lines, not occurrences: a line holding the text twice adds one, and an empty text matches
// any line.
std::size_t Console::CountContaining(std::string_view text) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& l : captured_)
    if (l.message.find(text) != std::string::npos) ++n;
  return n;
}

bool ColourWanted(int fd) {
  // NO_COLOR set to anything but the empty text turns colour off (no-color.org).
  const char* noColour = std::getenv("NO_COLOR");
  return isatty(fd) != 0 && !(noColour && *noColour);
}

Console::Output StderrOutput() {
  // Decided once, when the output is made; later changes to NO_COLOR are not noticed.
  const bool colour = ColourWanted(STDERR_FILENO);
  return [colour](const ConsoleLine& line) {
    const char* start = "";
    const char* end = "";
    if (colour) {
      switch (line.type) {
        case LogType::Warning:
          start = "\033[33m";
          break;
        case LogType::Error:
        case LogType::Exception:
        case LogType::Assert:
          start = "\033[31m";
          break;
        case LogType::Log:
          break;
      }
      // Plain log lines leave start empty, so they get no reset code either.
      if (*start) end = "\033[0m";
    }
    std::fprintf(stderr, "%s%s%s\n", start, line.message.c_str(), end);
    std::fflush(stderr);
  };
}

}  // namespace zarnovel::platform
