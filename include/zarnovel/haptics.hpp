#pragma once
// Vibration patterns. The pattern is the game's own JSON; the shell passes it on.

#include <string>

namespace zarnovel {

class IShellHaptics {
 public:
  virtual ~IShellHaptics() = default;
  virtual bool IsSupported() const = 0;
  virtual bool HasAmplitudeControl() const = 0;
  virtual void Play(const std::string& specJson) = 0;
  virtual void Cancel() = 0;
};

}  // namespace zarnovel
