#include "platform/window/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zarnovel::platform::window {

void PrintTo(const PixelRect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

namespace {

// Every text asks for 20 pixels a line and 10 per character, up to the wrap width.
ui::Vec2 Measure(const ui::Text& t, int, float wrap) {
  const float width = 10.0f * static_cast<float>(t.text.size());
  if (wrap <= 0 || width <= wrap) return {width, 20};
  return {wrap, 20 * std::ceil(width / wrap)};
}

PixelRect RectOf(const std::vector<Placed>& placed, const std::string& name) {
  for (const auto& p : placed)
    if (p.node->name == name) return p.rect;
  ADD_FAILURE() << name << " was not laid out";
  return {};
}

TEST(WindowLayoutTest, GridsStacksAndFittedContentPlaceTheirChildren) {
  ui::Screen screen;
  // 1600 × 800 units on a window of 800 × 400 pixels: half a pixel a unit.
  auto root = screen.CreateCanvas("Root", 0, {1600, 800});
  auto grid = root->AddChild("Grid");
  grid->rect = ui::Rect::TopLeft(100, 100, 1000, 600);
  grid->grid.emplace();
  grid->grid->cellSize = {200, 100};
  grid->grid->spacing = {20, 40};
  grid->grid->columns = 3;
  grid->grid->padding = {.left = 10, .right = 0, .top = 30, .bottom = 0};
  for (int i = 0; i < 4; ++i) grid->AddChild("Cell" + std::to_string(i));
  grid->AddChild("Skipped")->SetActive(false);

  auto view = root->AddChild("View");
  view->rect = ui::Rect::TopLeft(1200, 100, 300, 200);
  view->scrollView.emplace();
  auto list = view->AddChild("List");
  ui::Rect top;
  top.anchorMin = {0, 1};
  top.anchorMax = {1, 1};
  top.pivot = {0.5f, 1};
  top.size = {0, 0};
  list->rect = top;
  list->layoutGroup.emplace();
  list->layoutGroup->spacing = 10;
  list->layoutGroup->padding.top = 20;
  list->sizeFit = ui::SizeFit{false, true};
  view->scrollView->content = list;
  for (int i = 0; i < 3; ++i) list->AddChild("Row" + std::to_string(i))->rect.size = {300, 100};

  auto label = root->AddChild("Label");
  label->rect = top;
  label->rect.size = {-1200, 0};  // 400 units wide
  label->sizeFit = ui::SizeFit{false, true};
  label->text.emplace();
  label->text->text = std::string(50, 'x');  // 500 pixels at the measure: three lines of 200

  struct Case {
    const char* name;
    PixelRect want;
  } cases[] = {
      {"Cell0", {55, 65, 100, 50}},
      {"Cell2", {275, 65, 100, 50}},
      {"Cell3", {55, 135, 100, 50}},  // the next row, after 40 units of spacing
      {"Row0", {600, 60, 150, 50}},   // 20 units of padding above the first
      {"Row1", {600, 115, 150, 50}},
      {"List", {600, 50, 150, 170}},  // fitted: 20 + 3 × 100 + 2 × 10 units
      {"Label", {300, 0, 200, 60}},   // fitted to its wrapped text, hanging from the top
  };
  auto placed = LayOut(screen, {800, 400}, Measure);
  for (const auto& c : cases) EXPECT_EQ(RectOf(placed, c.name), c.want) << c.name;
  for (const auto& p : placed) EXPECT_NE(p.node->name, "Skipped");

  // Scrolled to the bottom, the list's end meets the view's: 70 pixels up.
  view->scrollView->verticalNormalizedPosition = 0;
  placed = LayOut(screen, {800, 400}, Measure);
  EXPECT_EQ(RectOf(placed, "List"), (PixelRect{600, -20, 150, 170}));
  for (const auto& p : placed) {
    if (p.node->name == "View") {
      EXPECT_FLOAT_EQ(ScrollRange(p, placed), 70);
    }
    if (p.node->name == "Row0") {
      EXPECT_EQ(p.clip, (PixelRect{600, 50, 150, 100}));
    }
  }
}

}  // namespace
}  // namespace zarnovel::platform::window
