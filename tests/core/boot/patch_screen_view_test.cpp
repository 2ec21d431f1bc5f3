/*
 * Drives the boot loading screen's view, both through the PatchScreen holder and through the
 * view's own methods, and checks what its UI elements show. Most tests build a view on the full
 * canvas, feed it progress, status and errors, and read back texts, fill amounts and visibility.
 * The holder keeps its record apart from the view: a view attached late picks up what was stored
 * before, and recording goes on after the view is destroyed. Button actions append a name to a
 * shared list, which proves which of them ran and in what order. Simulated frames supply the
 * visible time that the support button waits for.
 */
#include "core/boot/patch_screen_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/boot/patch_screen.hpp"
#include "kit/test_platform.hpp"
#include "shell/device_info_writer.hpp"
#include "shell/shell.hpp"

namespace zarnovel::core {
namespace {
namespace ui = platform::ui;
using platform::LogType;

class PatchScreenViewTest : public ::testing::Test {
 protected:
  // A view with the full canvas, as the boot scene makes it.
  PatchScreenView& MakeView() {
    auto& object = tp.engine().world.CreateObject("PatchScreen");
    return object.AddComponent<PatchScreenView>(PatchScreenView::BuildCanvas(tp.engine().ui()));
  }
  // An absent node counts as hidden, so a view with missing elements can be asked too. Activity is
  // taken over the hierarchy, not from the node alone.
  static bool Shown(const ui::NodePtr& node) { return node && node->activeInHierarchy(); }
  // Unlike Shown, this needs a node that exists and carries a text part.
  static std::string TextOf(const ui::NodePtr& node) { return node->text->text; }

  // The hex escape ends at P, which is no hex digit, so the file holds four bytes: 0x89, P, N, G.
  // That is enough for tests that check which file is chosen and never decode it.
  void WritePicture(const std::string& name) {
    testkit::WriteFile(tp.folders().resources / (name + ".png"), "\x89PNG");
  }

  testkit::TestPlatform tp;
  std::vector<std::string> calls;
  // The action holds the fixture by pointer and its own copy of the name, so it may outlive the
  // argument but not the test.
  ScreenAction Record(std::string name) {
    return [this, name] { calls.push_back(name); };
  }
};

TEST_F(PatchScreenViewTest, ProgressIsClampedAndThePercentageRoundsHalvesToEven) {
  auto& view = MakeView();
  struct Case {
    float value;
    float fill;
    const char* percent;
  };
  // 0.125 and 0.875 are exact in binary, so they give true halves: 12.5 goes to 12 and 87.5 to 88,
  // the even neighbour each time. Rounding halves up would turn the first into 13%.
  const Case cases[] = {{-0.5f, 0, "0%"},        {1.5f, 1, "100%"},       {0.5f, 0.5f, "50%"},
                        {0.125f, 0.125f, "12%"}, {0.875f, 0.875f, "88%"}, {0.07f, 0.07f, "7%"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    PatchScreen::SetProgress(c.value);  // through the holder, as the stages do
    EXPECT_FLOAT_EQ(view.elements().barFill->image->fillAmount, c.fill);
    EXPECT_EQ(TextOf(view.elements().percentText), c.percent);
    view.SetProgress(c.value);  // and straight to the view
    EXPECT_FLOAT_EQ(view.elements().barFill->image->fillAmount, c.fill);
  }
}

TEST_F(PatchScreenViewTest, PicturesComeFromTheShippedResourcesOrAreDisabledWithAWarning) {
  // The picture has to be on disk before the view is made, because the checks follow at once with
  // no frame run in between.
  WritePicture("ShellUI/logo");  // the background is missing
  auto& view = MakeView();

  const auto& logo = view.elements().logo->image;
  EXPECT_TRUE(logo->enabled);
  ASSERT_TRUE(logo->picture.has_value());
  EXPECT_EQ(logo->picture->filename(), "logo.png");
  EXPECT_FALSE(tp.console().Contains("görsel yok: Resources/ShellUI/logo"));

  // A missing picture switches the image off, and the warning names the resource by its path
  // without the file extension.
  EXPECT_FALSE(view.elements().background->image->enabled);
  EXPECT_TRUE(tp.console().Contains(LogType::Warning,
                                    "[PatchScreen] görsel yok: Resources/ShellUI/load_screen"));
}

TEST_F(PatchScreenViewTest, AViewAttachedAfterAnErrorShowsItWithItsButtonsAtOnce) {
  // No view exists during these three calls, so the holder has to store progress, support action,
  // error and both error actions, and hand them over when the view attaches.
  PatchScreen::Step(0.3f, "Güncelleme aranıyor…");
  PatchScreen::ShowSupportButton(Record("support"));
  PatchScreen::ShowError("Bu sürüm artık desteklenmiyor.", Record("retry"), Record("store"));

  auto& view = MakeView();
  const auto& e = view.elements();
  EXPECT_TRUE(view.HataAcik());
  EXPECT_EQ(TextOf(e.errorText), "Bu sürüm artık desteklenmiyor.");
  EXPECT_TRUE(Shown(e.errorText));
  EXPECT_FALSE(Shown(e.statusText));
  EXPECT_TRUE(Shown(e.retryButton));
  EXPECT_TRUE(Shown(e.storeButton));
  EXPECT_TRUE(Shown(e.supportButton));  // with an error, no 5 s wait
  EXPECT_EQ(TextOf(e.percentText), "30%");

  EXPECT_TRUE(tp.engine().ui().Click(*e.storeButton));
  EXPECT_TRUE(tp.engine().ui().Click(*e.supportButton));
  EXPECT_EQ(calls, (std::vector<std::string>{"store", "support"}));
  EXPECT_TRUE(view.HataAcik());  // only retry closes the error
}

TEST_F(PatchScreenViewTest, ErrorButtonsFollowTheActionsGiven) {
  struct Case {
    const char* name;
    bool retry, store, support;
  };
  const Case cases[] = {{"none", false, false, false},
                        {"retry only", true, false, false},
                        {"all", true, true, true},
                        {"support only", false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& view = MakeView();
    // An empty ScreenAction means there is no action, and its button must then stay hidden. In
    // "support only" the error alone brings the support button up, as no frame has run and no
    // waiting time has passed.
    view.ShowSupportButton(c.support ? Record("support") : ScreenAction{});
    view.ShowError("hata", c.retry ? Record("retry") : ScreenAction{},
                   c.store ? Record("store") : ScreenAction{});
    const auto& e = view.elements();
    EXPECT_TRUE(Shown(e.errorText));
    EXPECT_EQ(Shown(e.retryButton), c.retry);
    EXPECT_EQ(Shown(e.storeButton), c.store);
    EXPECT_EQ(Shown(e.supportButton), c.support);
    // Ends this round's view, so the next case does not start with an older one beside it.
    tp.engine().world.Destroy(view.gameObject());
  }
}

TEST_F(PatchScreenViewTest, RetryClosesTheErrorBringsBackTheStatusAndRunsTheAction) {
  auto& view = MakeView();
  const auto& e = view.elements();
  PatchScreen::SetStatus("Oyun içeriği indiriliyor…");
  PatchScreen::ShowError("Oyun içeriği indirilemedi.", Record("retry"));
  PatchScreen::SetStatus("arada gelen durum");  // stored and applied, but stays hidden
  EXPECT_FALSE(Shown(e.statusText));
  EXPECT_EQ(TextOf(e.statusText), "arada gelen durum");

  EXPECT_TRUE(tp.engine().ui().Click(*e.retryButton));
  EXPECT_EQ(calls, std::vector<std::string>{"retry"});
  EXPECT_FALSE(view.HataAcik());
  EXPECT_FALSE(Shown(e.errorText));
  EXPECT_FALSE(Shown(e.retryButton));
  EXPECT_TRUE(Shown(e.statusText));

  // Without a retry action the handler does nothing at all.
  view.ShowError("başka", {}, {});
  // Called directly because a retry button without an action is hidden. The count stays at 1 from
  // the click above.
  view.OnRetry();
  EXPECT_TRUE(view.HataAcik());
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(PatchScreenViewTest, RetryActionThatShowsANewErrorKeepsIt) {
  auto& view = MakeView();
  // The action calls ShowError while it is itself the stored retry action. The view therefore has
  // to close the old error before it runs the action; closing it afterwards would wipe "ikinci".
  // The second OnRetry then proves that the new action replaced the old one.
  PatchScreen::ShowError("ilk", [this] {
    calls.push_back("retry");
    PatchScreen::ShowError("ikinci", Record("retry2"));
  });
  view.OnRetry();
  EXPECT_TRUE(view.HataAcik());
  EXPECT_EQ(TextOf(view.elements().errorText), "ikinci");
  view.OnRetry();
  EXPECT_EQ(calls, (std::vector<std::string>{"retry", "retry2"}));
}

TEST_F(PatchScreenViewTest, ClearErrorLeavesAShowingViewAndSparesALaterOne) {
  auto& first = MakeView();
  PatchScreen::ShowError("hata", Record("retry"));
  PatchScreen::ClearError();
  EXPECT_TRUE(first.HataAcik());
  EXPECT_TRUE(Shown(first.elements().retryButton));

  // The first view is still alive and still shows its error. The second one starts from the
  // holder, where ClearError has left nothing to show.
  auto& later = MakeView();
  EXPECT_FALSE(later.HataAcik());
  EXPECT_FALSE(Shown(later.elements().errorText));
  EXPECT_FALSE(Shown(later.elements().retryButton));
}

TEST_F(PatchScreenViewTest, SupportButtonWaitsFiveSecondsOfVisibilityAndNeedsAnAction) {
  auto& view = MakeView();
  const auto& support = view.elements().supportButton;
  // This frame has the kit's default length, so the sums below are approximate: about 4 s, then
  // 4.9 s, then 5.1 s. They work as long as the default frame adds less than 0.1 s.
  tp.RunFrames(1);
  EXPECT_FALSE(Shown(support));  // no action yet

  tp.RunFrames(1, 4.0);
  PatchScreen::ShowSupportButton(Record("support"));
  EXPECT_FALSE(Shown(support));  // about 4 s visible
  tp.RunFrames(1, 0.9);
  EXPECT_FALSE(Shown(support));
  tp.RunFrames(1, 0.2);  // past 5 s: the frame update shows it
  EXPECT_TRUE(Shown(support));

  // Taking the action away hides the button at once, and later frames must not bring it back
  // although the 5 s have long passed.
  PatchScreen::ShowSupportButton({});
  EXPECT_FALSE(Shown(support));
  tp.RunFrames(3);
  EXPECT_FALSE(Shown(support));
}

TEST_F(PatchScreenViewTest, VersionTextNamesTheAppAndThePackageInUse) {
  auto& view = MakeView();
  const auto& version = view.elements().versionText;
  EXPECT_EQ(TextOf(version), "v1.4.0 · paket embedded");

  ShellDeviceInfoWriter::SetPackageVersion("p1-deneme");
  EXPECT_EQ(TextOf(version), "v1.4.0 · paket embedded");  // refreshed on the next status
  PatchScreen::SetStatus("Oyun kodu yükleniyor…");
  EXPECT_EQ(TextOf(version), "v1.4.0 · paket p1-deneme");

  ShellDeviceInfoWriter::SetPackageVersion("");
  // A status of nullopt still counts as a status call, so it refreshes the version text as well.
  PatchScreen::SetStatus(std::nullopt);
  EXPECT_EQ(TextOf(version), "v1.4.0 · paket embedded");
  EXPECT_EQ(TextOf(view.elements().statusText), "");
}

TEST_F(PatchScreenViewTest, MissingElementsAreSkippedByEveryOperation) {
  // Only the root and the status text exist here; every other element stays null. The test keeps
  // its own handles to the nodes and reads the result through them.
  PatchScreenView::Elements only;
  only.root = tp.engine().ui().CreateCanvas("Yarim");
  only.statusText = only.root->AddChild("statusText");
  only.statusText->text.emplace();
  auto& view = tp.engine().world.CreateObject("PatchScreen").AddComponent<PatchScreenView>(only);
  PatchScreen::ShowSupportButton(Record("support"));
  PatchScreen::Step(0.4f, "Başlatılıyor…");
  PatchScreen::ShowError("hata", Record("retry"), Record("store"));
  // Two frames of 3 s pass the 5 s limit, so the frame update reaches the point of showing a
  // support button that is not there.
  tp.RunFrames(2, 3.0);
  // The handlers run their actions without needing a button. Retry comes first and closes the
  // error, and the store action must still be available afterwards.
  view.OnRetry();
  view.OnStore();
  view.OnSupport();
  EXPECT_EQ(TextOf(only.statusText), "Başlatılıyor…");
  EXPECT_EQ(calls, (std::vector<std::string>{"retry", "store", "support"}));
  // No pictures to apply, so no warning either.
  EXPECT_FALSE(tp.console().Contains("görsel yok"));
}

TEST_F(PatchScreenViewTest, HideDeactivatesTheViewButKeepsItAttached) {
  auto& view = MakeView();
  PatchScreen::Hide();
  EXPECT_FALSE(view.gameObject().activeSelf());
  EXPECT_FALSE(Shown(view.elements().root));
  EXPECT_EQ(PatchScreen::Current(), &view);
  PatchScreen::SetProgress(0.9f);
  EXPECT_EQ(TextOf(view.elements().percentText), "90%");
}

TEST_F(PatchScreenViewTest, DestroyingTheViewDetachesItAndRemovesItsCanvas) {
  auto& view = MakeView();
  // Copied, not bound by reference, because the view and its elements are gone after the scene
  // change while this node is still used for a click.
  auto retry = view.elements().retryButton;
  EXPECT_EQ(PatchScreen::Current(), &view);
  PatchScreen::ShowError("hata", Record("retry"));

  tp.engine().world.LoadScene("Oyun");  // the game's scene replaces the boot scene
  EXPECT_EQ(PatchScreen::Current(), nullptr);
  EXPECT_EQ(tp.engine().ui().Find("PatchScreen"), nullptr);
  EXPECT_FALSE(tp.engine().ui().Click(*retry));
  EXPECT_TRUE(calls.empty());

  // The holder keeps recording with no view.
  PatchScreen::SetProgress(1);
  EXPECT_FLOAT_EQ(PatchScreen::Progress(), 1);
}

TEST_F(PatchScreenViewTest, VisibleSecondsCountFromTheFirstAttachOnly) {
  tp.RunFrames(1, 10);  // before any view: nothing counts
  EXPECT_EQ(PatchScreen::VisibleSeconds(), 0);
  auto& first = MakeView();
  tp.RunFrames(1, 2);
  tp.engine().world.Destroy(first.gameObject());
  // A second view must not restart the count: the expected 2 s are those of the first view, and a
  // restart here would give 0.
  MakeView();
  EXPECT_NEAR(PatchScreen::VisibleSeconds(), 2, 1e-9);
}

}  // namespace
}  // namespace zarnovel::core
