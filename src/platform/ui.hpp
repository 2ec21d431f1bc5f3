#pragma once
// The retained UI tree. It is headless: nodes carry plain data (sizes, anchors,
// colours, texts) that the screens set and that renderers and tests read; there
// is no layout engine here. A terminal line, a window renderer or a test walks
// the same tree.
//
// Ownership: the Screen owns its roots, a node owns its children, all through
// shared pointers. Destroying a node detaches it at once, marks its whole subtree
// destroyed and drops its handlers; memory goes when the last holder lets go. A
// click keeps its node alive while its handlers run, so a handler may destroy the
// canvas it belongs to. Keep NodePtr (or std::weak_ptr<Node>) rather than a raw
// pointer when an element must be reached later.
//
// Main thread only: no locks.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zarnovel/event.hpp"
#include "zarnovel/texture.hpp"

namespace zarnovel::platform::ui {

class Node;
class Screen;
using NodePtr = std::shared_ptr<Node>;

struct Vec2 {
  float x = 0;
  float y = 0;
  friend bool operator==(Vec2, Vec2) = default;
};

// Red, green, blue, alpha as fractions 0..1.
struct Color {
  float r = 1;
  float g = 1;
  float b = 1;
  float a = 1;
  friend bool operator==(Color, Color) = default;
};

struct Padding {
  float left = 0;
  float right = 0;
  float top = 0;
  float bottom = 0;
  friend bool operator==(Padding, Padding) = default;
};

enum class Alignment {
  UpperLeft,
  UpperCenter,
  UpperRight,
  MiddleLeft,
  MiddleCenter,
  MiddleRight,
  LowerLeft,
  LowerCenter,
  LowerRight
};

// Where a node sits inside its parent, in layout units. As in the engine, y grows
// upwards: `position` is the offset of the node's pivot from its anchor point, and
// `size` is added to the span between the two anchors (a plain size when they meet).
struct Rect {
  Vec2 anchorMin{0.5f, 0.5f};
  Vec2 anchorMax{0.5f, 0.5f};
  Vec2 pivot{0.5f, 0.5f};
  Vec2 position;
  Vec2 size{100, 100};
  friend bool operator==(const Rect&, const Rect&) = default;

  // Placed from the parent's top-left corner, x to the right and y downwards.
  static Rect TopLeft(float x, float y, float width, float height);
  // Centred in the parent.
  static Rect Centered(float width, float height);
  // Stretched over the parent, `inset` inside each edge.
  static Rect Fill(float inset = 0);
};

// A root drawn over the screen. Layout units are those of `referenceResolution`;
// a zero reference means one unit per pixel. Higher sort orders draw on top.
struct Canvas {
  Vec2 referenceResolution;
  int sortOrder = 0;

  // Pixels per layout unit on a screen of `screenPixels`: the largest scale at which
  // the whole reference area stays visible.
  float Scale(Vec2 screenPixels) const;
};

// Marks the root that routes touches and keys to the widgets. Screens that may be
// shown on their own create one only when the tree has none (Screen::HasEventSystem).
struct EventSystem {};

struct Image {
  Color color;
  std::optional<std::filesystem::path> picture;  // none: a plain colour block
  // A live picture (a camera, remote video, an avatar) drawn over the rect in place
  // of the picture file, tinted by `color`; the holder keeps it alive.
  std::shared_ptr<const ITexture> texture;
  bool enabled = true;
  float fillAmount = 1;           // 0..1, used when filledHorizontal
  bool filledHorizontal = false;  // drawn left to right up to fillAmount
  bool raycastTarget = true;      // blocks touches to what lies below
};

struct Text {
  std::string text;
  int fontSize = 14;
  Color color;
  Alignment alignment = Alignment::UpperLeft;
  bool wrap = true;
  bool richText = false;
  bool raycastTarget = false;
  std::string font;  // empty: the engine's built-in font
};

struct Button {
  bool interactable = true;
  // Raised by Screen::Click. Handlers added or removed during a click take effect
  // with the next one; a destroyed button loses its handlers.
  Event<> onClick;
};

enum class ContentType {
  Standard,
  LettersAndDigits,  // ASCII letters A-Z, a-z and digits 0-9 only
};

class InputField {
 public:
  // 0: no limit. Counted in UTF-16 code units; a character that does not fit whole is refused.
  std::size_t characterLimit = 0;
  ContentType contentType = ContentType::Standard;
  bool multiLine = false;  // single-line fields refuse line breaks and tabs
  bool interactable = true;
  // Raised with the new text after every change.
  Event<const std::string&> onValueChanged;

  const std::string& text() const { return text_; }

  // Replaces the text as a paste would: characters the field refuses are dropped,
  // and the rest is cut at the limit. Returns true when the text changed.
  bool SetText(std::string_view utf8);
  // Adds one character (a Unicode code point) at the end if the field's rules allow
  // it. Returns true when it was taken.
  bool Append(char32_t c);
  // Whether `c` may ever stand in this field (the limit aside).
  bool Accepts(char32_t c) const;

  // Optional display nodes: the typed text is written into the first one's Text,
  // and the second one (the placeholder, holding the hint in its own Text) is active
  // exactly while the field is empty.
  void BindViews(std::weak_ptr<Node> textView, std::weak_ptr<Node> placeholderView);
  // The hint of the bound placeholder, or empty.
  std::string placeholder() const;

 private:
  void Changed();

  std::string text_;
  std::size_t units_ = 0;  // UTF-16 length of text_
  std::weak_ptr<Node> text_view_;
  std::weak_ptr<Node> placeholder_view_;
};

struct ScrollView {
  std::weak_ptr<Node> content;
  bool horizontal = false;
  bool vertical = true;
  bool clamped = true;  // stops at the ends instead of springing back
  bool clip = true;     // content outside the view is not drawn
  float scrollSensitivity = 1;
  float verticalNormalizedPosition = 1;  // 1: top, 0: bottom
};

// Children laid out in cells, filled row by row from the top-left.
struct GridLayout {
  Vec2 cellSize{100, 100};
  Vec2 spacing;
  int columns = 0;  // 0: as many as fit
  Padding padding;
  Alignment childAlignment = Alignment::UpperLeft;
};

enum class Axis { Horizontal, Vertical };

// Children stacked along one axis.
struct LayoutGroup {
  Axis axis = Axis::Vertical;
  float spacing = 0;
  Padding padding;
  Alignment childAlignment = Alignment::UpperLeft;
};

// The node takes the size its content asks for along the marked axes.
struct SizeFit {
  bool width = false;
  bool height = false;
};

enum class Match { Any, ActiveOnly };

class Node : public std::enable_shared_from_this<Node> {
  struct Key {};

 public:
  Node(Key, Screen* screen, Node* parent, std::string name);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  std::string name;
  Rect rect;
  std::optional<Canvas> canvas;
  std::optional<EventSystem> eventSystem;
  std::optional<Image> image;
  std::optional<Text> text;
  std::optional<Button> button;
  std::optional<InputField> inputField;
  std::optional<ScrollView> scrollView;
  std::optional<GridLayout> grid;
  std::optional<LayoutGroup> layoutGroup;
  std::optional<SizeFit> sizeFit;

  bool activeSelf() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  // Active itself, every ancestor active, and not destroyed.
  bool activeInHierarchy() const;
  bool destroyed() const { return destroyed_; }

  Node* parent() const { return parent_; }
  const std::vector<NodePtr>& children() const { return children_; }
  // The screen this node is shown on; null once destroyed.
  Screen* screen() const { return screen_; }

  // A new last child. A destroyed node gets a child that is born destroyed.
  NodePtr AddChild(std::string childName);
  // First match in this subtree, this node included, depth-first in child order.
  NodePtr Find(std::string_view nodeName, Match match = Match::Any);
  // Detaches the node from its parent (or the screen) and destroys its subtree.
  void Destroy();

 private:
  friend class Screen;
  void MarkDestroyed();

  Screen* screen_;
  Node* parent_;
  std::vector<NodePtr> children_;
  bool active_ = true;
  bool destroyed_ = false;
};

// Destroys the node it holds when it goes out of scope: a component that builds a
// canvas keeps one, so the canvas goes when the component does.
class ScopedNode {
 public:
  ScopedNode() = default;
  explicit ScopedNode(NodePtr node) : node_(std::move(node)) {}
  ~ScopedNode() { Reset(); }
  ScopedNode(ScopedNode&& other) noexcept : node_(std::move(other.node_)) {}
  ScopedNode& operator=(ScopedNode&& other) noexcept;
  ScopedNode(const ScopedNode&) = delete;
  ScopedNode& operator=(const ScopedNode&) = delete;

  void Reset(NodePtr node = nullptr);
  const NodePtr& get() const { return node_; }
  Node* operator->() const { return node_.get(); }
  Node& operator*() const { return *node_; }
  explicit operator bool() const { return node_ != nullptr; }

 private:
  NodePtr node_;
};

struct DescribeOptions {
  bool includeInactive = false;  // inactive nodes are shown marked "(inactive)"
};

class Screen {
 public:
  Screen() = default;
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // A new root with a canvas part.
  NodePtr CreateCanvas(std::string name, int sortOrder = 0, Vec2 referenceResolution = {});
  // Fault switch for tests: the next CreateCanvas throws std::runtime_error with
  // `reason`, as a renderer that cannot make another canvas does.
  void FailNextCanvas(std::string reason) { failNextCanvas_ = std::move(reason); }
  // A new root without parts (an event system, for instance).
  NodePtr CreateRoot(std::string name);
  const std::vector<NodePtr>& roots() const { return roots_; }
  // Roots with a canvas in drawing order: by sort order, then by creation.
  std::vector<NodePtr> Canvases() const;
  // Whether an active node with an event-system part exists.
  bool HasEventSystem() const;

  // First match over the roots in creation order, each depth-first.
  NodePtr Find(std::string_view name, Match match = Match::Any) const;

  // Presses a button: its handlers run only when the node is a button, active in the
  // hierarchy and interactable. Returns whether the press was taken.
  bool Click(Node& node);
  // The first active node of that name.
  bool Click(std::string_view name);
  // Types `utf8` character by character into an input field that is active in the
  // hierarchy and interactable; characters its rules refuse are dropped silently.
  // Returns whether the field took input at all.
  bool Type(Node& node, std::string_view utf8);
  // Pastes `utf8` over the field's text (InputField::SetText), on the same conditions.
  bool SetText(Node& node, std::string_view utf8);

  // A plain-text dump, one node a line indented two spaces a level: the name, then
  // the parts in brackets with their visible texts, e.g. `Baslik [text "Destek"]`.
  static std::string Describe(const Node& node, DescribeOptions options = {});
  // Every canvas in drawing order.
  std::string Describe(DescribeOptions options = {}) const;

 private:
  friend class Node;
  void Detach(Node& root);

  std::vector<NodePtr> roots_;
  std::optional<std::string> failNextCanvas_;
};

}  // namespace zarnovel::platform::ui
