#pragma once
// Retained UI tree (placeholder; the full tree lives here).
namespace zarnovel::platform::ui {
class Screen {
 public:
  Screen() = default;
};
}  // namespace zarnovel::platform::ui
