#pragma once
// Java bridge (placeholder; the full interface lives here).
namespace zarnovel::platform {
class JavaVm {
 public:
  virtual ~JavaVm() = default;
};
}  // namespace zarnovel::platform
