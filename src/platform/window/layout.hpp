#pragma once
// Where the nodes of the UI tree land in a window. The tree speaks in layout
// units with y growing upwards; a window speaks in pixels with y growing
// downwards. Laying out walks the canvases in drawing order and gives every
// active node its pixel rect and the clip it is drawn under, parents before
// children, so the same list serves drawing (front to back) and hit testing
// (back to front).

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui.hpp"

namespace zarnovel::platform::window {

struct PixelRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  bool Contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  bool Empty() const { return w <= 0 || h <= 0; }
  PixelRect Intersect(const PixelRect& o) const;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct Placed {
  std::shared_ptr<ui::Node> node;
  PixelRect rect;
  PixelRect clip;   // the part of the window this node may draw into
  float scale = 1;  // pixels per layout unit of its canvas
};

// The size a text asks for when drawn `pixelSize` high and wrapped at `wrapWidth`
// pixels (0: one line per line break).
using MeasureText = std::function<ui::Vec2(const ui::Text& text, int pixelSize, float wrapWidth)>;

// The node's rect inside `parent` at `scale` pixels per unit.
PixelRect Resolve(const ui::Rect& rect, const PixelRect& parent, float scale);

// Every active node of every canvas of `screen`, in drawing order, for a window
// of `windowPixels`. `measure` sizes texts for size fitting; without one, a
// fitted node keeps its own size.
std::vector<Placed> LayOut(const ui::Screen& screen, ui::Vec2 windowPixels,
                           const MeasureText& measure = {});

// How far a scroll view's content may travel, in pixels (0 when it fits).
float ScrollRange(const Placed& view, const std::vector<Placed>& placed);

}  // namespace zarnovel::platform::window
