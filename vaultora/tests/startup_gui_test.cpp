// From start to the running main window: splash with the scan's progress,
// the main window after the scan, the language chosen at start, closing.
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <thread>

#include "devices/device_view.h"
#include "settings/language.h"
#include "tool_gui_support.h"
#include "uikit/label.h"
#include "uikit/option.h"

using namespace vaultora_test;

namespace {

// Gives back a placeholder naming the missing label instead of failing. A wrong or absent name
// then shows up in the mismatch message of the caller's check.
QString LabelText(ui::Window* w, const QString& name) {
    auto* label = dynamic_cast<ui::Label*>(w->FindControl(name));
    return label ? label->GetText() : QString("<no %1>").arg(name);
}

}  // namespace

TEST_F(ToolTest, SplashShowsTheScanProgressThenTheMainWindowComesUp) {
    Registry().SetDisclaimer();
    scan_->SetDrives(
        {Drive(1, sealcore::kFirstEditionProductId), Drive(2, sealcore::kSecondEditionProductId)});
    // The scan is held and the ticker gets no steps, so Start(false) comes back with only the
    // splash on screen.
    scan_->Hold();
    ticks_.Allow(0);
    Start(false);
    // Both 0 % (the scan's and the ticker's) first, then four pauses: 40 %, and it waits.
    scan_->WaitEntered(1);
    // Waiting for the ticker's first pause fixes where counting starts. Four allowed steps then
    // give exactly 40 %.
    ticks_.WaitPaused(1);
    ticks_.Allow(4);

    QPointer<SplashForm> splash = FindWindow<SplashForm>();
    MainForm* main = Main();
    ASSERT_TRUE(splash && main);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_FALSE(main->isVisible()) << "hidden until the first scan has ended";
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE((splash->windowFlags() & Qt::Tool) == Qt::Tool) << "no taskbar button";
    EXPECT_EQ(splash->objectName(), "Splash");
    EXPECT_EQ(main->objectName(), "Main");
    EXPECT_EQ(main->windowTitle(), QString::fromUtf8("Belkara | 加密软件"));
    EXPECT_EQ(LabelText(splash, "lbl_info"), QString::fromUtf8("正在扫描\n驱动器信息"));

    // The label changes from the worker's progress, so the test polls for it rather than reading
    // it once.
    ASSERT_TRUE(WaitFor([&] { return LabelText(splash, "lbl_progress") == "40%"; }));
    Shoot(splash, "vaultora_tool_start_splash_40.png");

    // -1 releases the ticker with no limit: it runs to 100 % while the scan is still held.
    ticks_.Allow(-1);
    ASSERT_TRUE(WaitFor([&] { return LabelText(splash, "lbl_progress") == "100%"; }));
    EXPECT_TRUE(splash->isVisible()) << "the scan still runs";
    EXPECT_FALSE(main->isVisible());

    scan_->Release();
    // Ending the scan closes the splash, and only then is the main window shown.
    ASSERT_TRUE(WaitFor([&] { return splash.isNull(); }));
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(tool_->FirstScan().IsDone());
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A distance of two pixels leaves room for rounding when the window is centred on the
    // available area.
    EXPECT_LE((main->geometry().center() - area.center()).manhattanLength(), 2) << "centred";
    EXPECT_EQ(main->GetDeviceView()->Drives().size(), 2u);
    EXPECT_FALSE(main->GetDeviceView()->FindSubControl("nodev")->IsVisible());
    EXPECT_TRUE(main->GetDeviceView()->FindSubControl("devlist")->IsVisible());
    EXPECT_FALSE(Control("disclaimer_box")->IsVisible()) << "agreement accepted before";
    Shoot(main, "vaultora_tool_start_main_en_US.png");
}

TEST_F(ToolTest, WithoutDrivesTheMainWindowAsksForOne) {
    Registry().SetDisclaimer();
    Start();
    // One start makes exactly one scan call, and no drives leave the "nodev" part showing.
    EXPECT_EQ(scan_->Calls(), 1);
    EXPECT_TRUE(Main()->GetDeviceView()->FindSubControl("nodev")->IsVisible());
    EXPECT_FALSE(Main()->GetDeviceView()->FindSubControl("devlist")->IsVisible());
}

TEST_F(ToolTest, ClosingTheSplashEarlyBringsUpTheMainWindowAtOnce) {
    Registry().SetDisclaimer();
    scan_->Hold();
    ticks_.Allow(0);
    Start(false);
    scan_->WaitEntered(1);
    ticks_.WaitPaused(1);
    // Two steps after the first pause give the 20 % waited for below.
    ticks_.Allow(2);
    QPointer<SplashForm> splash = FindWindow<SplashForm>();
    ASSERT_TRUE(WaitFor([&] { return LabelText(splash, "lbl_progress") == "20%"; }));
    splash->close();  // Alt+F4
    ASSERT_TRUE(WaitFor([&] { return splash.isNull(); }));
    EXPECT_TRUE(Main()->isVisible());

    // Late progress and the close request find no splash window.
    ticks_.Allow(-1);
    // The progress and the scan's end now arrive with the splash already gone. The main window
    // must stay up and the device view must leave its scanning state.
    scan_->Release();
    ASSERT_TRUE(WaitFor([&] { return tool_->FirstScan().IsDone(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Main()->isVisible());
    EXPECT_FALSE(Main()->GetDeviceView()->IsScanning());
}

TEST_F(ToolTest, SplashProgressFromAWorkerWaitsForTheUiThread) {
    scan_->Hold();
    ticks_.Allow(0);
    Start(false);
    SplashForm* splash = FindWindow<SplashForm>();
    scan_->WaitEntered(1);
    ticks_.WaitPaused(1);
    ASSERT_TRUE(WaitFor([&] { return LabelText(splash, "lbl_progress") == "0%"; }));
    QCoreApplication::processEvents();  // nothing else is on its way
    // A call on the UI thread sets the label straight away.
    splash->SetProgress(7);
    EXPECT_EQ(LabelText(splash, "lbl_progress"), "7%") << "on the UI thread at once";
    // join makes sure the worker's call has returned before the check. The label still reads 7 %
    // because the update waits for the UI thread's event loop.
    std::thread([splash] { splash->SetProgress(42); }).join();
    EXPECT_EQ(LabelText(splash, "lbl_progress"), "7%") << "posted, not yet run";
    ASSERT_TRUE(WaitFor([&] { return LabelText(splash, "lbl_progress") == "42%"; }));
    scan_->Release();
}

TEST_F(ToolTest, LanguageComesFromTheSettingsElseTheLocale) {
    // stored is the "Lang" value put in the settings before start (nullptr removes it), locale is
    // LANG, and language and option are the expected language and its selected button.
    struct Case {
        const char* stored;  // "Lang"; nullptr: none
        const char* locale;
        const char* language;
        const char* option;
    };
    // A stored language the skin has wins over the locale. An empty or absent value falls back to
    // the locale. An unknown locale, an unknown stored name or a stored path all end on zh_CN.
    const Case cases[] = {
        {"zh_TW", "en_US.UTF-8", "zh_TW", "btn_tw"},
        {nullptr, "en_US.UTF-8", "en_US", "btn_en"},
        {"", "zh_CN.UTF-8", "zh_CN", "btn_cn"},
        {nullptr, "fr_FR.UTF-8", "zh_CN", "btn_cn"},  // the skin has no fr_FR: Chinese
        {"de_DE", "en_US.UTF-8", "zh_CN", "btn_cn"},
        {"../../lang/en_US", "en_US.UTF-8", "zh_CN", "btn_cn"},
    };
    Registry().SetDisclaimer();
    for (const Case& c : cases) {
        // Labels every failure with its case, e.g. "zh_CN from (none)/fr_FR.UTF-8".
        SCOPED_TRACE(c.language + std::string(" from ") + (c.stored ? c.stored : "(none)") + "/" +
                     c.locale);
        if (c.stored) {
            Registry().SetValue("Lang", c.stored);
        } else {
            Registry().SetValue("Lang", std::nullopt);
        }
        // LANG has to be set before Start for the locale fallback to read it.
        env_["LANG"] = c.locale;
        Start();
        EXPECT_EQ(CurrentLanguage(), c.language);
        EXPECT_EQ(ui::GlobalManager::Instance().LanguagePath(),
                  QString("resources/lang/") + c.language);
        auto* option = Control<ui::Option>(c.option);
        ASSERT_TRUE(option);
        EXPECT_TRUE(option->IsSelected());
        EXPECT_EQ(Control("logo")->GetBkImage().file,
                  QString("../public/logo/") + c.language + ".png");
        // The language chosen at start is not saved back, so the stored value stays exactly as the
        // case set it.
        EXPECT_EQ(Registry().GetValue("Lang"), c.stored ? c.stored : "") << "nothing written back";
        if (std::string(c.language) == "zh_TW") Shoot(Main(), "vaultora_tool_start_main_zh_TW.png");
        // Stopping after each case lets the next Start read the settings and the locale afresh.
        Stop();
    }
}

TEST_F(ToolTest, ClosingTheMainWindowEndsTheProgramsLoop) {
    Registry().SetDisclaimer();
    Start();
    QEventLoop loop;
    // The click is queued with a zero timer so it runs inside loop.exec(). exec returning 0 shows
    // that closing the main window ended the loop that was running.
    QTimer::singleShot(0, Main(), [this] { Click(Control("closebtn")); });
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(Main() && Main()->isVisible());
}
