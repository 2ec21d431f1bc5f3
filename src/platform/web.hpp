#pragma once
// Web requests (placeholder; the full layer lives here).
namespace zarnovel::platform {
class WebClient {
 public:
  virtual ~WebClient() = default;
};
}  // namespace zarnovel::platform
