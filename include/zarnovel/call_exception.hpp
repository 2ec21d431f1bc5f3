#pragma once
// The failure of a named shell call (IShellServices::Call) the shell does not know.

#include <stdexcept>
#include <string>
#include <utility>

namespace zarnovel {

class ShellCallException : public std::runtime_error {
 public:
  ShellCallException(const std::string& message, std::string callName)
      : std::runtime_error(message), callName_(std::move(callName)) {}

  // The call's name; empty when none was given.
  const std::string& CallName() const noexcept { return callName_; }

 private:
  std::string callName_;
};

}  // namespace zarnovel
