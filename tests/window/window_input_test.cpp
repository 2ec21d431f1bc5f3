/*
 * Feeds SDL events to WindowInput and checks what comes out: lines in a log, text in a field or a
 * scroll position. The helpers queue events and Pump handles what is queued, so a test can line up
 * a run of input and compare the whole result after it. Buttons and host handlers write to the
 * same log, which makes the order between them part of the check.
 */
#include "platform/window/window_input.hpp"

#include <SDL.h>

#include <string>
#include <vector>

#include "window_fixture.hpp"

namespace zarnovel::platform::window {
namespace {

constexpr ui::Color kGrey{0.3f, 0.3f, 0.3f, 1};

class WindowInputTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    input = std::make_unique<WindowInput>(
        *window, screen,
        InputHandlers{.back = [this] { log.push_back("back"); },
                      .key = [this](char c) { log.push_back(std::string("key ") + c); },
                      .focus = [this](bool f) { log.push_back(f ? "focus" : "no focus"); },
                      .pause = [this](bool p) { log.push_back(p ? "pause" : "resume"); },
                      .quit = [this] { log.push_back("quit"); }});
  }
  void TearDown() override {
    // The input was built on the window, so it goes first.
    input.reset();
    WindowTest::TearDown();
  }

  ui::NodePtr Button(const ui::NodePtr& parent, std::string name, ui::Rect rect) {
    auto node = Block(parent, name, rect, kGrey);
    node->button.emplace();
    node->button->onClick.Add([this, name] { log.push_back("click " + name); });
    return node;
  }

  std::unique_ptr<WindowInput> input;
  std::vector<std::string> log;
};

TEST_F(WindowInputTest, ClicksReachTheFrontmostButtonUnderThePointer) {
  auto root = Canvas();
  Button(root, "Retry", ui::Rect::TopLeft(40, 40, 160, 80));
  auto off = Button(root, "Off", ui::Rect::TopLeft(240, 40, 160, 80));
  off->button->interactable = false;
  Button(root, "Under", ui::Rect::TopLeft(440, 40, 160, 80));
  Block(Canvas(1), "Cover", ui::Rect::TopLeft(440, 40, 80, 80), kGrey);  // takes the touch
  auto label = Block(root, "Frame", ui::Rect::TopLeft(40, 200, 200, 100), kGrey);
  auto inner = Button(label, "Inner", ui::Rect::Fill(10));
  Block(inner, "Icon", ui::Rect::Fill(20), kGrey);  // a touch on the icon is the button's

  // Only three of these five clicks are logged: the second lands on the disabled button, and the
  // third, at x 470, on the cover, which ends at x 520; x 560 is past it and reaches Under.
  Click(120, 80);
  Click(320, 80);
  Click(470, 80);
  Click(560, 80);
  Click(140, 250);
  Mouse(SDL_MOUSEBUTTONDOWN, 120, 80);  // pressed on one button, released outside it
  input->Pump();
  Draw(input->state());
  const Rgb held = At(120, 80);
  EXPECT_LT(held.r, Of(kGrey).r - 20) << "a button held down is drawn darker";
  // The pointer is off the button at the release, so no second "click Retry" is expected, and the
  // button returns to its plain colour.
  Mouse(SDL_MOUSEBUTTONUP, 700, 300);
  input->Pump();
  Draw(input->state());
  EXPECT_PRED2(Near, At(120, 80), Of(kGrey));
  EXPECT_EQ(log, (std::vector<std::string>{"click Retry", "click Under", "click Inner"}));
}

TEST_F(WindowInputTest, ClickHandlerMayTearDownTheTree) {
  auto root = Canvas();
  auto button = Button(root, "Close", ui::Rect::TopLeft(40, 40, 160, 80));
  // The tree is destroyed while its own button's click is being delivered, and the handler added
  // below must still run, or Next would stay hidden and the second click would be lost.
  button->button->onClick.Add([&] { root->Destroy(); });
  auto replacement = Button(Canvas(2), "Next", ui::Rect::TopLeft(40, 40, 160, 80));
  replacement->SetActive(false);
  button->button->onClick.Add([&] { replacement->SetActive(true); });
  Click(120, 80);
  Click(120, 80);  // reaches the tree as the first click left it
  input->Pump();
  Draw();
  EXPECT_EQ(log, (std::vector<std::string>{"click Close", "click Next"}));
}

TEST_F(WindowInputTest, TypingGoesToTheFocusedFieldAndOtherKeysToTheHost) {
  auto root = Canvas();
  auto field = Block(root, "Code", ui::Rect::TopLeft(40, 40, 300, 60), kGrey);
  field->inputField.emplace();
  field->inputField->characterLimit = 5;
  field->inputField->contentType = ui::ContentType::LettersAndDigits;
  auto text = field->AddChild("Text");
  text->rect = ui::Rect::Fill(8);
  text->text.emplace();
  auto hint = field->AddChild("Placeholder");
  hint->rect = ui::Rect::Fill(8);
  hint->text.emplace();
  hint->text->text = "kod";
  field->inputField->BindViews(text, hint);

  TypeText("t");  // no field has the focus yet
  Click(100, 70);
  // The field takes only a and b from this, as the hyphen and ç are refused. The digits then fill
  // it to its limit of five, ab123, and the backspace leaves ab12.
  TypeText("ab-ç");
  TypeText("12345");
  Key(SDLK_BACKSPACE);
  input->Pump();
  EXPECT_EQ(field->inputField->text(), "ab12");
  EXPECT_EQ(text->text->text, "ab12");
  EXPECT_FALSE(hint->activeSelf());
  Draw();
  EXPECT_GT(InkIn(40, 40, 300, 60), 0) << "the typed text and the caret";

  Click(600, 300);  // elsewhere: the field loses the focus
  TypeText("q");
  Key(SDLK_ESCAPE);
  input->Pump();
  EXPECT_EQ(field->inputField->text(), "ab12");
  EXPECT_EQ(log, (std::vector<std::string>{"key t", "key q", "back"}));
}

TEST_F(WindowInputTest, WheelAndDragScrollTheViewUnderThePointer) {
  auto root = Canvas();
  auto view = Block(root, "List", ui::Rect::TopLeft(40, 40, 200, 100), kGrey);
  view->scrollView.emplace();
  view->scrollView->scrollSensitivity = 10;
  auto content = Block(view, "Content", ui::Rect::TopLeft(0, 0, 200, 300), kGrey);
  view->scrollView->content = content;
  auto& position = view->scrollView->verticalNormalizedPosition;

  Mouse(SDL_MOUSEMOTION, 600, 300);  // not over the view
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = -5;
  wheel.wheel.preciseY = -5;
  SDL_PushEvent(&wheel);
  input->Pump();
  EXPECT_FLOAT_EQ(position, 1);

  Mouse(SDL_MOUSEMOTION, 100, 80);
  SDL_PushEvent(&wheel);  // 50 units of 200 the content can travel
  input->Pump();
  // The view shows 100 of the content's 300 units, which leaves 200 to travel; 5 steps of 10 move
  // 50 of them, and 1 - 50 / 200 = 0.75.
  EXPECT_NEAR(position, 0.75f, 1e-4);

  // Built by hand because Mouse leaves yrel at 0. At 0.75 the content has 150 units left to
  // travel: the 60 pixels between the two positions would not reach the end, but the 500 in yrel
  // do.
  SDL_Event drag{};
  drag.type = SDL_MOUSEMOTION;
  drag.motion.state = SDL_BUTTON_LMASK;
  drag.motion.x = 100;
  drag.motion.y = 20;
  drag.motion.yrel = -500;  // far past the end: it stops there
  Mouse(SDL_MOUSEBUTTONDOWN, 100, 80);
  SDL_PushEvent(&drag);
  Mouse(SDL_MOUSEBUTTONUP, 100, 20);
  input->Pump();
  EXPECT_FLOAT_EQ(position, 0);
}

TEST_F(WindowInputTest, WindowEventsBecomeFocusPauseAndQuit) {
  WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  WindowEvent(SDL_WINDOWEVENT_MINIMIZED);
  // The repeated event must not pause again: six events give five lines in the log.
  WindowEvent(SDL_WINDOWEVENT_MINIMIZED);
  WindowEvent(SDL_WINDOWEVENT_RESTORED);
  WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  WindowEvent(SDL_WINDOWEVENT_CLOSE);
  input->Pump();
  EXPECT_EQ(log, (std::vector<std::string>{"no focus", "pause", "resume", "focus", "quit"}));
}

}  // namespace
}  // namespace zarnovel::platform::window
