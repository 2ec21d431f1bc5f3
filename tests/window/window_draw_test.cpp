/*
 * Draws small trees of nodes through the window fixture and checks single pixels, or counts of
 * bright ones, in the frame read back. The canvas is 800 × 400 units and the window starts at the
 * same size in pixels, so a rect's numbers are also its pixels until a test resizes the window.
 * The checks read the last frame drawn, so a change to the tree shows only after another Draw.
 */
#include <SDL.h>

#include <memory>

#include "kit/temp_dir.hpp"
#include "platform/frame_texture.hpp"
#include "window_fixture.hpp"

namespace zarnovel::platform::window {
namespace {

constexpr ui::Color kRed{0.9f, 0.1f, 0.1f, 1};
constexpr ui::Color kGreen{0.1f, 0.8f, 0.2f, 1};
constexpr ui::Color kBlue{0.1f, 0.2f, 0.9f, 1};
constexpr ui::Color kYellow{0.95f, 0.85f, 0.1f, 1};
constexpr Rgb kBlack{0, 0, 0};

// Unpacks a packed colour, red in bits 16 to 23, green in 8 to 15 and blue in the lowest eight:
// 0x102030 gives {16, 32, 48}.
Rgb PatternRgb(std::uint32_t seed) {
  const auto c = TestPatternColour(seed);
  return {static_cast<int>(c >> 16 & 0xff), static_cast<int>(c >> 8 & 0xff),
          static_cast<int>(c & 0xff)};
}

ui::NodePtr AddText(const ui::NodePtr& parent, ui::Rect rect, std::string text, int size = 32) {
  auto node = parent->AddChild("Text");
  node->rect = rect;
  node->text.emplace();
  node->text->text = std::move(text);
  node->text->fontSize = size;
  return node;
}

// A texture that says it has pixels it does not have.
class BrokenTexture final : public ITexture {
 public:
  BrokenTexture(int w, int h) : w_(w), h_(h) {}
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  std::span<const std::uint8_t> Pixels() const override { return {}; }
  std::uint64_t Version() const override { return 1; }

 private:
  int w_;
  int h_;
};

TEST_F(WindowTest, DrawsEveryNodeKindWhereTheTreePutsIt) {
  auto root = Canvas();
  auto button = Block(root, "Button", ui::Rect::TopLeft(40, 40, 160, 80), kRed);
  button->button.emplace();
  auto bar = Block(root, "Bar", ui::Rect::TopLeft(40, 160, 200, 40), kGreen);
  bar->image->filledHorizontal = true;
  // Half of 200 units is 100, so the bar covers x 40 to 140: the case at x 80 is green and the one
  // at x 200 is black.
  bar->image->fillAmount = 0.5f;
  // The tree's y grows upwards: this one hangs 10 units in from the bottom-right corner.
  ui::Rect corner;
  corner.anchorMin = corner.anchorMax = corner.pivot = {1, 0};
  // With the pivot on its own bottom-right corner, the 30-unit square spans x 760 to 790 and y 360
  // to 390 from the top, so its centre is (775, 375).
  corner.position = {-10, 10};
  corner.size = {30, 30};
  Block(root, "Corner", corner, kYellow);

  auto camera = std::make_shared<FrameTexture>(64, 48);
  DrawTestPattern(camera->BackBuffer(), 64, 48, 7, 0);
  camera->PublishBack();
  camera->Present();
  auto tile = Block(root, "Tile", ui::Rect::TopLeft(600, 40, 160, 120), {1, 1, 1, 1});
  tile->image->texture = camera;

  // Content taller than its view: only the view's part of it is drawn.
  auto view = root->AddChild("List");
  view->rect = ui::Rect::TopLeft(40, 240, 200, 60);
  view->scrollView.emplace();
  // The content reaches down to y 380 and the view ends at y 300, so the case at y 330 lies on
  // content that must be cut off.
  auto content = Block(view, "Content", ui::Rect::TopLeft(0, 0, 200, 140), kBlue);
  view->scrollView->content = content;

  // A later canvas with a lower sort order draws below; a higher one on top.
  auto below = Canvas(-5);
  Block(below, "Under", ui::Rect::TopLeft(40, 40, 40, 40), kYellow);
  auto above = Canvas(5);
  Block(above, "Over", ui::Rect::TopLeft(160, 40, 40, 40), kBlue);

  auto hidden = Block(root, "Hidden", ui::Rect::TopLeft(300, 300, 60, 60), kRed);
  hidden->SetActive(false);
  Draw();

  struct Case {
    const char* what;
    int x, y;
    Rgb want;
  } cases[] = {
      {"button centre", 120, 80, Of(kRed)},
      {"canvas below is covered", 60, 60, Of(kRed)},
      {"canvas above covers", 180, 60, Of(kBlue)},
      {"filled half of the bar", 80, 180, Of(kGreen)},
      {"empty half of the bar", 200, 180, kBlack},
      {"anchored to the bottom-right", 800 - 25, 400 - 25, Of(kYellow)},
      {"texture tile", 680, 100, PatternRgb(7)},
      {"texture's bright bar on its left", 604, 100, {255, 255, 255}},
      {"scroll content inside the view", 140, 270, Of(kBlue)},
      {"scroll content outside the view", 140, 330, kBlack},
      {"inactive node", 330, 330, kBlack},
  };
  for (const auto& c : cases) EXPECT_PRED2(Near, At(c.x, c.y), c.want) << c.what;
}

TEST_F(WindowTest, TextInksOnlyItsOwnRectWithEveryLetter) {
  auto root = Canvas();
  // Turkish letters and the symbols the screens use; a long line wraps and what
  // does not fit the rect is not drawn below it.
  AddText(root, ui::Rect::TopLeft(100, 100, 300, 80),
          "İĞÜŞÖÇ ığüşöç … · → ⏎ a very long line that wraps well past the rect's height");
  // 0xC3 opens a two-byte sequence but 0x28 is no continuation byte, and 0xFF never occurs in
  // UTF-8, so the text is invalid in two ways.
  auto bad = AddText(root, ui::Rect::TopLeft(500, 100, 200, 60), std::string("ok \xC3\x28 \xFF"));
  Draw();
  EXPECT_GT(InkIn(100, 100, 300, 80), 300);
  EXPECT_EQ(InkIn(100, 180, 300, 100), 0) << "ink below the text's rect";
  EXPECT_EQ(InkIn(0, 0, 800, 100), 0) << "ink above it";
  EXPECT_EQ(InkIn(400, 100, 100, 80), 0) << "ink beside it";
  EXPECT_GT(InkIn(500, 100, 200, 60), 50) << "invalid UTF-8 is drawn with replacement marks";
  EXPECT_EQ(window->cachedTexts(), 2u);
  Draw();
  EXPECT_EQ(window->cachedTexts(), 2u) << "an unchanged text is rendered once";
}

TEST_F(WindowTest, BadPicturesAndTexturesDrawNothingAndWarnOnce) {
  testkit::TempDir dir;
  const auto broken = testkit::WriteFile(dir / "broken.png", "\x89PNG not really");
  auto root = Canvas();
  struct Case {
    const char* what;
    std::function<void(ui::Image&)> set;
  } cases[] = {
      {"missing picture", [&](ui::Image& i) { i.picture = dir / "missing.png"; }},
      {"broken picture", [&](ui::Image& i) { i.picture = broken; }},
      {"texture of size 0",
       [](ui::Image& i) { i.texture = std::make_shared<BrokenTexture>(0, 0); }},
      {"texture without its pixels",
       [](ui::Image& i) { i.texture = std::make_shared<BrokenTexture>(64, 64); }},
  };
  int x = 20;
  for (const auto& c : cases) {
    // The blocks are red, so drawing the plain colour in place of the failed picture would fail
    // the check for black.
    auto node = Block(root, c.what, ui::Rect::TopLeft(static_cast<float>(x), 20, 100, 100), kRed);
    c.set(*node->image);
    x += 140;
  }
  Draw();
  // The second frame meets the same four failures; four warnings in all, not eight, show that each
  // is reported once.
  Draw();
  x = 70;
  for (const auto& c : cases) {
    EXPECT_EQ(At(x, 70), kBlack) << c.what;
    x += 140;
  }
  EXPECT_EQ(warnings.size(), std::size(cases)) << ::testing::PrintToString(warnings);
}

TEST_F(WindowTest, CanvasScalesWithTheWindowOnResize) {
  auto root = Canvas();
  Block(root, "Button", ui::Rect::TopLeft(40, 40, 160, 80), kRed);
  Draw();
  EXPECT_EQ(At(300, 150), kBlack);

  ASSERT_TRUE(ResizeTo(1600, 800));
  Draw();
  EXPECT_PRED2(Near, At(240, 160), Of(kRed));
  // At scale 2 the button spans x 80 to 400 and y 80 to 240, so (390, 230) is just inside and
  // (410, 250) just outside.
  EXPECT_PRED2(Near, At(390, 230), Of(kRed)) << "twice the size at twice the window";
  EXPECT_EQ(At(410, 250), kBlack);

  // A wider window keeps the whole reference area in view: the height decides.
  ASSERT_TRUE(ResizeTo(1600, 400));
  Draw();
  // The scale is the smaller of 1600 / 800 and 400 / 400, which is 1, so the button is back at x
  // 40 to 200 and y 40 to 120.
  EXPECT_PRED2(Near, At(190, 110), Of(kRed));
  EXPECT_EQ(At(210, 130), kBlack);
}

}  // namespace
}  // namespace zarnovel::platform::window
