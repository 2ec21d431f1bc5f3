#pragma once
// Crash notes from the game. In this shell they only reach the console.

#include <exception>
#include <string_view>

namespace zarnovel {

class IShellCrash {
 public:
  virtual ~IShellCrash() = default;
  virtual void SetUserId(std::string_view userId) = 0;
  virtual void SetKey(std::string_view key, std::string_view value) = 0;
  virtual void Log(std::string_view message) = 0;
  // Reports a caught failure; `context` says where it happened (may be empty).
  virtual void Report(std::exception_ptr error, std::string_view context = {}) = 0;
};

}  // namespace zarnovel
