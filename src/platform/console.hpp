#pragma once
// The engine console. Lines can be written from any thread; log-message hooks
// run synchronously on the writing thread (the "logging thread").

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zarnovel/event.hpp"

namespace zarnovel::platform {

enum class LogType { Log, Warning, Error, Exception, Assert };
std::string_view LogTypeName(LogType type);

struct ConsoleLine {
  LogType type;
  std::string message;
  std::string stack;
};

class Console {
 public:
  // Where lines end up (stderr on the desktop); called under the console's lock.
  using Output = std::function<void(const ConsoleLine&)>;

  Console() = default;
  explicit Console(Output output) : output_(std::move(output)) {}

  void Log(std::string_view message) { Write(LogType::Log, message); }
  void Warning(std::string_view message) { Write(LogType::Warning, message); }
  void Error(std::string_view message) { Write(LogType::Error, message); }
  // The exception's full text: its type and message chain.
  void Exception(std::exception_ptr error);
  void Write(LogType type, std::string_view message, std::string_view stack = {});

  // Hook called for every line on the thread that wrote it: (message, stack, type).
  Event<const std::string&, const std::string&, LogType> messageReceivedThreaded;

  void SetOutput(Output output);

  // Lines kept when capture is on (tests read them).
  void SetCapture(bool on);
  std::vector<ConsoleLine> Captured() const;
  void ClearCaptured();
  // True when a captured line contains `text` (optionally of one type).
  bool Contains(std::string_view text) const;
  bool Contains(LogType type, std::string_view text) const;
  std::size_t CountContaining(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  Output output_;
  bool capture_ = false;
  std::vector<ConsoleLine> captured_;
};

// Colour for the terminal on `fd`: it is one, and NO_COLOR does not say otherwise.
bool ColourWanted(int fd);

// Writes lines to stderr, coloured by type when ColourWanted(stderr).
Console::Output StderrOutput();

}  // namespace zarnovel::platform
