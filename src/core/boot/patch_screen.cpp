/*
 * Keeps the loading screen's state apart from the view that draws it, so progress, status, errors
 * and the support action can be reported before a view exists. Setters store a value and then
 * forward it to the attached view, if there is one; Attach replays the stored values into a new
 * view. The state has no lock.
 */
#include "core/boot/patch_screen.hpp"

#include <algorithm>

#include "platform/engine.hpp"

namespace zarnovel::core {
namespace {

struct State {
  // Borrowed, not owned: the view must be detached before it is destroyed.
  IPatchScreen* view = nullptr;
  float progress = 0;
  std::optional<std::string> status;
  std::optional<std::string> error;
  ScreenAction retry, store, support;
  // Negative until a first view is attached.
  double shownAt = -1;
};

State& S() {
  static State state;
  return state;
}

const platform::ResetHook kReset{[] { S() = State{}; }};

bool Empty(const std::optional<std::string>& s) {
  return !s || s->empty();
}

double Now() {
  auto* e = platform::Engine::TryCurrent();
  return e ? e->time.RealtimeSinceStartup() : 0.0;
}

}  // namespace

void PatchScreen::Attach(IPatchScreen* view) {
  auto& s = S();
  s.view = view;
  if (!view) return;
  // Only the first attach starts the clock, so replacing the view does not restart VisibleSeconds.
  if (s.shownAt < 0) s.shownAt = Now();
  view->SetProgress(s.progress);
  if (!Empty(s.status)) view->SetStatus(s.status);
  if (!Empty(s.error)) view->ShowError(s.error, s.retry, s.store);
  if (s.support) view->ShowSupportButton(s.support);
}

void PatchScreen::Detach(IPatchScreen* view) {
  // A late call from a replaced view leaves the current one attached.
  if (S().view == view) S().view = nullptr;
}

void PatchScreen::SetProgress(float value01) {
  auto& s = S();
  s.progress = std::clamp(value01, 0.0f, 1.0f);
  if (s.view) s.view->SetProgress(s.progress);
}

void PatchScreen::SetStatus(const std::optional<std::string>& text) {
  auto& s = S();
  s.status = text;
  if (s.view) s.view->SetStatus(text);
}

void PatchScreen::Step(float value01, const std::optional<std::string>& text) {
  SetProgress(value01);
  SetStatus(text);
}

void PatchScreen::ShowError(const std::optional<std::string>& message, ScreenAction retry,
                            ScreenAction store) {
  auto& s = S();
  s.error = message;
  s.retry = std::move(retry);
  s.store = std::move(store);
  if (s.view) s.view->ShowError(s.error, s.retry, s.store);
}

// Drops the stored error and its actions, so a later Attach replays none; the current view is not
// called.
void PatchScreen::ClearError() {
  auto& s = S();
  s.error.reset();
  s.retry = {};
  s.store = {};
}

void PatchScreen::ShowSupportButton(ScreenAction onSupport) {
  auto& s = S();
  s.support = std::move(onSupport);
  if (s.view) s.view->ShowSupportButton(s.support);
}

void PatchScreen::Hide() {
  if (auto* v = S().view) v->Hide();
}

IPatchScreen* PatchScreen::Current() {
  return S().view;
}
float PatchScreen::Progress() {
  return S().progress;
}
std::optional<std::string> PatchScreen::Status() {
  return S().status;
}
std::optional<std::string> PatchScreen::Error() {
  return S().error;
}
bool PatchScreen::HasSupportAction() {
  return static_cast<bool>(S().support);
}

double PatchScreen::VisibleSeconds() {
  const auto& s = S();
  return s.shownAt < 0 ? 0.0 : Now() - s.shownAt;
}

}  // namespace zarnovel::core
