/*
 * Drains the SDL event queue and routes each event to the UI screen, a scroll view or a host
 * callback. A left press hit-tests the laid-out tree and remembers a button, a scroll view and a
 * field; later motion and release events work from what it stored, so one gesture spans several
 * calls. Those targets are weak references, locked again on use because the tree can change
 * between events.
 */
#include "platform/window/window_input.hpp"

#include <algorithm>
#include <cmath>

#include "platform/utf8.hpp"

namespace zarnovel::platform::window {
namespace {

// A press that moves further than this is a drag, not a click.
constexpr float kDragPixels = 8;
// Layout units one notch of the wheel moves at a sensitivity of 1.
constexpr float kWheelUnits = 1;

// Images and texts count only when flagged as raycast targets; a node that fails here lets the
// touch through to whatever lies behind it.
bool TakesTouches(const ui::Node& n) {
  return n.button || n.inputField || n.scrollView || (n.image && n.image->raycastTarget) ||
         (n.text && n.text->raycastTarget);
}

}  // namespace

// Window and screen are kept by reference, so both must outlive this object.
WindowInput::WindowInput(SdlWindow& window, ui::Screen& screen, InputHandlers handlers)
    : window_(window), screen_(screen), handlers_(std::move(handlers)) {}

void WindowInput::Pump() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) Handle(event);
}

void WindowInput::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button == SDL_BUTTON_LEFT)
        Press(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT)
        Release(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
      break;
    case SDL_MOUSEMOTION:
      // Remembered because Wheel hit-tests at the last known pointer position.
      mouseX_ = static_cast<float>(event.motion.x);
      mouseY_ = static_cast<float>(event.motion.y);
      if (event.motion.state & SDL_BUTTON_LMASK) Drag(static_cast<float>(event.motion.yrel));
      break;
    case SDL_MOUSEWHEEL:
      // preciseY carries fractional steps; a zero there falls back to the whole-notch count.
      Wheel(event.wheel.preciseY != 0 ? event.wheel.preciseY : static_cast<float>(event.wheel.y));
      break;
    case SDL_TEXTINPUT:
      Text(event.text.text);
      break;
    case SDL_KEYDOWN:
      Key(event.key);
      break;
    case SDL_WINDOWEVENT:
      Window(event.window);
      break;
    case SDL_QUIT:
      if (handlers_.quit) handlers_.quit();
      break;
    default:
      break;
  }
}

// Lays the tree out afresh on each call and walks it backwards, since later entries lie in front.
// A touch on a label inside a button climbs the parents and finds the button.
ui::NodePtr WindowInput::Hit(float x, float y, Want want) {
  const auto placed = window_.LayOut(screen_);
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (!it->rect.Contains(x, y) || !it->clip.Contains(x, y) || !TakesTouches(*it->node)) continue;
    // The frontmost node there takes the touch, whether or not it has a use for it.
    for (ui::Node* n = it->node.get(); n; n = n->parent()) {
      const bool match = (want == Want::Button && n->button) ||
                         (want == Want::Field && n->inputField) ||
                         (want == Want::Scroll && n->scrollView);
      if (match) return n->shared_from_this();
    }
    // No node behind is tried: a raycast image covering a button it is not a child of blocks that
    // button.
    return nullptr;
  }
  return nullptr;
}

void WindowInput::Press(float x, float y) {
  mouseX_ = x;
  mouseY_ = y;
  dragged_ = 0;
  state_.pressed = Hit(x, y, Want::Button);
  // A button inside a scroll view sets both targets; the distance dragged later decides between
  // click and scroll.
  dragging_ = Hit(x, y, Want::Scroll);
  // A press elsewhere takes the focus from the field, as on a phone.
  auto field = Hit(x, y, Want::Field);
  // Pressing a field that is not interactable also drops the current focus.
  if (field && field->inputField->interactable) {
    state_.focused = field;
    SDL_StartTextInput();
  } else {
    state_.focused.reset();
  }
}

void WindowInput::Release(float x, float y) {
  const auto pressed = state_.pressed.lock();
  state_.pressed.reset();
  dragging_.reset();
  if (!pressed || dragged_ > kDragPixels) return;
  // Released over the button it went down on: a click. The tree may have changed
  // since the press (a handler of another event); the click asks the tree again.
  if (Hit(x, y, Want::Button) == pressed) screen_.Click(*pressed);
}

void WindowInput::Drag(float dy) {
  const auto view = dragging_.lock();
  if (!view || view->destroyed()) return;
  // Travel adds up regardless of direction: 5 pixels down and 5 back up make 10, past the limit of
  // 8, so the click is lost.
  dragged_ += std::fabs(dy);
  if (dragged_ > kDragPixels) state_.pressed.reset();
  // Dragging down pulls the content down: towards its top.
  ScrollBy(*view, dy, false);
}

void WindowInput::Wheel(float dy) {
  auto view = Hit(mouseX_, mouseY_, Want::Scroll);
  if (!view) return;
  ScrollBy(*view, dy * kWheelUnits * view->scrollView->scrollSensitivity, true);
}

// Turns a distance into a change of the normalized position. With a scale of 2 and a range of 400,
// 20 units add 20 * 2 / 400 = 0.1, while a 20 pixel drag adds 0.05.
void WindowInput::ScrollBy(ui::Node& view, float distance, bool inUnits) {
  auto& s = *view.scrollView;
  if (!s.vertical || distance == 0) return;
  const auto placed = window_.LayOut(screen_);
  for (const auto& p : placed) {
    if (p.node.get() != &view) continue;
    const float range = ScrollRange(p, placed);
    // Content with no room to scroll stays put, and the division below never sees zero.
    if (range <= 0) return;
    // The wheel counts in the canvas's units, as the engine does; a drag follows the pointer.
    float v = s.verticalNormalizedPosition + distance * (inUnits ? p.scale : 1.0f) / range;
    if (s.clamped) v = std::clamp(v, 0.0f, 1.0f);
    s.verticalNormalizedPosition = v;
    return;
  }
}

void WindowInput::Text(const char* utf8) {
  const auto field = state_.focused.lock();
  if (field && !field->destroyed()) {
    screen_.Type(*field, utf8);
    return;
  }
  // The field is gone or none was focused, so characters go to the key handler one by one. Spaces,
  // control characters and the bytes of non-ASCII characters are dropped: "aé" delivers only 'a'.
  state_.focused.reset();
  if (!handlers_.key) return;
  for (const char* c = utf8; *c; ++c)
    if (*c > ' ' && *c < 127) handlers_.key(*c);
}

void WindowInput::Key(const SDL_KeyboardEvent& key) {
  const auto field = state_.focused.lock();
  switch (key.keysym.sym) {
    case SDLK_ESCAPE:
      if (handlers_.back) handlers_.back();
      break;
    case SDLK_BACKSPACE:
      if (field && !field->destroyed() && !field->inputField->text().empty()) {
        // Decoded first so that one whole code point goes; cutting the last byte would leave a
        // broken UTF-8 sequence after a character such as "é".
        auto chars = text::ToUtf32(field->inputField->text());
        chars.pop_back();
        std::string shorter;
        for (char32_t c : chars) text::AppendUtf8(shorter, c);
        screen_.SetText(*field, shorter);
      }
      break;
    case SDLK_F12:
      if (screenshot_) screenshot_();
      break;
    // SDL reports Return as a key, not as text input, so the line break is typed here; a
    // single-line field loses focus instead.
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      if (field && field->inputField->multiLine)
        screen_.Type(*field, "\n");
      else
        state_.focused.reset();
      break;
    default:
      break;
  }
}

void WindowInput::Window(const SDL_WindowEvent& event) {
  switch (event.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      if (handlers_.focus) handlers_.focus(true);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      if (handlers_.focus) handlers_.focus(false);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      if (!minimised_ && handlers_.pause) handlers_.pause(true);
      minimised_ = true;
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
      // Shown and exposed events also arrive without a preceding minimise; the flag keeps them
      // from sending an unmatched resume.
      if (minimised_ && handlers_.pause) handlers_.pause(false);
      minimised_ = false;
      break;
    case SDL_WINDOWEVENT_CLOSE:
      if (handlers_.quit) handlers_.quit();
      break;
    default:
      break;
  }
}

}  // namespace zarnovel::platform::window
