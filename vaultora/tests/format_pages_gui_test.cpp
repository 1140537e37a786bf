// The forgotten-password format clicked through on a simulated drive: from
// the unlock page to the format page, the format window, and the result page
// or the error box; the drive afterwards as `drivesim show`, sfdisk and blkid
// see it.
#include <sys/stat.h>

#include <QEvent>
#include <filesystem>
#include <regex>

#include "device/report/drive_claim.h"
#include "device/tests/device_test_support.h"
#include "device/tests/format_test_support.h"
#include "drive_scene.h"
#include "format/format_form.h"
#include "format/format_view.h"
#include "password/result_view.h"
#include "testsupport/other_process.h"
#include "uikit/button.h"
#include "uikit/checkbox.h"
#include "uikit/label.h"
#include "uikit/option.h"

using namespace vaultora_test;

namespace {

const char* const kOneTbTable =
    "label: dos\n(.|\n)*data.img1 : start=        2048, size=  1953523120, type=7, bootable";

class FormatScene : public DriveScene {
  protected:
    ~FormatScene() override { gate_.Allow(-1); }

    // The protected drive, locked, with no digest stored: Next shows the
    // unlock page, whose "Forgot Password" opens the format page.
    FormatView* OpenFormatPage() {
        Create("b-travel", Travel());
        StartOnScene([this](ToolServices& s) { s.driveWait = gate_.AsSleeper(); });
        EXPECT_TRUE(Scanned(1));
        Next();
        auto* login = dynamic_cast<ui::Box*>(Top());
        EXPECT_TRUE(login && login->FindSubControl("btn_forgot"));
        if (!login) return nullptr;
        Click(login->FindSubControl("btn_forgot"));
        return dynamic_cast<FormatView*>(Top());
    }

    // Ticks the acknowledgement and confirms; the format window shows 50 %
    // while the job waits at its first pause.
    FormatForm* Confirm(FormatView* page) {
        gate_.Allow(0);
        auto* agree = page->Find<ui::CheckBox>("cbx_agree");
        if (!agree->IsSelected()) Click(agree);
        EXPECT_TRUE(page->FindSubControl("btn_next")->IsEnabled());
        Click(page->FindSubControl("btn_next"));
        EXPECT_FALSE(Main()->isVisible()) << "the main window hides while the drive is formatted";
        gate_.WaitPaused(++pauses_);
        FormatForm* form = nullptr;
        EXPECT_TRUE(WaitFor([&] { return (form = FindWindow<FormatForm>()) != nullptr; }));
        return form;
    }
    // Lets the job run to its end; the format window closes and the main window returns.
    void Finish() {
        gate_.Allow(-1);
        ASSERT_TRUE(WaitFor([&] { return !FindWindow<FormatForm>() && Main()->isVisible(); }));
    }

    QString Progress(FormatForm* form) {
        auto* label = dynamic_cast<ui::Label*>(form->FindControl("lbl_progress"));
        return label ? label->GetText() : QString();
    }
    ui::Box* Alert() { return Control<ui::Box>("alert_box"); }

    // The format confirmed on the page is refused before anything is sent:
    // the page stays with the error box, the trace says why (traced), and the
    // drive keeps its password and its partitions.
    void ExpectRefused(FormatView* page, const std::string& traced, const char* shot) {
        const std::string before = Table();
        const size_t commands = Sim("b-travel")->commandLog().size();
        devicetest::TraceCapture trace;
        ASSERT_TRUE(Confirm(page));
        Finish();
        EXPECT_EQ(Top(), page) << "the page stays";
        ASSERT_TRUE(Alert()->IsVisible());
        EXPECT_EQ(Control<ui::Label>("alert_title")->GetText(), "Formatting failed");
        Shoot(Main(), shot);
        const std::string text = trace.text();
        EXPECT_NE(text.find("the format does not start"), std::string::npos) << text;
        EXPECT_NE(text.find(traced), std::string::npos) << text;
        EXPECT_EQ(Sim("b-travel")->commandLog().size(), commands);
        EXPECT_NE(Shown("b-travel").find("\"encrypted\" : true"), std::string::npos);
        EXPECT_EQ(Table(), before) << "the drive is not repartitioned";
    }

    std::string Table() { return sfdiskDump(Sim("b-travel")->dataImagePath(), "data.img"); }
    // The drive as the simulator's own tool shows it: no password, unlocked,
    // and its new volume mounted again; one MBR partition from 1 MiB holding
    // the file system.
    void ExpectFormatted(const char* fileSystem) {
        const std::string shown = Shown("b-travel");
        EXPECT_NE(shown.find("\"encrypted\" : false"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\"locked\" : false"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\"fileSystem\" : \"" + std::string(fileSystem) + "\""),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("\"volume\" : null"), std::string::npos) << shown;
        EXPECT_TRUE(std::regex_search(Table(), std::regex(kOneTbTable))) << Table();
        EXPECT_EQ(blkidValue(Sim("b-travel")->dataImagePath(), 1 << 20, "TYPE"), fileSystem);
    }

    TickGate gate_;
    int pauses_ = 0;
};

}  // namespace

TEST_F(FormatScene, AForgottenPasswordFormatLeavesAnUnprotectedFormattedDrive) {
    FormatView* page = OpenFormatPage();
    ASSERT_TRUE(page);
    auto* next = page->FindSubControl("btn_next");
    EXPECT_FALSE(next->IsEnabled());
    EXPECT_TRUE(page->Find<ui::Option>("exFAT")->IsSelected());
    Shoot(Main(), "vaultora_format_page_en_US.png");

    // The tooltip opens over its icon and closes when the pointer leaves it,
    // or leaves the icon for anywhere else. The pointer is the X server's.
    auto* icon = page->FindSubControl("img_ntfs_info");
    auto* tooltip = page->FindSubControl("ntfs_tooltip");
    const QPoint away = page->mapToGlobal(QPoint(20, 20));
    ASSERT_TRUE(guitest::xinput::moveTo(guitest::xinput::centreOf(icon)));
    ASSERT_TRUE(WaitFor([&] { return tooltip->IsVisible(); }));
    EXPECT_FALSE(page->FindSubControl("exfat_tooltip")->IsVisible());
    Shoot(Main(), "vaultora_format_page_tooltip_en_US.png");
    ASSERT_TRUE(guitest::xinput::moveTo(tooltip->mapToGlobal(QPoint(tooltip->width() - 8, 8))));
    ASSERT_TRUE(guitest::xinput::moveTo(tooltip->mapToGlobal(QPoint(tooltip->width() - 8, 9))));
    QCoreApplication::processEvents();
    EXPECT_TRUE(tooltip->IsVisible()) << "the pointer went onto it";
    ASSERT_TRUE(guitest::xinput::moveTo(away));
    ASSERT_TRUE(WaitFor([&] { return !tooltip->IsVisible(); }));
    ASSERT_TRUE(guitest::xinput::moveTo(guitest::xinput::centreOf(icon)));
    ASSERT_TRUE(WaitFor([&] { return tooltip->IsVisible(); }));
    ASSERT_TRUE(guitest::xinput::moveTo(away));
    EXPECT_TRUE(WaitFor([&] { return !tooltip->IsVisible(); })) << "off the icon, not onto it";

    auto* agree = page->Find<ui::CheckBox>("cbx_agree");
    Click(agree);
    EXPECT_TRUE(next->IsEnabled());
    Click(agree);
    EXPECT_FALSE(next->IsEnabled());

    FormatForm* form = Confirm(page);
    ASSERT_TRUE(form);
    ASSERT_TRUE(WaitFor([&] { return Progress(form) == "50%"; }));
    Shoot(form, "vaultora_format_window_en_US.png");
    form->close();
    EXPECT_EQ(FindWindow<FormatForm>(), form) << "no closing while the drive is formatted";
    EXPECT_FALSE(Main()->isVisible());
    Finish();

    auto* result = dynamic_cast<ResultView*>(Top());
    ASSERT_TRUE(result) << "the result page";
    EXPECT_EQ(result->Find<ui::Label>("lbl_step2")->GetText(),
              "Step 2. Reconnect the Portable SSD and the formatting will take effect.");
    EXPECT_FALSE(Alert()->IsVisible());
    Shoot(Main(), "vaultora_format_done_en_US.png");

    ExpectFormatted("exfat");
}

TEST_F(FormatScene, AFailedFormatShowsTheErrorAndTheNextTryTakesNtfs) {
    FormatView* page = OpenFormatPage();
    ASSERT_TRUE(page);
    const std::string before = Table();
    drivesim::Fault refuse;
    refuse.kind = "unprotect";
    refuse.failCount = 1;
    Sim("b-travel")->addFault(refuse);

    ASSERT_TRUE(Confirm(page));
    Finish();
    EXPECT_EQ(Top(), page) << "the page stays";
    EXPECT_TRUE(page->IsVisible());
    ASSERT_TRUE(Alert()->IsVisible());
    EXPECT_EQ(Control<ui::Label>("alert_title")->GetText(), "Formatting failed");
    Shoot(Main(), "vaultora_format_failed_en_US.png");
    EXPECT_NE(Shown("b-travel").find("\"encrypted\" : true"), std::string::npos);
    EXPECT_EQ(Table(), before) << "the drive is not repartitioned";

    // The box closes; the choices are as they were, so Confirm is still enabled.
    for (int i = 0; i < Alert()->GetCount(); ++i) {
        auto* dialog = dynamic_cast<ui::Box*>(Alert()->GetItemAt(i));
        for (int j = 0; dialog && j < dialog->GetCount(); ++j) {
            auto* row = dynamic_cast<ui::Box*>(dialog->GetItemAt(j));
            for (int k = 0; row && k < row->GetCount(); ++k) {
                if (auto* close = dynamic_cast<ui::Button*>(row->GetItemAt(k))) Click(close);
            }
        }
    }
    EXPECT_FALSE(Alert()->IsVisible());
    EXPECT_TRUE(page->FindSubControl("btn_next")->IsEnabled());
    Click(page->FindSubControl("NTFS"));
    ASSERT_TRUE(Confirm(page));
    Finish();
    EXPECT_TRUE(dynamic_cast<ResultView*>(Top()));
    ExpectFormatted("ntfs");
}

TEST_F(FormatScene, ADriveUnpluggedDuringTheFormatEndsWithAScan) {
    FormatView* page = OpenFormatPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(Confirm(page));
    ASSERT_TRUE(Sim("b-travel")->detach());
    // The scan of the removal keeps the pages while the format runs.
    ASSERT_TRUE(Scanned(0));
    EXPECT_EQ(Stack()->GetCount(), 3);
    Finish();
    ASSERT_TRUE(WaitFor([&] { return Stack()->GetCount() == 1 && !List()->IsScanning(); }));
    EXPECT_FALSE(Alert()->IsVisible());
    EXPECT_TRUE(List()->FindSubControl("nodev")->IsVisible());
}

// Another program of the suite runs a long operation on the drive: the
// format is refused before anything is sent, and the drive keeps its
// password and its partitions.
TEST_F(FormatScene, AFormatWhileAnotherProgramHoldsTheDriveChangesNothing) {
    FormatView* page = OpenFormatPage();
    ASSERT_TRUE(page);
    const int number = Sim("b-travel")->info(false).number;
    AnotherProcessHolding other([number] {
        auto claim = std::make_unique<sealcore::DriveClaim>(number);
        return *claim ? std::move(claim) : nullptr;
    });
    ASSERT_TRUE(other.taken());
    ExpectRefused(page, "is held by another operation", "vaultora_format_drive_held_en_US.png");
}

// The drive's claim cannot be used at all (its lock's folder open to others
// here): the format is refused as when the drive is held, and the trace
// names the folder and the errno instead.
TEST_F(FormatScene, AFormatWhoseClaimCannotBeUsedChangesNothingAndSaysWhy) {
    FormatView* page = OpenFormatPage();
    ASSERT_TRUE(page);
    const std::filesystem::path folder = scene_.path() / "drives" / ".ipc";
    ASSERT_TRUE(std::filesystem::is_directory(folder));  // the tool's sessions made it
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ExpectRefused(page, "folder of named objects " + folder.string() + ": open to others",
                  "vaultora_format_claim_unusable_en_US.png");
    EXPECT_EQ(::chmod(folder.c_str(), 0700), 0);
}
