/*
 * Draws the loading screen on a tree of UI nodes and turns clicks on its buttons into the actions
 * the boot code handed over. BuildCanvas makes the nodes, the constructor takes them over, and
 * Awake loads the pictures, hooks up the buttons and attaches the view to PatchScreen, whose calls
 * then set the bar, texts and errors. The stored actions and the error flag together decide which
 * buttons show. Teardown unhooks the clicks and detaches, through OnDestroy or, failing that, the
 * destructor.
 */
#include "core/boot/patch_screen_view.hpp"

#include <algorithm>
#include <utility>

#include "platform/engine.hpp"
#include "shell/app_config.hpp"
#include "shell/shell.hpp"
#include "shell/text.hpp"

namespace zarnovel::core {
namespace ui = platform::ui;

namespace {

// An absent text is drawn as an empty one, so the previous message does not linger.
void SetText(const ui::NodePtr& node, const std::optional<std::string>& text) {
  if (node && node->text) node->text->text = text.value_or("");
}

void SetShown(const ui::NodePtr& node, bool shown) {
  if (node) node->SetActive(shown);
}

ui::NodePtr AddText(const ui::NodePtr& parent, std::string name, ui::Rect rect, int size,
                    ui::Alignment alignment, ui::Color color = {}) {
  auto node = parent->AddChild(std::move(name));
  node->rect = rect;
  node->text.emplace();
  node->text->fontSize = size;
  node->text->alignment = alignment;
  node->text->color = color;
  return node;
}

ui::NodePtr AddButton(const ui::NodePtr& parent, std::string name, ui::Rect rect, std::string label,
                      ui::Color color) {
  auto node = parent->AddChild(std::move(name));
  node->rect = rect;
  node->image.emplace();
  node->image->color = color;
  node->button.emplace();
  AddText(node, "label", ui::Rect::Fill(), 30, ui::Alignment::MiddleCenter)->text->text =
      std::move(label);
  return node;
}

}  // namespace

PatchScreenView::Elements PatchScreenView::BuildCanvas(ui::Screen& screen) {
  const Vector2 ref = AppConfig::Instance().referenceResolution;
  // Each side falls back on its own: a configured 0 x 1080 gives 1920 x 1080.
  const float w = ref.x > 0 ? ref.x : 1920;
  const float h = ref.y > 0 ? ref.y : 940;

  Elements e;
  e.root = screen.CreateCanvas("PatchScreen", SiralamaSirasi, {w, h});

  e.background = e.root->AddChild("background");
  e.background->rect = ui::Rect::Fill();
  e.background->image.emplace();

  e.logo = e.root->AddChild("logo");
  e.logo->rect = ui::Rect::TopLeft(w * 0.5f - 220, h * 0.12f, 440, 220);
  e.logo->image.emplace();
  e.logo->image->raycastTarget = false;

  // At 1920 wide the bar is 1152 long and starts at 384, so the percentage to its right starts at
  // 384 + 1152 + 16 = 1552.
  const float barWidth = w * 0.6f;
  const float barX = (w - barWidth) * 0.5f;
  const float barY = h * 0.68f;
  auto barBack = e.root->AddChild("barBack");
  barBack->rect = ui::Rect::TopLeft(barX, barY, barWidth, 28);
  barBack->image.emplace();
  barBack->image->color = {0.1f, 0.1f, 0.12f, 0.8f};
  e.barFill = barBack->AddChild("barFill");
  e.barFill->rect = ui::Rect::Fill(3);
  e.barFill->image.emplace();
  e.barFill->image->color = {0.95f, 0.75f, 0.2f, 1};
  // Progress moves fillAmount alone; the node keeps its full rectangle at every value.
  e.barFill->image->filledHorizontal = true;
  e.barFill->image->fillAmount = 0;

  e.percentText =
      AddText(e.root, "percentText", ui::Rect::TopLeft(barX + barWidth + 16, barY - 8, 140, 44), 30,
              ui::Alignment::MiddleLeft);
  e.statusText = AddText(e.root, "statusText", ui::Rect::TopLeft(barX, barY + 44, barWidth, 50), 30,
                         ui::Alignment::MiddleCenter);
  e.errorText = AddText(e.root, "errorText", ui::Rect::TopLeft(barX, barY - 170, barWidth, 150), 32,
                        ui::Alignment::MiddleCenter, {1, 0.45f, 0.4f, 1});
  e.versionText = AddText(e.root, "versionText", ui::Rect::TopLeft(32, h - 56, w * 0.5f, 40), 22,
                          ui::Alignment::LowerLeft, {1, 1, 1, 0.7f});

  // Retry and store sit either side of the centre with a gap of 40: at 1920 wide they cover 620 to
  // 940 and 980 to 1300.
  e.retryButton =
      AddButton(e.root, "retryButton", ui::Rect::TopLeft(w * 0.5f - 340, barY + 110, 320, 90),
                "Tekrar dene", {0.2f, 0.55f, 0.3f, 1});
  e.storeButton =
      AddButton(e.root, "storeButton", ui::Rect::TopLeft(w * 0.5f + 20, barY + 110, 320, 90),
                "Mağaza", {0.2f, 0.35f, 0.6f, 1});
  e.supportButton = AddButton(e.root, "supportButton", ui::Rect::TopLeft(w - 232, 32, 200, 80),
                              "Destek", {0.3f, 0.3f, 0.35f, 0.9f});
  return e;
}

// The root is read from _e, since the parameter has been moved from by then. This relies on _e
// being declared before _owned in the class, because members are initialised in declaration order.
PatchScreenView::PatchScreenView(Elements elements) : _e(std::move(elements)), _owned(_e.root) {}

PatchScreenView::~PatchScreenView() {
  // A view torn down without OnDestroy (its world cleared) must not stay attached.
  Disconnect();
  // OnDestroy clears the flag, so a view that went through it is not detached a second time, and
  // one that never woke has nothing to detach.
  if (_attached) PatchScreen::Detach(this);
}

void PatchScreenView::Awake() {
  ApplyPicture(_e.background, BackgroundResource);
  ApplyPicture(_e.logo, LogoResource);
  // Starts with the error hidden. This has to come before attaching, which may replay an error
  // already recorded; a reset afterwards would hide it.
  SetErrorVisible(false);
  Connect(_e.retryButton, &PatchScreenView::OnRetry, _retryToken);
  Connect(_e.storeButton, &PatchScreenView::OnStore, _storeToken);
  Connect(_e.supportButton, &PatchScreenView::OnSupport, _supportToken);
  SetShown(_e.supportButton, false);
  UpdateVersionText();
  _attached = true;
  // Comes last because PatchScreen brings the view up to date at once, so the pictures, handlers
  // and initial visibility must already be in place.
  PatchScreen::Attach(this);
}

void PatchScreenView::Update() {
  // The support delay runs out without any call to the view, so it is polled here.
  UpdateSupportButton();
}

void PatchScreenView::OnDestroy() {
  Disconnect();
  _attached = false;
  PatchScreen::Detach(this);
  // The nodes go last: Disconnect still needs the buttons to remove its handlers from them.
  _owned.Reset();
}

void PatchScreenView::ApplyPicture(const ui::NodePtr& image, const char* name) {
  if (!image || !image->image) return;
  auto picture = platform::Engine::Current().resources.LoadPicture(name);
  if (picture) {
    image->image->picture = *picture;
    image->image->enabled = true;
  } else {
    platform::Engine::Current().console.Warning(
        std::string("[PatchScreen] görsel yok: Resources/") + name);
    // Without a picture the image is switched off, so no blank rectangle is drawn in its place.
    image->image->enabled = false;
  }
}

void PatchScreenView::Connect(const ui::NodePtr& button, void (PatchScreenView::*handler)(),
                              EventToken& token) {
  if (!button || !button->button) return;
  // The handler holds a bare pointer to this view, so the token is kept for Disconnect to remove
  // it before the view is gone.
  token = button->button->onClick.Add([this, handler] { (this->*handler)(); });
}

void PatchScreenView::Disconnect() {
  // Holds pointers to the members, so that clearing a token below changes the view's own. A second
  // call then finds the tokens empty and does nothing.
  const std::pair<const ui::NodePtr*, EventToken*> all[] = {{&_e.retryButton, &_retryToken},
                                                            {&_e.storeButton, &_storeToken},
                                                            {&_e.supportButton, &_supportToken}};
  for (auto [node, token] : all) {
    if (*token && *node && (*node)->button) (*node)->button->onClick.Remove(*token);
    *token = {};
  }
}

void PatchScreenView::SetProgress(float value01) {
  const float v = std::clamp(value01, 0.0f, 1.0f);
  if (_e.barFill && _e.barFill->image) _e.barFill->image->fillAmount = v;
  // Halves round to the even neighbour: 0.125 is 12.5 and shows as 12%, 0.375 is 37.5 and shows as
  // 38%.
  SetText(_e.percentText,
          std::to_string(text::RoundHalfEven(static_cast<double>(v) * 100.0)) + "%");
}

void PatchScreenView::SetStatus(const std::optional<std::string>& text) {
  SetText(_e.statusText, text);
  // The package version may change during the boot; it is read again with each status, so the line
  // follows.
  UpdateVersionText();
}

void PatchScreenView::ShowError(const std::optional<std::string>& message, ScreenAction retry,
                                ScreenAction store) {
  // Both actions are replaced before SetErrorVisible, which reads them to choose the buttons. An
  // error without a retry thus also drops the retry of the one before it.
  _retry = std::move(retry);
  _store = std::move(store);
  SetText(_e.errorText, message);
  SetShown(_e.statusText, false);
  SetErrorVisible(true);
}

void PatchScreenView::ShowSupportButton(ScreenAction onSupport) {
  _support = std::move(onSupport);
  UpdateSupportButton();
}

void PatchScreenView::Hide() {
  gameObject().SetActive(false);
  SetShown(_e.root, false);
}

void PatchScreenView::SetErrorVisible(bool on) {
  // Set before UpdateSupportButton, which reads the flag to show the button without the delay.
  _hataAcik = on;
  UpdateSupportButton();
  SetShown(_e.errorText, on);
  SetShown(_e.retryButton, on && _retry);
  SetShown(_e.storeButton, on && _store);
}

void PatchScreenView::UpdateSupportButton() {
  if (!_e.supportButton) return;
  // Without an action the button stays hidden, even with an error. With one and no error, it is
  // hidden at 4.9 seconds and shown from 5.0.
  const bool wanted =
      _support && (_hataAcik || PatchScreen::VisibleSeconds() >= DestekGecikmeSaniye);
  // Runs every frame, so the node is touched only when its state has to change.
  if (_e.supportButton->activeSelf() != wanted) _e.supportButton->SetActive(wanted);
}

void PatchScreenView::UpdateVersionText() {
  if (!_e.versionText || !_e.versionText->text) return;
  auto& device = Shell::Services().Device();
  const auto& paket = device.PackageVersion();
  // An absent or empty package version reads as "embedded", for example "v1.2.0 · paket embedded".
  _e.versionText->text->text = "v" + device.AppVersion() + " · paket " +
                               (paket && !paket->empty() ? *paket : std::string("embedded"));
}

void PatchScreenView::OnRetry() {
  if (!_retry) return;
  // The action starts a new run that may show its own error at once and so
  // replace the one held here: run a copy.
  ScreenAction retry = _retry;
  // The error is cleared before the action runs; done afterwards, it would hide a new error that
  // the action shows at once.
  SetErrorVisible(false);
  SetShown(_e.statusText, true);
  retry();
}

void PatchScreenView::OnStore() {
  if (_store) {
    // A copy again, as the action may lead to a ShowError that replaces the stored one while it
    // runs. The error stays on screen.
    ScreenAction store = _store;
    store();
  }
}

void PatchScreenView::OnSupport() {
  if (_support) {
    // Copied for the same reason: the running action may cause ShowSupportButton to replace it.
    ScreenAction support = _support;
    support();
  }
}

}  // namespace zarnovel::core
