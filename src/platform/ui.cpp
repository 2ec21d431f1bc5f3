/*
 * Implements the UI tree: building and destroying nodes, searching them, feeding clicks and text
 * into them, and dumping them as text. Input enters through Screen, which checks that the target
 * is active and interactable, then raises the button's handlers or passes text to the InputField,
 * which filters it, updates its bound views and raises its own event. Handlers may change or
 * destroy the tree while they run, so the input methods hold the node by a shared pointer.
 * Destruction first unlinks the top node, then marks the subtree.
 */
#include "platform/ui.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <utility>

namespace zarnovel::platform::ui {
namespace {

// Reads one code point of UTF-8 at `i` and moves past it. A malformed sequence
// (overlong form, surrogate, beyond U+10FFFF, cut short) yields false and moves
// past its first byte only, so the rest of the text is still read.
bool NextCodePoint(std::string_view s, std::size_t& i, char32_t& out) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t length = 0;
  char32_t c = 0;
  // Smallest code point that needs this many bytes. The check after decoding uses it to refuse
  // overlong forms: C0 80 decodes to 0, below 0x80.
  char32_t least = 0;
  if (lead < 0x80) {
    out = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07;
    least = 0x10000;
  } else {
    ++i;
    return false;
  }
  if (i + length > s.size()) {
    ++i;
    return false;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    // Each continuation byte adds six bits: for C3 A9, 0x03 shifted left by 6 and joined with 0x29
    // gives 0xE9.
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return false;
  }
  out = c;
  i += length;
  return true;
}

// The reverse of NextCodePoint; it does no checking and expects a valid code point. 0x20AC becomes
// E2 82 AC.
void AppendUtf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code points from 0x10000 up take a surrogate pair in UTF-16, so they count as two towards
// characterLimit.
std::size_t Utf16Units(char32_t c) {
  return c >= 0x10000 ? 2 : 1;
}

bool IsAsciiLetterOrDigit(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
}

// Tests a node before its children. With ActiveOnly an inactive node ends the search of its whole
// branch, since nothing below it can be active in the hierarchy.
NodePtr FindIf(const NodePtr& node, Match match, const std::function<bool(const Node&)>& pred) {
  if (match == Match::ActiveOnly && !node->activeInHierarchy()) return nullptr;
  if (pred(*node)) return node;
  for (const auto& child : node->children())
    if (auto found = FindIf(child, match, pred)) return found;
  return nullptr;
}

bool HasActiveEventSystem(const Node& node) {
  if (!node.activeInHierarchy()) return false;
  if (node.eventSystem) return true;
  return std::any_of(node.children().begin(), node.children().end(),
                     [](const NodePtr& c) { return HasActiveEventSystem(*c); });
}

// Escapes line breaks, tabs, quotes and backslashes so that a text stays on its node's one line of
// the dump.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string Number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// Skipping an inactive node skips its subtree too, because the return comes before the recursion.
// With includeInactive, a destroyed node is labelled as destroyed rather than inactive.
void DescribeInto(std::string& out, const Node& node, int depth, DescribeOptions options) {
  const bool active = node.activeInHierarchy();
  if (!active && !options.includeInactive) return;
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += node.name;
  if (node.canvas) out += " [canvas sort=" + std::to_string(node.canvas->sortOrder) + "]";
  if (node.eventSystem) out += " [event system]";
  if (const auto& image = node.image) {
    out += " [image";
    if (!image->enabled) out += " off";
    if (image->filledHorizontal) out += " fill=" + Number(image->fillAmount);
    if (image->picture) out += " picture=" + image->picture->filename().string();
    out += "]";
  }
  if (node.text) out += " [text " + Quoted(node.text->text) + "]";
  if (const auto& button = node.button)
    out += button->interactable ? " [button]" : " [button disabled]";
  if (const auto& input = node.inputField) {
    out += " [input " + Quoted(input->text());
    if (input->characterLimit > 0) out += " limit=" + std::to_string(input->characterLimit);
    if (input->contentType == ContentType::LettersAndDigits) out += " letters-digits";
    if (!input->interactable) out += " disabled";
    out += "]";
  }
  if (node.scrollView) out += " [scroll]";
  if (node.grid) out += " [grid columns=" + std::to_string(node.grid->columns) + "]";
  if (node.layoutGroup)
    out += node.layoutGroup->axis == Axis::Vertical ? " [vertical]" : " [horizontal]";
  if (node.destroyed())
    out += " (destroyed)";
  else if (!active)
    out += " (inactive)";
  out += '\n';
  for (const auto& child : node.children()) DescribeInto(out, *child, depth + 1, options);
}

}  // namespace

// ---- Rect, Canvas -------------------------------------------------------------

Rect Rect::TopLeft(float x, float y, float width, float height) {
  Rect r;
  r.anchorMin = r.anchorMax = r.pivot = {0, 1};
  // y is negated because the tree's y axis points up: TopLeft(10, 20, ...) puts the pivot at {10,
  // -20} from the parent's top-left corner.
  r.position = {x, -y};
  r.size = {width, height};
  return r;
}

Rect Rect::Centered(float width, float height) {
  Rect r;
  r.size = {width, height};
  return r;
}

Rect Rect::Fill(float inset) {
  Rect r;
  r.anchorMin = {0, 0};
  r.anchorMax = {1, 1};
  // The anchors already span the parent and size is added to that span, so an inset of 8 gives
  // -16, which the centred pivot splits into 8 on each side.
  r.size = {-2 * inset, -2 * inset};
  return r;
}

float Canvas::Scale(Vec2 screenPixels) const {
  if (referenceResolution.x <= 0 || referenceResolution.y <= 0) return 1;
  // The smaller ratio wins: a 1920x1080 reference on a 960x1080 screen gives min(0.5, 1) = 0.5.
  // The check above keeps a zero reference out of the division.
  return std::min(screenPixels.x / referenceResolution.x, screenPixels.y / referenceResolution.y);
}

// ---- InputField ---------------------------------------------------------------

bool InputField::Accepts(char32_t c) const {
  if (!multiLine && (c == U'\n' || c == U'\r' || c == U'\t')) return false;
  if (contentType == ContentType::LettersAndDigits) return IsAsciiLetterOrDigit(c);
  return true;
}

bool InputField::Append(char32_t c) {
  if (!Accepts(c)) return false;
  const std::size_t units = Utf16Units(c);
  // A character is taken whole or not at all: with a limit of 5 and 4 units used, one that needs
  // two units is refused.
  if (characterLimit > 0 && units_ + units > characterLimit) return false;
  AppendUtf8(text_, c);
  units_ += units;
  Changed();
  return true;
}

bool InputField::SetText(std::string_view utf8) {
  std::string next;
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    if (!NextCodePoint(utf8, i, c) || !Accepts(c)) continue;
    const std::size_t u = Utf16Units(c);
    // Refused characters are skipped, but the first one that does not fit ends the text, even if a
    // later one would. With limit 3, "ab", a two-unit character and "c" give "ab".
    if (characterLimit > 0 && units + u > characterLimit) break;
    AppendUtf8(next, c);
    units += u;
  }
  // Unchanged text raises no event, so a handler that sets the same text again does not start an
  // endless round.
  if (next == text_) return false;
  text_ = std::move(next);
  units_ = units;
  Changed();
  return true;
}

// Brings the views in line with the current text at once, without raising onValueChanged. The
// pointers are weak, so the field does not keep its views alive.
void InputField::BindViews(std::weak_ptr<Node> textView, std::weak_ptr<Node> placeholderView) {
  text_view_ = std::move(textView);
  placeholder_view_ = std::move(placeholderView);
  if (auto view = text_view_.lock(); view && view->text) view->text->text = text_;
  if (auto hint = placeholder_view_.lock()) hint->SetActive(text_.empty());
}

std::string InputField::placeholder() const {
  auto hint = placeholder_view_.lock();
  return hint && hint->text ? hint->text->text : std::string();
}

// Runs after text_ and units_ are both updated. The views are written before the event is raised,
// so handlers find them already showing the new text.
void InputField::Changed() {
  if (auto view = text_view_.lock(); view && view->text) view->text->text = text_;
  if (auto hint = placeholder_view_.lock()) hint->SetActive(text_.empty());
  // A copy: a handler may change the field again while the others still run.
  const std::string now = text_;
  onValueChanged.Raise(now);
}

// ---- Node ---------------------------------------------------------------------

Node::Node(Key, Screen* screen, Node* parent, std::string nodeName)
    : name(std::move(nodeName)), screen_(screen), parent_(parent) {}

Node::~Node() {
  // Children someone else still holds must not point at freed memory.
  for (const auto& child : children_) child->parent_ = nullptr;
}

bool Node::activeInHierarchy() const {
  for (const Node* n = this; n; n = n->parent_)
    if (n->destroyed_ || !n->active_) return false;
  return true;
}

NodePtr Node::AddChild(std::string childName) {
  auto child = std::make_shared<Node>(Key{}, screen_, this, std::move(childName));
  // A destroyed parent has a null screen_ as well, so the child starts with neither a screen nor a
  // live state.
  child->destroyed_ = destroyed_;
  children_.push_back(child);
  return child;
}

NodePtr Node::Find(std::string_view nodeName, Match match) {
  return FindIf(shared_from_this(), match, [&](const Node& n) { return n.name == nodeName; });
}

// The node must be owned by a shared pointer, as those from AddChild and CreateRoot are. A second
// call does nothing.
void Node::Destroy() {
  if (destroyed_) return;
  // Held until the end: the last owner may be the list this node is removed from.
  const NodePtr self = shared_from_this();
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    parent_ = nullptr;
  } else if (screen_) {
    screen_->Detach(*this);
  }
  // Comes last because it clears screen_, which the detaching of a root above still needs.
  MarkDestroyed();
}

// Descendants keep their parent_ and child links, so a destroyed subtree can still be walked by
// whoever holds it.
void Node::MarkDestroyed() {
  destroyed_ = true;
  screen_ = nullptr;
  // Dropping the handlers also breaks cycles of handlers that hold their own node.
  // A click under way keeps the handler list it started with.
  if (button) button->onClick.Clear();
  if (inputField) inputField->onValueChanged.Clear();
  for (const auto& child : children_) child->MarkDestroyed();
}

// ---- ScopedNode ---------------------------------------------------------------

ScopedNode& ScopedNode::operator=(ScopedNode&& other) noexcept {
  // The exchange empties the source, so its destructor destroys nothing. The node held here before
  // is destroyed by Reset, and moving onto itself is a no-op.
  if (this != &other) Reset(std::exchange(other.node_, nullptr));
  return *this;
}

void ScopedNode::Reset(NodePtr node) {
  // The new node is in place before the old one is destroyed.
  const NodePtr old = std::exchange(node_, std::move(node));
  if (old) old->Destroy();
}

// ---- Screen -------------------------------------------------------------------

Screen::~Screen() {
  // Nodes may outlive the screen through other holders; marking them clears their screen_ so that
  // none points at the dead screen. The list is emptied first.
  const auto roots = std::exchange(roots_, {});
  for (const auto& root : roots) root->MarkDestroyed();
}

NodePtr Screen::CreateCanvas(std::string name, int sortOrder, Vec2 referenceResolution) {
  // The exchange disarms the switch before throwing, so one call fails and the next succeeds. No
  // root has been added at that point.
  if (auto reason = std::exchange(failNextCanvas_, std::nullopt)) throw std::runtime_error(*reason);
  auto root = CreateRoot(std::move(name));
  root->canvas.emplace(Canvas{referenceResolution, sortOrder});
  return root;
}

NodePtr Screen::CreateRoot(std::string name) {
  auto root = std::make_shared<Node>(Node::Key{}, this, nullptr, std::move(name));
  roots_.push_back(root);
  return root;
}

void Screen::Detach(Node& root) {
  // Compares addresses, so roots with equal names are not confused. Node::Destroy holds its own
  // pointer to the root during this call, which keeps the reference valid.
  std::erase_if(roots_, [&](const NodePtr& r) { return r.get() == &root; });
}

std::vector<NodePtr> Screen::Canvases() const {
  std::vector<NodePtr> canvases;
  std::copy_if(roots_.begin(), roots_.end(), std::back_inserter(canvases),
               [](const NodePtr& r) { return r->canvas.has_value(); });
  // The stable sort keeps creation order among equals: A with order 5, then B and C with order 0,
  // come out as B, C, A.
  std::stable_sort(canvases.begin(), canvases.end(), [](const NodePtr& a, const NodePtr& b) {
    return a->canvas->sortOrder < b->canvas->sortOrder;
  });
  return canvases;
}

bool Screen::HasEventSystem() const {
  return std::any_of(roots_.begin(), roots_.end(),
                     [](const NodePtr& r) { return HasActiveEventSystem(*r); });
}

NodePtr Screen::Find(std::string_view name, Match match) const {
  for (const auto& root : roots_)
    if (auto found = FindIf(root, match, [&](const Node& n) { return n.name == name; }))
      return found;
  return nullptr;
}

bool Screen::Click(Node& node) {
  if (!node.activeInHierarchy() || !node.button || !node.button->interactable) return false;
  // The handlers may destroy this node, its canvas or the whole tree above it.
  const NodePtr keep = node.shared_from_this();
  node.button->onClick.Raise();
  return true;
}

// The search asks for a button part, so an active label of the same name is passed over. A
// disabled button does match and ends the search: the result is then false, even if an enabled one
// follows.
bool Screen::Click(std::string_view name) {
  for (const auto& root : roots_)
    if (auto found = FindIf(root, Match::ActiveOnly,
                            [&](const Node& n) { return n.name == name && n.button; }))
      return Click(*found);
  return false;
}

bool Screen::Type(Node& node, std::string_view utf8) {
  // Evaluated afresh after each character, since a handler can deactivate, disable or destroy the
  // field halfway through the text.
  const auto takesInput = [&] {
    return node.activeInHierarchy() && node.inputField && node.inputField->interactable;
  };
  if (!takesInput()) return false;
  const NodePtr keep = node.shared_from_this();
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    if (!NextCodePoint(utf8, i, c)) continue;
    node.inputField->Append(c);
    // A change handler may have closed the field.
    if (!takesInput()) break;
  }
  // True says that the field was open to input at the start, even if it refused every character.
  return true;
}

bool Screen::SetText(Node& node, std::string_view utf8) {
  if (!node.activeInHierarchy() || !node.inputField || !node.inputField->interactable) return false;
  const NodePtr keep = node.shared_from_this();
  // The result is ignored: a paste that leaves the text unchanged still counts as taken.
  node.inputField->SetText(utf8);
  return true;
}

std::string Screen::Describe(const Node& node, DescribeOptions options) {
  std::string out;
  DescribeInto(out, node, 0, options);
  return out;
}

// Walks canvas roots only, so a root made just for the event system does not appear in the dump.
std::string Screen::Describe(DescribeOptions options) const {
  std::string out;
  for (const auto& canvas : Canvases()) DescribeInto(out, *canvas, 0, options);
  return out;
}

}  // namespace zarnovel::platform::ui
