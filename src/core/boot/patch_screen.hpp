#pragma once
// The loading screen's state. Every boot stage writes here from the first
// moment of the process, whether or not a view exists; an attached view is
// told each change, and a view attached late is brought up to date at once.

#include <functional>
#include <optional>
#include <string>

namespace zarnovel::core {

using ScreenAction = std::function<void()>;

// What a loading-screen view offers.
class IPatchScreen {
 public:
  virtual ~IPatchScreen() = default;
  virtual void SetProgress(float value01) = 0;
  virtual void SetStatus(const std::optional<std::string>& text) = 0;
  virtual void ShowError(const std::optional<std::string>& message, ScreenAction retry = {},
                         ScreenAction store = {}) = 0;
  virtual void ShowSupportButton(ScreenAction onSupport) = 0;
  virtual void Hide() = 0;
};

class PatchScreen {
 public:
  static void Attach(IPatchScreen* view);
  static void Detach(IPatchScreen* view);
  static void SetProgress(float value01);
  static void SetStatus(const std::optional<std::string>& text);
  static void Step(float value01, const std::optional<std::string>& text);
  static void ShowError(const std::optional<std::string>& message, ScreenAction retry = {},
                        ScreenAction store = {});
  // Forgets the error and its actions; a view already showing it keeps it until its retry.
  static void ClearError();
  static void ShowSupportButton(ScreenAction onSupport);
  static void Hide();

  static IPatchScreen* Current();
  static float Progress();
  static std::optional<std::string> Status();
  static std::optional<std::string> Error();
  static bool HasSupportAction();
  // Seconds since a view was first attached in this process; 0 when never.
  static double VisibleSeconds();
};

}  // namespace zarnovel::core
