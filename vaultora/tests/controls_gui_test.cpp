// The tool's own tags in forms.
#include "devices/swiper_box.h"
#include "pdf/pdf_view.h"
#include "settings/app_registry.h"
#include "tool_gui_support.h"
#include "uikit/builder.h"
#include "vaultora/store_user.h"
#include "window/custom_controls.h"

using namespace vaultora_test;

TEST_F(ToolTest, FormsNameTheToolsOwnControls) {
    Registry().SetDisclaimer();
    Start();
    struct Case {
        const char* tag;
        bool made;
    };
    // Tags match exactly and by case: a lower-case spelling or an extra letter makes nothing, just
    // like an unknown tag.
    for (const Case& c :
         {Case{"SwiperBox", true}, Case{"PDFView", true}, Case{"NullColorBox", true},
          Case{"nullcolorbox", false}, Case{"NullColorBoxes", false}, Case{"Unknown", false}}) {
        // The unique_ptr frees each control that was made; a null result is fine to hold.
        std::unique_ptr<ui::Control> control(CreateCustomControl(c.tag));
        EXPECT_EQ(control != nullptr, c.made) << c.tag;
    }
    auto* box = new ui::Box;
    // The XML is parsed into the box, creating the tool's own controls by tag, including
    // NullColorBox with a named colour.
    ASSERT_TRUE(ui::FillBoxFromXml(
        box,
        R"(<Box><NullColorBox name="plain" bkcolor="panel"/><SwiperBox name="swiper"/></Box>)"));
    // Added to the page stack so the parsed controls sit inside the main window.
    Main()->GetPageStack()->Add(box);
    EXPECT_TRUE(box->Find<NullColorBox>("plain"));
    EXPECT_TRUE(box->Find<SwiperBox>("swiper"));
    // The main window's device view holds its own SwiperBox named swiper from its form, 380 high.
    EXPECT_TRUE(Main()->GetDeviceView()->Find<SwiperBox>("swiper")) << "the device list's";
    EXPECT_EQ(Main()->GetDeviceView()->Find<SwiperBox>("swiper")->GetHeightSpec().value, 380);
}

TEST_F(ToolTest, AutoUnlockCaptionNamesTheCurrentUser) {
    Registry().SetDisclaimer();
    Start();
    const QString user = QString::fromStdString(CurrentUserName());
    EXPECT_FALSE(user.isEmpty());
    // The caption breaks the line before the parenthesis and ends with the name that
    // CurrentUserName reports.
    EXPECT_EQ(GetUserUnlockText(),
              "Enable auto-unlock function for this computer\n(Current User: " + user + ")");
}
