/*
 * Builds small node trees on a Screen and checks what lookup, clicks, text entry and the text dump
 * make of them. Tests create canvases, attach parts such as a button or an input field to child
 * nodes, then act through the Screen and compare return values, handler logs and dumps. Ownership
 * runs through many of them: nodes are shared pointers, destroying one detaches it at once, and a
 * handle still held can be queried afterwards. The input rules run as a parameterized suite on the
 * same fixture, while scale and rectangle arithmetic need no tree.
 */
#include "platform/ui.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnovel::platform::ui {
namespace {

// Members are destroyed in reverse order, so `screen` goes before `clicks`. Handlers stored in the
// tree capture `this` and write to `clicks`, which is why the log is declared first.
class UiTreeTest : public ::testing::Test {
 protected:
  // A button under `canvas` that records its clicks.
  NodePtr AddButton(const NodePtr& canvas, std::string name) {
    auto node = canvas->AddChild(name);
    node->button.emplace();
    // `name` is captured by value because the handler runs long after the parameter is gone.
    node->button->onClick.Add([this, name] { clicks.push_back(name); });
    return node;
  }

  std::vector<std::string> clicks;
  Screen screen;
};

TEST_F(UiTreeTest, FindIsDepthFirstInChildOrderAndCanSkipInactiveSubtrees) {
  auto first = screen.CreateCanvas("First");
  auto panel = first->AddChild("Panel");
  auto deep = panel->AddChild("Item");  // reached before the shallower one below
  auto shallow = first->AddChild("Item");
  // The sort order of -10 would put this canvas first if lookup followed drawing order. Finding
  // `deep` below shows that roots are searched in creation order instead.
  auto second = screen.CreateCanvas("Second", -10);
  auto other = second->AddChild("Item");

  EXPECT_EQ(screen.Find("Item"), deep);
  EXPECT_EQ(first->Find("First"), first);  // the node itself counts
  EXPECT_EQ(panel->Find("Item"), deep);
  EXPECT_EQ(screen.Find("Missing"), nullptr);

  panel->SetActive(false);
  EXPECT_FALSE(deep->activeInHierarchy());
  EXPECT_TRUE(deep->activeSelf());
  // Without a Match argument inactive nodes are still found, so the result is the same as before
  // the panel was switched off.
  EXPECT_EQ(screen.Find("Item"), deep);
  EXPECT_EQ(screen.Find("Item", Match::ActiveOnly), shallow);

  // Both Items under First are now hidden, one by its panel and one by the canvas, so the search
  // has to move on to the next root.
  first->SetActive(false);
  EXPECT_EQ(screen.Find("Item", Match::ActiveOnly), other);

  // The local handle still holds the node, yet the parent drops it from its children immediately.
  // Lookup depends on the tree and not on who else owns the node.
  other->Destroy();
  EXPECT_EQ(screen.Find("Item", Match::ActiveOnly), nullptr);
  EXPECT_EQ(second->children().size(), 0u);
}

TEST_F(UiTreeTest, CanvasesComeInDrawingOrderAndDestroyedOnesLeave) {
  auto top = screen.CreateCanvas("Top", 5000);
  auto low = screen.CreateCanvas("Low", -1);
  auto tieA = screen.CreateCanvas("TieA", 0);
  // A root without a canvas part counts as a root but is left out of Canvases() and of the
  // screen's description.
  screen.CreateRoot("NoCanvas");
  auto tieB = screen.CreateCanvas("TieB", 0);

  // Order is by ascending sort value, and equal values keep creation order: -1, then TieA before
  // TieB at 0, then 5000.
  EXPECT_EQ(screen.Canvases(), (std::vector<NodePtr>{low, tieA, tieB, top}));
  EXPECT_EQ(screen.Describe(),
            "Low [canvas sort=-1]\nTieA [canvas sort=0]\nTieB [canvas sort=0]\n"
            "Top [canvas sort=5000]\n");

  tieA->Destroy();
  EXPECT_TRUE(tieA->destroyed());
  EXPECT_EQ(tieA->screen(), nullptr);
  EXPECT_EQ(screen.Canvases(), (std::vector<NodePtr>{low, tieB, top}));
  // Five roots were created and one destroyed. The remaining four include NoCanvas, which the
  // three-entry canvas list above doesn't show.
  EXPECT_EQ(screen.roots().size(), 4u);
}

TEST_F(UiTreeTest, ClickRunsHandlersOnlyOnActiveInteractableButtons) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // gets both nodes so that a row can disable the button itself or its ancestor.
    void (*prepare)(Node& canvas, Node& button);
    bool taken;
  };
  const Case cases[] = {
      {"plain", [](Node&, Node&) {}, true},
      {"button inactive", [](Node&, Node& b) { b.SetActive(false); }, false},
      {"canvas inactive", [](Node& c, Node&) { c.SetActive(false); }, false},
      {"not interactable", [](Node&, Node& b) { b.button->interactable = false; }, false},
      {"no button part", [](Node&, Node& b) { b.button.reset(); }, false},
      {"destroyed", [](Node&, Node& b) { b.Destroy(); }, false},
      {"canvas destroyed", [](Node& c, Node&) { c.Destroy(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clicks.clear();
    auto canvas = screen.CreateCanvas("Canvas");
    // Holding the button here keeps the node alive in the rows that destroy it, so Click can still
    // be handed a valid reference and has to refuse it by state.
    auto button = AddButton(canvas, "Ok");
    c.prepare(*canvas, *button);
    EXPECT_EQ(screen.Click(*button), c.taken);
    EXPECT_EQ(clicks.size(), c.taken ? 1u : 0u);
    // Clears the screen for the next row. In the row that already destroyed the canvas this is a
    // second Destroy, which must do no harm.
    canvas->Destroy();
  }
}

TEST_F(UiTreeTest, ClickByNamePicksTheFirstActiveButtonOfThatName) {
  auto canvas = screen.CreateCanvas("Canvas");
  canvas->AddChild("Kapat")->text.emplace();  // same name, no button: skipped
  auto hidden = AddButton(canvas, "Kapat");
  hidden->SetActive(false);
  auto visible = AddButton(canvas, "Kapat");
  // Both buttons record the same name, so "Kapat" alone wouldn't tell which one was pressed. The
  // extra handler marks the visible one, and it also shows that handlers run in the order they
  // were added.
  visible->button->onClick.Add([this] { clicks.push_back("second"); });

  EXPECT_TRUE(screen.Click("Kapat"));
  EXPECT_EQ(clicks, (std::vector<std::string>{"Kapat", "second"}));
  EXPECT_FALSE(screen.Click("Yok"));
}

TEST_F(UiTreeTest, HandlerMayDestroyItsOwnCanvasAndTheTreeIsFreed) {
  std::weak_ptr<Node> watchCanvas;
  std::weak_ptr<Node> watchButton;
  // A raw pointer lets the test press the button without owning it. A NodePtr kept here would hold
  // the tree and make the expiry checks meaningless.
  Node* button = nullptr;
  {
    auto canvas = screen.CreateCanvas("Canvas");
    auto node = canvas->AddChild("Kapat");
    node->button.emplace();
    // The handler holds its own canvas: a cycle that destroying must break.
    node->button->onClick.Add([this, canvas] {
      clicks.push_back("close");
      canvas->Destroy();
      // Adding to a destroyed node must still return a usable node, since the result is
      // dereferenced. Nothing may reappear on the screen because of it, which the empty root list
      // below confirms.
      canvas->AddChild("Late")->name = "touched after destroy";
    });
    node->button->onClick.Add([this] { clicks.push_back("after"); });
    watchCanvas = canvas;
    watchButton = node;
    button = node.get();
  }
  // Only the screen (and the handler) hold the tree now.
  EXPECT_TRUE(screen.Click(*button));
  EXPECT_TRUE(screen.roots().empty());
  // Handlers of the press under way still ran; nothing keeps the tree alive afterwards.
  EXPECT_EQ(clicks, (std::vector<std::string>{"close", "after"}));
  // Expiry proves that the chain from canvas to button to handler and back to canvas was cut. With
  // shared pointers alone it would never be freed.
  EXPECT_TRUE(watchCanvas.expired());
  EXPECT_TRUE(watchButton.expired());
}

TEST_F(UiTreeTest, ScopedNodeDestroysOnScopeExitAndSurvivesTheScreen) {
  std::weak_ptr<Node> watch;
  {
    ScopedNode owned{screen.CreateCanvas("Owned")};
    watch = owned.get();
    // After the move only `moved` is responsible for the node. The root count of 1 shows that
    // emptying `owned` didn't destroy what it used to hold.
    ScopedNode moved = std::move(owned);
    EXPECT_FALSE(owned);
    EXPECT_EQ(screen.roots().size(), 1u);
  }
  EXPECT_TRUE(screen.roots().empty());
  EXPECT_TRUE(watch.expired());

  ScopedNode outlives;
  NodePtr child;
  {
    Screen shortLived;
    // The node is handed to an owner declared outside the Screen's scope, so the Screen dies
    // first. It has to mark its nodes destroyed and clear their link to it, or the later Reset
    // would reach into a dead object.
    outlives.Reset(shortLived.CreateCanvas("Canvas"));
    child = outlives->AddChild("Child");
  }
  EXPECT_TRUE(outlives->destroyed());
  EXPECT_EQ(outlives->screen(), nullptr);
  EXPECT_FALSE(child->activeInHierarchy());
  outlives.Reset();  // the screen is gone: nothing to detach from
  // The handle keeps the child alive after its parent has been released, so the parent link must
  // read as null and not dangle.
  EXPECT_EQ(child->parent(), nullptr);
}

TEST_F(UiTreeTest, EventSystemIsFoundOnlyWhileActive) {
  EXPECT_FALSE(screen.HasEventSystem());
  auto root = screen.CreateRoot("EventSystem");
  auto inner = root->AddChild("Inner");
  // The part sits on an inner node and the root is the one switched off later, so the check has to
  // look at activity through the whole hierarchy.
  inner->eventSystem.emplace();
  EXPECT_TRUE(screen.HasEventSystem());
  root->SetActive(false);
  EXPECT_FALSE(screen.HasEventSystem());
}

TEST(UiCanvasScale, WholeReferenceAreaStaysVisible) {
  struct Case {
    Vec2 reference;
    Vec2 screenPixels;
    float scale;
  };
  // The expected scale is the smaller of the width and height ratios. For 3840x940 against
  // 1920x940 these are 2 and 1, giving 1; for 960x940 they are 0.5 and 1, giving 0.5. A reference
  // of zero size falls back to 1 and avoids a division by zero.
  const Case cases[] = {
      {{1920, 940}, {1920, 940}, 1.0f}, {{1920, 940}, {960, 940}, 0.5f},
      {{1920, 940}, {3840, 940}, 1.0f}, {{1920, 940}, {3840, 1880}, 2.0f},
      {{0, 0}, {1280, 720}, 1.0f},
  };
  for (const auto& c : cases) {
    Canvas canvas{c.reference, 0};
    EXPECT_FLOAT_EQ(canvas.Scale(c.screenPixels), c.scale)
        << c.screenPixels.x << "x" << c.screenPixels.y;
  }
}

TEST(UiRect, HelpersPlaceFromTheTopLeftCentreAndFill) {
  const Rect title = Rect::TopLeft(32, 24, 1256, 48);
  EXPECT_EQ(title.anchorMin, (Vec2{0, 1}));
  EXPECT_EQ(title.anchorMax, (Vec2{0, 1}));
  EXPECT_EQ(title.pivot, (Vec2{0, 1}));
  // Callers give the distance down from the top edge, while positions grow upwards, so 24 is
  // stored as -24.
  EXPECT_EQ(title.position, (Vec2{32, -24}));
  EXPECT_EQ(title.size, (Vec2{1256, 48}));

  const Rect fill = Rect::Fill(16);
  EXPECT_EQ(fill.anchorMin, (Vec2{0, 0}));
  EXPECT_EQ(fill.anchorMax, (Vec2{1, 1}));
  // With anchors at opposite corners, size is the difference from the parent's size. A margin of
  // 16 on both sides makes it -32 on each axis.
  EXPECT_EQ(fill.size, (Vec2{-32, -32}));

  EXPECT_EQ(Rect::Centered(1320, 840).size, (Vec2{1320, 840}));
  EXPECT_EQ(Rect::Centered(1320, 840).anchorMin, (Vec2{0.5f, 0.5f}));
}

struct InputCase {
  const char* name;
  // Zero means no limit, as the rows with 0 that still accept text show.
  std::size_t limit;
  ContentType content;
  const char* input;
  const char* typed;   // result of typing character by character
  const char* pasted;  // result of pasting over an empty field
};

class UiInputTest : public UiTreeTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(UiInputTest, TypingAndPastingFollowTheFieldRules) {
  const auto& c = GetParam();
  auto canvas = screen.CreateCanvas("Canvas");
  auto field = canvas->AddChild("Field");
  auto& input = field->inputField.emplace();
  input.characterLimit = c.limit;
  input.contentType = c.content;

  // Type reports that the field took input, not that every character was accepted: "ab-12 c!"
  // returns true although three of its characters are refused.
  EXPECT_TRUE(screen.Type(*field, c.input));
  EXPECT_EQ(input.text(), c.typed);

  // Setting the same text again returns false, so this expectation needs each row to leave
  // something typed. It also empties the field so that the paste starts from nothing.
  EXPECT_TRUE(input.SetText(""));
  EXPECT_TRUE(screen.SetText(*field, c.input));
  EXPECT_EQ(input.text(), c.pasted);
}

constexpr auto kCode = ContentType::LettersAndDigits;
constexpr auto kAny = ContentType::Standard;
// The limit counts UTF-16 units. In the row with limit 3, the two-byte character takes one unit
// and the four-byte one takes two, so the field is full and "z" is refused. Some literals are
// split because a hex escape would otherwise swallow a following hex digit such as "7" or "c". Row
// names become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, UiInputTest,
    ::testing::Values(
        InputCase{"code_limit", 16, kCode, "12345678901234567", "1234567890123456",
                  "1234567890123456"},
        InputCase{"code_refuses_symbols", 16, kCode, "ab-12 c!", "ab12c", "ab12c"},
        InputCase{"code_refuses_non_ascii", 16, kCode,
                  "\xC5\x9F"
                  "7\xC4\xB0"
                  "x\xD9\xA3",
                  "7x", "7x"},
        InputCase{"single_line_refuses_breaks", 0, kAny, "a\nb\tc\r", "abc", "abc"},
        InputCase{"non_ascii_counts_utf16", 3, kAny, "\xC3\xA7\xF0\x9F\x98\x80z",
                  "\xC3\xA7\xF0\x9F\x98\x80", "\xC3\xA7\xF0\x9F\x98\x80"},
        // A pair that no longer fits is refused whole; typing goes on, a paste is cut there.
        InputCase{"pair_never_split", 3, kAny,
                  "ab\xF0\x9F\x98\x80"
                  "c",
                  "abc", "ab"},
        InputCase{"malformed_utf8_dropped", 0, kAny,
                  "a\xC3"
                  "b\xFF\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80"
                  "c",
                  "abc", "abc"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(UiTreeTest, FieldsTakeNoInputWhileInactiveOrNotInteractable) {
  auto canvas = screen.CreateCanvas("Canvas");
  auto field = canvas->AddChild("Field");
  auto& input = field->inputField.emplace();
  input.SetText("keep");

  input.interactable = false;
  EXPECT_FALSE(screen.Type(*field, "x"));
  EXPECT_FALSE(screen.SetText(*field, "x"));
  input.interactable = true;
  // The field's own flags are back on here, so the refusals that follow come from the inactive
  // ancestor alone.
  canvas->SetActive(false);
  EXPECT_FALSE(screen.Type(*field, "x"));
  EXPECT_FALSE(screen.SetText(*field, "x"));
  EXPECT_FALSE(screen.Type(*canvas, "x"));  // no field at all
  EXPECT_EQ(input.text(), "keep");
}

TEST_F(UiTreeTest, ValueChangedReportsEveryAcceptedChange) {
  auto canvas = screen.CreateCanvas("Canvas");
  auto field = canvas->AddChild("KodGiris");
  auto& input = field->inputField.emplace();
  input.contentType = ContentType::LettersAndDigits;
  input.characterLimit = 3;
  std::vector<std::string> seen;
  input.onValueChanged.Add([&](const std::string& text) { seen.push_back(text); });

  screen.Type(*field, "1-2345");
  // "1", "2" and "3" each raise one event with the whole text so far. The hyphen is refused and
  // "4" and "5" exceed the limit of 3, so none of them is reported.
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "12", "123"}));
  seen.clear();
  EXPECT_FALSE(input.SetText("1 2 3"));  // same text after the rules: no change
  EXPECT_TRUE(screen.SetText(*field, "9"));
  EXPECT_EQ(seen, (std::vector<std::string>{"9"}));
}

TEST_F(UiTreeTest, ChangeHandlerMayDestroyTheFieldWhileTyping) {
  auto canvas = screen.CreateCanvas("Canvas");
  auto field = canvas->AddChild("Field");
  auto& input = field->inputField.emplace();
  int changes = 0;
  // The handler owns the canvas that owns the handler, so once the local handles are dropped this
  // capture is what keeps the nodes reachable besides the screen.
  input.onValueChanged.Add([&, canvas](const std::string&) {
    ++changes;
    canvas->Destroy();
  });
  // No other holder (a weak one included, which would keep the memory): the tree
  // is freed when the handler lets go of it, while typing is still under way.
  Node& raw = *field;
  canvas.reset();
  field.reset();

  EXPECT_TRUE(screen.Type(raw, "abc"));
  // Only "a" gets through. Once the handler has destroyed the field, typing must stop without
  // touching it again for "b" and "c".
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(screen.roots().empty());
}

TEST_F(UiTreeTest, BoundViewsShowTheTextOrThePlaceholder) {
  auto canvas = screen.CreateCanvas("Canvas");
  auto cell = canvas->AddChild("KodGiris");
  auto& input = cell->inputField.emplace();
  auto textView = cell->AddChild("Text");
  textView->text.emplace();
  auto hint = cell->AddChild("Placeholder");
  hint->text.emplace().text = "Yanıt kodu";
  input.BindViews(textView, hint);
  // The placeholder is read from the bound hint node, so its text has to be set for this to match.
  EXPECT_EQ(input.placeholder(), "Yanıt kodu");

  EXPECT_EQ(Screen::Describe(*cell),
            "KodGiris [input \"\"]\n  Text [text \"\"]\n  Placeholder [text \"Yanıt kodu\"]\n");
  screen.Type(*cell, "42");
  EXPECT_EQ(textView->text->text, "42");
  // The hint is hidden by deactivating its node, which is why the next description leaves it out
  // altogether. Emptying the field brings it back.
  EXPECT_FALSE(hint->activeSelf());
  EXPECT_EQ(Screen::Describe(*cell), "KodGiris [input \"42\"]\n  Text [text \"42\"]\n");
  input.SetText("");
  EXPECT_TRUE(hint->activeSelf());
}

TEST_F(UiTreeTest, DescribeShowsNamesPartsAndVisibleTexts) {
  auto canvas = screen.CreateCanvas("Canvas", 5000, {1920, 940});
  auto card = canvas->AddChild("Kart");
  card->image.emplace();
  auto bar = card->AddChild("Bar");
  auto& fill = bar->image.emplace();
  fill.filledHorizontal = true;
  fill.fillAmount = 0.25f;
  // Only the file name reaches the description, so the dump doesn't depend on where resources are
  // installed.
  fill.picture = std::filesystem::path("/app/Resources/ShellUI/logo.png");
  fill.enabled = false;
  // The line break and quotes check that text is escaped: each node has to stay on one line of the
  // dump.
  card->AddChild("Baslik")->text.emplace().text = "Destek ve tanı\n\"iki\" satır";
  auto area = card->AddChild("Dugmeler");
  area->grid.emplace().columns = 3;
  auto copy = area->AddChild("Tanıyı kopyala");
  copy->button.emplace();
  copy->AddChild("Label")->text.emplace().text = "Tanıyı kopyala";
  auto off = area->AddChild("Geri");
  off->button.emplace().interactable = false;
  auto code = area->AddChild("KodGiris");
  auto& input = code->inputField.emplace();
  input.characterLimit = 16;
  input.contentType = ContentType::LettersAndDigits;
  auto scroll = card->AddChild("TaniAlani");
  scroll->scrollView.emplace();
  scroll->layoutGroup.emplace();
  // Inactive nodes are dropped from the default dump, so the long expectation below has no entry
  // for this one.
  card->AddChild("Gizli")->SetActive(false);

  EXPECT_EQ(screen.Describe(),
            "Canvas [canvas sort=5000]\n"
            "  Kart [image]\n"
            "    Bar [image off fill=0.25 picture=logo.png]\n"
            "    Baslik [text \"Destek ve tanı\\n\\\"iki\\\" satır\"]\n"
            "    Dugmeler [grid columns=3]\n"
            "      Tanıyı kopyala [button]\n"
            "        Label [text \"Tanıyı kopyala\"]\n"
            "      Geri [button disabled]\n"
            "      KodGiris [input \"\" limit=16 letters-digits]\n"
            "    TaniAlani [scroll] [vertical]\n");
  // Find returns inactive nodes by default, which makes the node available here. The option then
  // lists it with a mark, whereas the plain call below yields an empty string even though the node
  // was asked for directly.
  EXPECT_EQ(Screen::Describe(*card->Find("Gizli"), {.includeInactive = true}),
            "Gizli (inactive)\n");
  EXPECT_EQ(Screen::Describe(*card->Find("Gizli")), "");
}

}  // namespace
}  // namespace zarnovel::platform::ui
