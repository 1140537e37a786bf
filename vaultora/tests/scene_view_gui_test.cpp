// The page stack: forward, back, clicks that bubble on, texts after a switch.
#include "devices/device_view.h"
#include "tool_gui_support.h"
#include "uikit/button.h"
#include "window/scene_view.h"

using namespace vaultora_test;

namespace {

// A page with the buttons the framework knows and one it does not.
class TestPage : public SceneView {
  public:
    explicit TestPage(QString title) {
        SetBkColor("page");
        for (const char* name : {"btn_prev", "btn_next", "btn_version", "btn_close"}) {
            auto* b = new ui::Button;
            b->SetName(name);
            b->SetText(title + " " + name);
            b->SetFixedHeight(40);
            Add(b);
        }
    }
    void ResetView() override { ++resets; }
    bool OnNext() override {
        ++nexts;
        return false;
    }
    void RefreshText() override { ++refreshes; }
    int resets = 0;
    int nexts = 0;
    int refreshes = 0;
};

}  // namespace

TEST_F(ToolTest, PagesGoForwardAndBackOnTheStack) {
    Registry().SetDisclaimer();
    Start();
    ui::Box* stack = Main()->GetPageStack();
    DeviceView* list = Main()->GetDeviceView();
    ASSERT_EQ(stack->GetCount(), 1);
    EXPECT_EQ(stack->GetItemAt(0), list);

    QPointer<TestPage> first = new TestPage("first");
    list->ShowNext(first);
    EXPECT_EQ(stack->GetCount(), 2);
    EXPECT_FALSE(list->IsVisible());
    EXPECT_TRUE(first->IsVisible());
    EXPECT_EQ(first->resets, 1);
    QPointer<TestPage> second = new TestPage("second");
    first->ShowNext(second);
    Shoot(Main(), "vaultora_tool_pages_second_en_US.png");

    Click(second->FindSubControl("btn_next"));
    EXPECT_EQ(second->nexts, 1);
    Click(second->FindSubControl("btn_prev"));
    ASSERT_TRUE(WaitFor([&] { return second.isNull(); })) << "destroyed";
    EXPECT_EQ(stack->GetCount(), 2);
    EXPECT_TRUE(first->IsVisible());
    EXPECT_EQ(first->resets, 2) << "a page comes back in its first state";

    // A click the page does not know goes on to the main window.
    Click(first->FindSubControl("btn_version"));
    EXPECT_TRUE(Control("version_box")->IsVisible());
    // "btn_close" of a page is not the agreement's.
    Click(first->FindSubControl("btn_close"));
    EXPECT_TRUE(Registry().IsDisclaimerAccepted());

    Click(Control("btn_cn"));
    EXPECT_EQ(first->refreshes, 1);

    Click(first->FindSubControl("btn_prev"));
    ASSERT_TRUE(WaitFor([&] { return first.isNull(); }));
    EXPECT_EQ(stack->GetCount(), 1);
    EXPECT_TRUE(list->IsVisible());
    EXPECT_FALSE(list->OnPrev()) << "the only page";
    EXPECT_EQ(stack->GetCount(), 1);
}
