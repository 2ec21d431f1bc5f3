/*
 * Keeps one virtual display for a test suite, gives each test a fresh window, turns drawn frames
 * into colours and fakes user input. Draw stores the frame's pixels together with its width, and
 * the pixel checks read that copy, so a test draws before it looks. The mouse, key, text and
 * window helpers only put events in SDL's queue; nothing acts on them until the code under test
 * takes them out.
 */
#include "window_fixture.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "kit/child_process.hpp"

namespace zarnovel::platform::window {

std::unique_ptr<testkit::Xvfb> WindowTest::xvfb_;

void PrintTo(Rgb c, std::ostream* os) {
  *os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

bool Near(Rgb got, Rgb want) {
  constexpr int tolerance = 8;
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance;
}

// Rounds each channel to the nearest byte and drops alpha: 0.2 becomes 51 and 0.8 becomes 204.
Rgb Of(ui::Color c) {
  const auto byte = [](float v) { return static_cast<int>(std::lround(v * 255)); };
  return {byte(c.r), byte(c.g), byte(c.b)};
}

void WindowTest::SetUpTestSuite() {
  xvfb_ = std::make_unique<testkit::Xvfb>();
}

void WindowTest::TearDownTestSuite() {
  xvfb_.reset();
}

void WindowTest::SetUp() {
  WindowOptions options;
  options.width = 800;
  options.height = 400;
  options.warn = [this](const std::string& line) { warnings.push_back(line); };
  window = std::make_unique<SdlWindow>(options);
  // What the display said about the new window is not the test's.
  SDL_PumpEvents();
  // SDL_FlushEvents drops only what is already queued, so the pump has to come first to fetch what
  // the display has sent.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

void WindowTest::TearDown() {
  window.reset();
}

bool WindowTest::ResizeTo(int w, int h) {
  window->Resize(w, h);
  // The display answers in its own time.
  return testkit::WaitUntil(
      [&] {
        // The answer arrives as a display event, so every try pumps before it looks at the size.
        SDL_PumpEvents();
        return window->Size() == ui::Vec2{static_cast<float>(w), static_cast<float>(h)};
      },
      std::chrono::seconds(10));
}

void WindowTest::Draw(const Interaction& state) {
  window->Render(screen, state);
  pixels = window->ReadPixels();
  width = static_cast<int>(window->Size().x);
  ASSERT_FALSE(pixels.empty());
}

// Rows are packed without padding at four bytes a pixel: with a width of 800, (100, 2) starts at
// byte (2 × 800 + 100) × 4 = 6800. Past the end of the buffer it gives {-1, -1, -1}, a colour no
// pixel can have.
Rgb WindowTest::At(int x, int y) const {
  const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)) *
                 4;
  if (i + 3 >= pixels.size()) return {-1, -1, -1};
  return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

int WindowTest::InkIn(int x, int y, int w, int h, int level) const {
  int ink = 0;
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) {
      const Rgb c = At(xx, yy);
      if (c.r > level || c.g > level || c.b > level) ++ink;
    }
  return ink;
}

ui::NodePtr WindowTest::Canvas(int sortOrder) {
  return screen.CreateCanvas("Canvas" + std::to_string(sortOrder), sortOrder, {800, 400});
}

ui::NodePtr WindowTest::Block(const ui::NodePtr& parent, std::string name, ui::Rect rect,
                              ui::Color color) {
  auto node = parent->AddChild(std::move(name));
  node->rect = rect;
  node->image.emplace();
  node->image->color = color;
  return node;
}

void WindowTest::Mouse(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.windowID = window->Id();
    e.motion.x = x;
    e.motion.y = y;
    // Motion carries the left button as held, so a move between a press and a release reads as a
    // drag.
    e.motion.state = SDL_BUTTON_LMASK;
  } else {
    e.button.windowID = window->Id();
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
  }
  SDL_PushEvent(&e);
}

void WindowTest::Click(int x, int y) {
  Mouse(SDL_MOUSEBUTTONDOWN, x, y);
  Mouse(SDL_MOUSEBUTTONUP, x, y);
}

void WindowTest::TypeText(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window->Id();
  // The event holds a fixed array, so longer text is cut to fit, terminator included.
  SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
  SDL_PushEvent(&e);
}

void WindowTest::Key(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = window->Id();
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = key;
  SDL_PushEvent(&e);
}

void WindowTest::WindowEvent(Uint8 event) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window->Id();
  e.window.event = event;
  SDL_PushEvent(&e);
}

}  // namespace zarnovel::platform::window
