#pragma once
// The service object the shell offers a game (placeholder until the contract lands).
namespace zarnovel {
class IShellServices {
 public:
  virtual ~IShellServices() = default;
};
}  // namespace zarnovel
