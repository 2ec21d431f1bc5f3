/*
 * Turns the UI tree into a flat list of window-pixel rectangles. LayOut starts each active canvas
 * at the full window, and a recursive pass places a node, works out its children's rectangles from
 * a grid, a stack or their own anchors, shifts scrolled content, then descends. Sizes that depend
 * on content are measured from the children upwards before they are placed. The tree counts y
 * upwards from the bottom, while the results count it downwards from the top; Resolve makes that
 * switch. ScrollRange reads a list that LayOut has already filled.
 */
#include "platform/window/layout.hpp"

#include <algorithm>
#include <cmath>

namespace zarnovel::platform::window {
namespace ui = platform::ui;
namespace {

float Lerp(float a, float b, float t) {
  return a + (b - a) * t;
}

// Horizontal and vertical share of free space an alignment leaves before the content.
ui::Vec2 AlignShare(ui::Alignment a) {
  // Relies on the enumerators running row by row from the top left, three to a row: value 5 gives
  // 5 % 3 = 2 and 5 / 3 = 1, so shares of 1 and 0.5, the right edge at middle height.
  const int i = static_cast<int>(a);
  return {static_cast<float>(i % 3) * 0.5f, static_cast<float>(i / 3) * 0.5f};
}

// Sizing and placing both go through this filter, so a hidden child takes neither room nor spacing
// in its parent.
std::vector<ui::NodePtr> ActiveChildren(const ui::Node& node) {
  std::vector<ui::NodePtr> out;
  for (const auto& c : node.children())
    if (c->activeSelf() && !c->destroyed()) out.push_back(c);
  return out;
}

// One walk over the tree. It keeps the measurer and the output list by reference, so both must
// outlive it.
class LayOutPass {
 public:
  LayOutPass(const MeasureText& measure, std::vector<Placed>& out) : measure_(measure), out_(out) {}

  void Node(const ui::NodePtr& node, PixelRect rect, PixelRect clip, float scale) {
    // Added before its children, so a parent precedes its descendants in the list. A scroll view
    // keeps the clip it was given; only its children get the narrowed one.
    out_.push_back({node, rect, clip, scale});
    PixelRect childClip = clip;
    if (node->scrollView && node->scrollView->clip) childClip = clip.Intersect(rect);

    const auto children = ActiveChildren(*node);
    // Matches children index by index; every branch below must keep that pairing.
    std::vector<PixelRect> rects(children.size());
    if (node->grid) {
      GridCells(*node->grid, rect, scale, rects);
    } else if (node->layoutGroup) {
      Stack(*node->layoutGroup, rect, scale, children, rects);
    } else {
      for (std::size_t i = 0; i < children.size(); ++i)
        rects[i] = Fitted(*children[i], Resolve(children[i]->rect, rect, scale), scale);
    }
    // Has to come before the descent, so that the shift carries through to everything inside the
    // content.
    if (node->scrollView) Scroll(*node, rect, children, rects);
    for (std::size_t i = 0; i < children.size(); ++i) Node(children[i], rects[i], childClip, scale);
  }

  // The node's rect once its size fitter has had its say; the pivot stays put.
  PixelRect Fitted(const ui::Node& node, PixelRect r, float scale) const {
    if (!node.sizeFit || (!node.sizeFit->width && !node.sizeFit->height)) return r;
    const ui::Vec2 want = Preferred(node, r, scale);
    if (node.sizeFit->width) {
      // Shrinking from 100 to 60 with a pivot of 0.5 moves x by 20, and the pivot stays 50 from
      // the old left edge.
      r.x += (r.w - want.x) * node.rect.pivot.x;
      r.w = want.x;
    }
    if (node.sizeFit->height) {
      // The pivot counts from the bottom; the window's y from the top.
      r.y += (r.h - want.y) * (1 - node.rect.pivot.y);
      r.h = want.y;
    }
    return r;
  }

 private:
  // Takes the larger of the text's size and the children's on each axis. A node with neither text,
  // group nor grid children comes out as zero. Nested fitters are resolved through Fitted, which
  // calls back here.
  ui::Vec2 Preferred(const ui::Node& node, const PixelRect& r, float scale) const {
    ui::Vec2 want{0, 0};
    if (node.text && measure_) {
      const int px = std::max(1, static_cast<int>(std::lround(node.text->fontSize * scale)));
      // The rectangle's width is passed on only for wrapping text whose width is not itself being
      // fitted; otherwise it would limit the very width that is being measured.
      want = measure_(*node.text, px, node.text->wrap && !node.sizeFit->width ? r.w : 0);
    }
    const auto children = ActiveChildren(node);
    if (node.layoutGroup) {
      const auto& g = *node.layoutGroup;
      const bool vertical = g.axis == ui::Axis::Vertical;
      float along = 0;
      float across = 0;
      for (const auto& c : children) {
        const PixelRect cr = Fitted(*c, Resolve(c->rect, r, scale), scale);
        along += vertical ? cr.h : cr.w;
        across = std::max(across, vertical ? cr.w : cr.h);
      }
      // Guarded because the count is unsigned: size() - 1 on an empty list would wrap to a huge
      // number.
      if (!children.empty()) along += g.spacing * scale * static_cast<float>(children.size() - 1);
      const float padW = (g.padding.left + g.padding.right) * scale;
      const float padH = (g.padding.top + g.padding.bottom) * scale;
      want.x = std::max(want.x, (vertical ? across : along) + padW);
      want.y = std::max(want.y, (vertical ? along : across) + padH);
    } else if (node.grid && !children.empty()) {
      const auto& g = *node.grid;
      const int columns = Columns(g, r, scale, children.size());
      // Division rounded up: 7 children in 3 columns give (7 + 2) / 3 = 3 rows.
      const int rows = static_cast<int>((children.size() + static_cast<std::size_t>(columns) - 1) /
                                        static_cast<std::size_t>(columns));
      want.x = std::max(want.x, (columns * g.cellSize.x + (columns - 1) * g.spacing.x +
                                 g.padding.left + g.padding.right) *
                                    scale);
      want.y = std::max(want.y, (rows * g.cellSize.y + (rows - 1) * g.spacing.y + g.padding.top +
                                 g.padding.bottom) *
                                    scale);
    }
    return want;
  }

  // A fixed column count wins. Otherwise it counts how many cells fit, adding one gap to the width
  // because n cells have only n - 1 gaps: 320 units inside, cells of 100 and gaps of 10 give 330 /
  // 110 = 3. The result is at least 1, so callers can divide by it.
  static int Columns(const ui::GridLayout& g, const PixelRect& r, float scale, std::size_t count) {
    if (g.columns > 0) return g.columns;
    const float inner = r.w / scale - g.padding.left - g.padding.right;
    const float step = g.cellSize.x + g.spacing.x;
    const int fit = step > 0 ? static_cast<int>((inner + g.spacing.x) / step) : 1;
    return std::clamp(fit, 1, static_cast<int>(std::max<std::size_t>(count, 1)));
  }

  static void GridCells(const ui::GridLayout& g, const PixelRect& r, float scale,
                        std::vector<PixelRect>& rects) {
    if (rects.empty()) return;
    const int columns = Columns(g, r, scale, rects.size());
    const int rows = static_cast<int>((rects.size() + static_cast<std::size_t>(columns) - 1) /
                                      static_cast<std::size_t>(columns));
    // Two children in a grid of five columns are aligned as a block two cells wide, not five.
    const int usedColumns = std::min<int>(columns, static_cast<int>(rects.size()));
    const float cw = g.cellSize.x * scale;
    const float ch = g.cellSize.y * scale;
    const float sx = g.spacing.x * scale;
    const float sy = g.spacing.y * scale;
    const float innerW = r.w - (g.padding.left + g.padding.right) * scale;
    const float innerH = r.h - (g.padding.top + g.padding.bottom) * scale;
    const float blockW = usedColumns * cw + (usedColumns - 1) * sx;
    const float blockH = rows * ch + (rows - 1) * sy;
    const ui::Vec2 share = AlignShare(g.childAlignment);
    const float left = r.x + g.padding.left * scale + (innerW - blockW) * share.x;
    const float top = r.y + g.padding.top * scale + (innerH - blockH) * share.y;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const int col = static_cast<int>(i) % columns;
      const int row = static_cast<int>(i) / columns;
      // Fills row by row: with 3 columns, index 4 lands in column 1, row 1. Each child gets the
      // cell's size; its own rectangle and size fitter are not consulted.
      rects[i] = {left + col * (cw + sx), top + row * (ch + sy), cw, ch};
    }
  }

  // Works in two passes, since the starting point depends on the total length. The first settles
  // each child's size, the second overwrites its position, so anchors and offsets here affect only
  // the size.
  void Stack(const ui::LayoutGroup& g, const PixelRect& r, float scale,
             const std::vector<ui::NodePtr>& children, std::vector<PixelRect>& rects) const {
    const bool vertical = g.axis == ui::Axis::Vertical;
    const PixelRect inner{r.x + g.padding.left * scale, r.y + g.padding.top * scale,
                          r.w - (g.padding.left + g.padding.right) * scale,
                          r.h - (g.padding.top + g.padding.bottom) * scale};
    float total = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      rects[i] = Fitted(*children[i], Resolve(children[i]->rect, inner, scale), scale);
      total += vertical ? rects[i].h : rects[i].w;
    }
    if (!children.empty()) total += g.spacing * scale * static_cast<float>(children.size() - 1);
    const ui::Vec2 share = AlignShare(g.childAlignment);
    // Free space is shared out before the first child: 400 inside, 300 used and a share of 0.5
    // start it 50 in. Children longer than the group make this negative and spill out.
    float at =
        vertical ? inner.y + (inner.h - total) * share.y : inner.x + (inner.w - total) * share.x;
    for (auto& cr : rects) {
      if (vertical) {
        cr.x = inner.x + (inner.w - cr.w) * share.x;
        cr.y = at;
        at += cr.h + g.spacing * scale;
      } else {
        cr.y = inner.y + (inner.h - cr.h) * share.y;
        cr.x = at;
        at += cr.w + g.spacing * scale;
      }
    }
  }

  // Moves the view's content by its scroll position: 1 shows the top (or the left).
  static void Scroll(const ui::Node& view, const PixelRect& r,
                     const std::vector<ui::NodePtr>& children, std::vector<PixelRect>& rects) {
    // Content that is gone, hidden or not a direct child of the view leaves the rectangles
    // untouched.
    const auto content = view.scrollView->content.lock();
    if (!content) return;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (children[i] != content) continue;
      const float v = std::clamp(view.scrollView->verticalNormalizedPosition, 0.0f, 1.0f);
      if (view.scrollView->vertical) {
        const float range = std::max(0.0f, rects[i].h - r.h);
        // Replaces the y from the anchors. Content 900 high in a view of 300 has a range of 600:
        // position 1 puts it at the view's top, 0.75 raises it by 150, and 0 by 600, bottom edges
        // meeting. Shorter content stays at the top.
        rects[i].y = r.y - (1 - v) * range;
      }
    }
  }

  const MeasureText& measure_;
  std::vector<Placed>& out_;
};

}  // namespace

// Rectangles that don't overlap give a zero size, never a negative one.
PixelRect PixelRect::Intersect(const PixelRect& o) const {
  const float left = std::max(x, o.x);
  const float top = std::max(y, o.y);
  const float right = std::min(x + w, o.x + o.w);
  const float bottom = std::min(y + h, o.y + o.h);
  return {left, top, std::max(0.0f, right - left), std::max(0.0f, bottom - top)};
}

// Anchors that are apart stretch the rectangle with the parent; equal anchors leave only the
// scaled size. In a parent 600 high at y 0, anchors and pivot at 1, size 50, position -10 and
// scale 2 give h = 100, a pivot 580 up, a bottom edge 480 up, and so y = 600 - 580 = 20.
PixelRect Resolve(const ui::Rect& rect, const PixelRect& parent, float scale) {
  const float w = (rect.anchorMax.x - rect.anchorMin.x) * parent.w + rect.size.x * scale;
  const float h = (rect.anchorMax.y - rect.anchorMin.y) * parent.h + rect.size.y * scale;
  const float pivotX = parent.x +
                       Lerp(rect.anchorMin.x, rect.anchorMax.x, rect.pivot.x) * parent.w +
                       rect.position.x * scale;
  // Upwards from the parent's bottom edge, as the tree counts.
  const float pivotUp =
      Lerp(rect.anchorMin.y, rect.anchorMax.y, rect.pivot.y) * parent.h + rect.position.y * scale;
  const float bottomUp = pivotUp - rect.pivot.y * h;
  return {pivotX - rect.pivot.x * w, parent.y + parent.h - (bottomUp + h), w, h};
}

// Canvases follow one another in the screen's order, and an inactive one is skipped with its whole
// subtree.
std::vector<Placed> LayOut(const ui::Screen& screen, ui::Vec2 windowPixels,
                           const MeasureText& measure) {
  std::vector<Placed> out;
  const PixelRect window{0, 0, windowPixels.x, windowPixels.y};
  LayOutPass pass(measure, out);
  for (const auto& root : screen.Canvases()) {
    if (!root->activeSelf() || root->destroyed()) continue;
    // The canvas covers the whole window; its units are the reference's, scaled
    // so that the whole reference area stays visible.
    pass.Node(root, window, window, root->canvas->Scale(windowPixels));
  }
  return out;
}

// How far the content can travel, in window pixels, the same range Scroll uses. It is 0 when the
// node has no scroll view, the content was not placed, or it fits.
float ScrollRange(const Placed& view, const std::vector<Placed>& placed) {
  if (!view.node->scrollView) return 0;
  const auto content = view.node->scrollView->content.lock();
  for (const auto& p : placed)
    if (p.node == content) return std::max(0.0f, p.rect.h - view.rect.h);
  return 0;
}

}  // namespace zarnovel::platform::window
