#pragma once
// The visible loading screen of the boot scene: background, logo, a bar with a
// percentage, one status line, the app and package version, and, when something
// went wrong, an error text with retry and store buttons. A support button shows
// after the screen has been up for a while, or at once with an error.
//
// The view only draws what PatchScreen (the state holder) tells it; it attaches
// itself when it wakes, so a late view still shows what the boot stages wrote
// before it existed. Every element may be missing: an operation that would touch
// a missing element skips it.
//
// Main thread only.

#include <string>

#include "core/boot/patch_screen.hpp"
#include "platform/ui.hpp"
#include "platform/world.hpp"
#include "zarnovel/event.hpp"

namespace zarnovel::core {

class PatchScreenView final : public platform::Component, public IPatchScreen {
 public:
  static constexpr const char* BackgroundResource = "ShellUI/load_screen";
  static constexpr const char* LogoResource = "ShellUI/logo";
  // Seconds the screen must have been up before the support button shows without an error.
  static constexpr double DestekGecikmeSaniye = 5.0;
  // Drawn below the support screen and anything else the shell puts up over the boot.
  static constexpr int SiralamaSirasi = 100;

  // The screen's elements; each may be missing. `root` is the whole view: hiding
  // deactivates it, and the view destroys it when the view itself goes.
  struct Elements {
    platform::ui::NodePtr root;
    platform::ui::NodePtr background;
    platform::ui::NodePtr logo;
    platform::ui::NodePtr barFill;
    platform::ui::NodePtr percentText;
    platform::ui::NodePtr statusText;
    platform::ui::NodePtr errorText;
    platform::ui::NodePtr versionText;
    platform::ui::NodePtr retryButton;
    platform::ui::NodePtr storeButton;
    platform::ui::NodePtr supportButton;
  };

  // Builds the loading screen's canvas on `screen`, its nodes named after the
  // elements ("background", "barFill", "retryButton", ...), laid out in the
  // configured reference resolution.
  static Elements BuildCanvas(platform::ui::Screen& screen);

  explicit PatchScreenView(Elements elements);
  ~PatchScreenView() override;

  void Awake() override;
  void Update() override;
  void OnDestroy() override;

  void SetProgress(float value01) override;
  void SetStatus(const std::optional<std::string>& text) override;
  void ShowError(const std::optional<std::string>& message, ScreenAction retry = {},
                 ScreenAction store = {}) override;
  void ShowSupportButton(ScreenAction onSupport) override;
  void Hide() override;

  // The button handlers (also what a click on the buttons runs).
  void OnRetry();
  void OnStore();
  void OnSupport();

  bool HataAcik() const { return _hataAcik; }
  const Elements& elements() const { return _e; }

 private:
  void ApplyPicture(const platform::ui::NodePtr& image, const char* name);
  void SetErrorVisible(bool on);
  void UpdateSupportButton();
  void UpdateVersionText();
  void Connect(const platform::ui::NodePtr& button, void (PatchScreenView::*handler)(),
               EventToken& token);
  void Disconnect();

  Elements _e;
  platform::ui::ScopedNode _owned;
  ScreenAction _retry, _store, _support;
  bool _hataAcik = false;
  EventToken _retryToken, _storeToken, _supportToken;
  bool _attached = false;
};

}  // namespace zarnovel::core
