// The device list and the detail page on simulated drives, with the real
// scan, the drives' sessions and the simulator's device watch: cards that
// follow the plug, the Next decision (automatic unlock included), renaming
// (the bridge's name and the volume label), the folder, and the pages
// closing when their drive goes.
#include <QCursor>
#include <QImage>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "detail/detail_view.h"
#include "drive_scene.h"
#include "uikit/label.h"
#include "uikit/option.h"
#include "uikit/rich_edit.h"
#include "vaultora/core/tests/command_log.h"

using namespace vaultora_test;

namespace {

// The first and the last column where a widget draws ink (pixels darker
// than the page), in its own coordinates; -1 without ink.
std::pair<int, int> InkColumns(QWidget* widget) {
    // The widget is drawn onto a white image, so any pixel left unpainted counts as page, not ink.
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    widget->render(&image);
    std::pair<int, int> ink{-1, -1};
    // Columns are scanned left to right; one pixel darker than gray 160 marks the whole column as
    // inked, and the break skips the rest of it. With ink only in columns 12 to 40, the result is
    // {12, 40}.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) >= 160) continue;
            if (ink.first < 0) ink.first = x;
            ink.second = x;
            break;
        }
    }
    return ink;
}

}  // namespace

TEST_F(DriveScene, CardsFollowTheDrivesAsTheyComeAndGo) {
    Create("a-photos", Plain());
    Create("b-travel", Travel());
    StartOnScene();
    // Scanned(n) holds the test until the scan lists n drives; cards follow the order of the two
    // drives, Photos first.
    ASSERT_TRUE(Scanned(2));
    EXPECT_TRUE(List()->FindSubControl("devlist")->IsVisible());
    EXPECT_EQ(CardText(0, "lbl_type"), "Belkara Veltro Astera 1TB");
    EXPECT_EQ(CardText(0, "lbl_name"), "Photos");
    EXPECT_EQ(CardText(0, "lbl_status"), "Unencrypted");
    EXPECT_EQ(CardText(1, "lbl_type"), "Belkara Veltro Corvi 1TB");
    EXPECT_EQ(CardText(1, "lbl_name"), "Travel");
    EXPECT_EQ(CardText(1, "lbl_status"), "Encrypted");
    EXPECT_EQ(Card(1)->FindSubControl("img_dev")->GetBkImage().file, "../public/Veltro_Corvi.png");
    // With two cards the bullet bar shows; with one card it hides again, as checked below.
    EXPECT_TRUE(Swiper()->GetBulletBar()->IsVisible());
    Shoot(Main(), "vaultora_device_list_two_drives_en_US.png");
    SelectCard(1);
    EXPECT_EQ(Swiper()->GetCurrentIndex(), 1);
    Shoot(Main(), "vaultora_device_list_second_card_en_US.png");

    // A QPointer turns null when the card is destroyed, which lets the test wait for the removal
    // without touching a dangling pointer.
    QPointer<DeviceItem> travelCard = Card(1);
    ASSERT_TRUE(Sim("b-travel")->detach());
    ASSERT_TRUE(Scanned(1));
    EXPECT_EQ(CardText(0, "lbl_name"), "Photos");
    // With the second card gone, the current index falls back to the remaining card.
    EXPECT_EQ(Swiper()->GetCurrentIndex(), 0);
    EXPECT_FALSE(Swiper()->GetBulletBar()->IsVisible());
    ASSERT_TRUE(WaitFor([&] { return travelCard.isNull(); })) << "the card is destroyed";

    // Reattaching adds the card again without moving the selection off card 0.
    ASSERT_TRUE(Sim("b-travel")->attach());
    ASSERT_TRUE(Scanned(2));
    EXPECT_EQ(CardText(1, "lbl_name"), "Travel");
    // Card 0 is current, and its dot is the selected one: round, one of two.
    EXPECT_EQ(Swiper()->GetCurrentIndex(), 0);
    for (int i = 0; i < 2; ++i) {
        auto* bullet = dynamic_cast<ui::Option*>(Swiper()->GetBulletBar()->GetItemAt(i));
        ASSERT_TRUE(bullet);
        EXPECT_EQ(bullet->size(), QSize(10, 10));
        EXPECT_EQ(bullet->IsSelected(), i == 0) << i;
    }
    Shoot(Main(), "vaultora_device_list_reattached_en_US.png");

    ASSERT_TRUE(Sim("a-photos")->detach());
    ASSERT_TRUE(Sim("b-travel")->detach());
    // Once every drive is pulled, the list page swaps to the nodev box.
    ASSERT_TRUE(Scanned(0));
    EXPECT_TRUE(List()->FindSubControl("nodev")->IsVisible());
    EXPECT_FALSE(List()->FindSubControl("devlist")->IsVisible());
}

// The device list's titles stand in the middle of the page, in every
// language, the bold ones too.
TEST_F(DriveScene, TheListsTitlesAreCentred) {
    Create("a-photos", Plain());
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    for (const char* box : {"devlist", "nodev"}) {
        // The devlist box is checked first while a drive is attached; the drive is then pulled so
        // the nodev box shows for the second round.
        if (std::string(box) == "nodev") {
            ASSERT_TRUE(Sim("a-photos")->detach());
            ASSERT_TRUE(Scanned(0));
        }
        auto* page = dynamic_cast<ui::Box*>(List()->FindSubControl(box));
        ASSERT_TRUE(page && page->IsVisible());
        // The title is taken as the box's first item.
        auto* title = dynamic_cast<ui::Label*>(page->GetItemAt(0));
        ASSERT_TRUE(title);
        for (const char* language : {"en_US", "zh_CN", "zh_TW"}) {
            SCOPED_TRACE(std::string(box) + " " + language);
            Main()->SwitchLanguage(language);
            // Events are processed so the title is laid out and drawn in the new language before
            // its ink is measured.
            QCoreApplication::processEvents();
            const auto [first, last] = InkColumns(title);
            ASSERT_GE(first, 0);
            // The title's left edge in page coordinates plus the middle of its ink: a title at x
            // 100 with ink from 20 to 180 centres at 200, which matches a 400-wide page within the
            // 2-pixel tolerance.
            const int inkCentre = title->mapTo(page, QPoint(0, 0)).x() + (first + last) / 2;
            EXPECT_NEAR(inkCentre, page->width() / 2, 2) << title->GetText().toStdString();
        }
    }
}

TEST_F(DriveScene, AnUnprotectedDriveLeadsThroughTheNoticeToThePasswordPage) {
    Create("a-photos", Plain());
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    // For a drive without a password, Next first shows the notice box on the same page rather than
    // pushing a new page.
    Next();
    EXPECT_TRUE(List()->FindSubControl("notice")->IsVisible());
    EXPECT_FALSE(List()->FindSubControl("devlist")->IsVisible());
    Shoot(Main(), "vaultora_device_list_notice_en_US.png");
    Click(List()->Find<ui::Box>("notice")->FindSubControl("btn_prev"));
    EXPECT_TRUE(List()->FindSubControl("devlist")->IsVisible());
    EXPECT_FALSE(List()->FindSubControl("notice")->IsVisible());

    // The first Next shows the notice again and the second leaves it, pushing the password-set
    // page as the stack's second page.
    Next();
    Next();
    ASSERT_EQ(Stack()->GetCount(), 2);
    EXPECT_TRUE(dynamic_cast<ui::Box*>(Top())->FindSubControl("passwd1"))
        << "the password-set page";
    EXPECT_FALSE(List()->IsVisible());
    // No tool update runs for an unprotected drive.
    EXPECT_TRUE(toolUpdates_.empty());
}

TEST_F(DriveScene, AProtectedDriveUnlocksByItselfOnlyWithTheStoredDigest) {
    struct Case {
        const char* name;
        const char* stored;  // nullptr: nothing stored
        bool detail;
    } cases[] = {
        {"nothing stored", nullptr, false},
        {"stale digest", "guess", false},
        {"matching digest", kPassword, true},
    };
    // Each case builds its drive from scratch and removes it at the end, so one case's stored
    // digest or unlock does not carry over into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Create("b-travel", Travel());
        const std::string serial = Travel().serial;
        if (c.stored) {
            StoreDigest(serial, c.stored);
        } else {
            // Erases any digest left under the serial, so this case starts with nothing stored.
            Registry().SetValue(serial, std::nullopt);
        }
        StartOnScene();
        ASSERT_TRUE(Scanned(1));
        Next();
        ASSERT_EQ(Stack()->GetCount(), 2);
        // Read after Next to see whether the automatic unlock reached the drive.
        auto info = Sim("b-travel")->info(false);
        if (c.detail) {
            auto* detail = dynamic_cast<DetailView*>(Top());
            ASSERT_TRUE(detail);
            EXPECT_EQ(detail->Find<ui::Label>("lbl_devtype")->GetText(),
                      "Belkara Veltro Corvi 1TB");
            EXPECT_EQ(detail->FindSubControl("img_dev")->GetBkImage().file,
                      "../public/Veltro_Corvi_2.png");
            EXPECT_FALSE(info.locked);
            ASSERT_TRUE(info.volume);
            EXPECT_EQ(info.label, "Travel") << "the label follows the drive's name";
            // After a successful automatic unlock, the tool update runs exactly once, for this
            // drive's number.
            EXPECT_EQ(toolUpdates_, std::vector<int>{info.number});
            Shoot(Main(), "vaultora_detail_en_US.png");
        } else {
            EXPECT_TRUE(dynamic_cast<ui::Box*>(Top())->FindSubControl("passwd"))
                << "the unlock page";
            EXPECT_TRUE(info.locked);
            EXPECT_TRUE(toolUpdates_.empty());
            // A digest the drive refused is deleted from the store, so the next start does not try
            // it again.
            EXPECT_EQ(Registry().GetValue(serial), "") << "a digest the drive refused is forgotten";
            if (!c.stored) Shoot(Main(), "vaultora_login_page_en_US.png");
        }
        // The window is stopped before the drive folder is removed, and the recorded updates are
        // cleared for the next case.
        Stop();
        std::string error;
        ASSERT_TRUE(drivesim::removeDrive(Root(), "b-travel", &error)) << error;
        toolUpdates_.clear();
    }
}

// The tool update held until the test lets it go.
class HeldToolUpdate : public DriveScene {
  protected:
    // Releases the gate as the test body does, so a worker still waiting in the update does not
    // block teardown.
    ~HeldToolUpdate() override { gate_.Allow(-1); }
    TickGate gate_;
    // Atomic because the update runs on a worker thread while the test reads the count on the UI
    // thread.
    std::atomic<int> updates_{0};
};

TEST_F(HeldToolUpdate, NextWaitsForTheDriveWorkWithItsButtonAndTheCarouselDisabled) {
    Create("b-travel", Travel());
    StoreDigest(Travel().serial, kPassword);
    StartOnScene([this](ToolServices& s) {
        // The update is replaced by one that counts itself and then waits on the gate, so the test
        // controls when the drive work ends.
        s.updateToolOnDrive = [this, hold = gate_.AsSleeper()](const std::shared_ptr<ItemData>&) {
            ++updates_;
            hold(std::chrono::milliseconds(0));
        };
    });
    ASSERT_TRUE(Scanned(1));
    // Allow(0) lets nothing through, so the update stays in its hold until Allow(-1).
    gate_.Allow(0);
    auto* next = List()->Find<ui::Box>("devlist")->FindSubControl("btn_next");
    // Next unlocks the Travel drive with its stored digest and then runs the update.
    Click(next);
    // The update is the second step: the UI thread hands it to a worker.
    ASSERT_TRUE(WaitFor([&] { return updates_ == 1; }));
    EXPECT_TRUE(List()->IsBusy());
    EXPECT_FALSE(next->IsEnabled());
    EXPECT_FALSE(Swiper()->IsEnabled());
    EXPECT_EQ(Stack()->GetCount(), 1) << "no page before the work ends";
    // A second press while the list is busy; the count stays at one below, proving it was ignored.
    Click(next);

    // Releasing the gate lets the update return, after which the page is pushed and the controls
    // are enabled again.
    gate_.Allow(-1);
    ASSERT_TRUE(WaitFor([&] { return !List()->IsBusy(); }));
    ASSERT_EQ(Stack()->GetCount(), 2);
    EXPECT_TRUE(dynamic_cast<DetailView*>(Top()));
    EXPECT_EQ(updates_, 1) << "the press while busy did nothing";
    EXPECT_TRUE(next->IsEnabled());
    EXPECT_TRUE(Swiper()->IsEnabled());
    EXPECT_FALSE(Sim("b-travel")->info(false).locked);
}

TEST_F(DriveScene, RenameFromTheDetailPage) {
    Create("b-travel", Travel());
    StoreDigest(Travel().serial, kPassword);
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    Next();
    auto* detail = dynamic_cast<DetailView*>(Top());
    ASSERT_TRUE(detail);
    auto* editor = detail->Find<ui::RichEdit>("devname");
    auto* name = detail->Find<ui::Label>("lbl_devname");
    auto* pencil = detail->FindSubControl("btn_devname");
    EXPECT_EQ(name->GetText(), "Travel");
    EXPECT_EQ(detail->Find<ui::Label>("lbl_devtype")->GetText(), "Belkara Veltro Corvi 1TB");
    QCursor::setPos(0, 0);  // Enter looks at where the mouse is

    // Enter commits: the bridge's name and the volume label.
    Click(pencil);
    ASSERT_TRUE(editor->IsVisible());
    EXPECT_FALSE(name->IsVisible());
    EXPECT_EQ(editor->GetText(), "Travel");
    // The editor is cleared first so the typed text replaces the old name instead of adding to it.
    editor->Editor()->clear();
    QTest::keyClicks(editor->Editor(), "  Holiday pictures");
    // The editor accepts eleven characters: two spaces plus "Holiday p". The stored name and label
    // below have no leading spaces.
    EXPECT_EQ(editor->GetText(), "  Holiday p") << "eleven characters at most";
    Shoot(Main(), "vaultora_detail_renaming_en_US.png");
    QTest::keyClick(editor->Editor(), Qt::Key_Return);
    EXPECT_FALSE(editor->IsVisible());
    EXPECT_TRUE(name->IsVisible());
    ASSERT_TRUE(RenameEnded(detail));
    const std::string shown = Shown("b-travel");
    // Shown dumps the drive's state as text; both the bridge's name and the volume label must
    // carry the new name.
    EXPECT_NE(shown.find("\"deviceName\" : \"Holiday p\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"label\" : \"Holiday p\""), std::string::npos) << shown;
    EXPECT_EQ(name->GetText(), "Holiday p");
    EXPECT_EQ(CardText(0, "lbl_name"), "Holiday p");
    // waits_ records the drive pauses of one rename in order: 100 ms, then 500 ms.
    EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100),
                                                              std::chrono::milliseconds(500)}));

    // Escape drops the edit: nothing reaches the drive.
    Sim("b-travel")->clearCommandLog();
    Click(pencil);
    QTest::keyClicks(editor->Editor(), "x");
    QTest::keyClick(editor->Editor(), Qt::Key_Escape);
    EXPECT_FALSE(editor->IsVisible());
    EXPECT_EQ(name->GetText(), "Holiday p");
    EXPECT_TRUE(Sim("b-travel")->commandLog().empty());

    // The pencil pressed again commits once; "Unnamed" clears the name.
    Click(pencil);
    // "Unnamed" is stored as an empty name and an empty label, while the page still shows
    // "Unnamed" and the card shows the empty name.
    editor->SetText("Unnamed");
    // This second press on the pencil commits the edit rather than reopening the editor; the check
    // at 478 confirms the editor stays closed.
    Click(pencil);
    EXPECT_FALSE(editor->IsVisible());
    ASSERT_TRUE(RenameEnded(detail));
    EXPECT_FALSE(editor->IsVisible()) << "the pencil's click left the editor closed";
    auto info = Sim("b-travel")->info(false);
    EXPECT_EQ(info.deviceName, "");
    EXPECT_EQ(info.label, "");
    EXPECT_EQ(name->GetText(), "Unnamed");
    EXPECT_EQ(CardText(0, "lbl_name"), "") << "the card shows the name as entered";
    // Exactly one "password" command is logged for this round, so the second pencil press
    // committed the name once, not twice.
    const size_t names = Logged(*Sim("b-travel"), "password").size();
    EXPECT_EQ(names, 1u);

    // A press elsewhere on the page commits too.
    Click(pencil);
    editor->SetText("Trip");
    // A press on another control commits the edit just as Enter does.
    Click(detail->FindSubControl("img_dev"));
    EXPECT_FALSE(editor->IsVisible());
    ASSERT_TRUE(RenameEnded(detail));
    EXPECT_EQ(Sim("b-travel")->info(false).deviceName, "Trip");

    // The next scan reads the name back from the drive.
    Main()->StartScan({});
    ASSERT_TRUE(WaitFor([&] { return !List()->IsScanning(); }));
    EXPECT_EQ(CardText(0, "lbl_name"), "Trip");
}

// The rename's drive work held in its pause between the bridge's name and
// the volume label: the window keeps turning meanwhile, with the editor and
// whatever would reach the drive or leave the page disabled; the page shows
// the name once the work has ended. A refused name changes nothing on the
// drive; a page closed meanwhile is left alone.
class HeldRename : public DriveScene {
  protected:
    // Releases the gate so a worker still waiting in a pause does not block teardown.
    ~HeldRename() override { gate_.Allow(-1); }

    DetailView* OpenDetail(bool besidePhotos) {
        // With Photos beside it, Travel is the second card, which is why card 1 is selected before
        // Next.
        if (besidePhotos) Create("a-photos", Plain());
        Create("b-travel", Travel());
        StoreDigest(Travel().serial, kPassword);
        StartOnScene([this](ToolServices& s) {
            platform::Sleeper held = gate_.AsSleeper();
            // The pause hook compares threads: a pause on the UI thread is only recorded and
            // returns at once, while a pause on a worker waits on the gate.
            s.driveWait = [this, held, ui = QThread::currentThread()](std::chrono::milliseconds d) {
                ++pauses_;
                // Held on the UI thread, the window would hang instead of failing.
                if (QThread::currentThread() == ui) {
                    pausedOnUi_ = true;
                    return;
                }
                held(d);
            };
        });
        // EXPECT is used rather than ASSERT because the helper returns a pointer; the callers
        // ASSERT on that pointer.
        EXPECT_TRUE(Scanned(besidePhotos ? 2 : 1));
        if (besidePhotos) SelectCard(1);
        Next();
        auto* detail = dynamic_cast<DetailView*>(Top());
        QCursor::setPos(0, 0);  // Enter looks at where the mouse is
        return detail;
    }
    // Types the name and presses Enter; with held, waits until the work
    // holds in its first pause, events turning all the while.
    void Rename(DetailView* detail, const char* text, bool held = true) {
        // Allow(0) makes the next pause hold until the gate is released.
        gate_.Allow(0);
        // Pauses counted before the edit, so the wait below looks only for a pause of this rename.
        const int before = pauses_;
        Click(detail->FindSubControl("btn_devname"));
        auto* editor = detail->Find<ui::RichEdit>("devname");
        editor->Editor()->clear();
        QTest::keyClicks(editor->Editor(), text);
        QTest::keyClick(editor->Editor(), Qt::Key_Return);
        if (held) {
            // Inside the helper, a failed ASSERT returns only from Rename; the test goes on, with
            // the failure recorded.
            ASSERT_TRUE(WaitFor([&] { return pauses_ > before; }));
        }
    }

    TickGate gate_;
    std::atomic<int> pauses_{0};
    std::atomic<bool> pausedOnUi_{false};
};

TEST_F(HeldRename, TheWindowKeepsTurningWhileTheNameIsStored) {
    DetailView* detail = OpenDetail(false);
    ASSERT_TRUE(detail);
    auto* name = detail->Find<ui::Label>("lbl_devname");
    const std::string labelBefore = Sim("b-travel")->info(false).label;
    Rename(detail, "Holiday");

    bool fired = false;
    // A zero-delay timer can only fire if the UI thread's event loop is running while the worker
    // holds.
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_TRUE(WaitFor([&] { return fired; })) << "a timer fires while the drive work waits";
    // No pause ran on the UI thread, so the drive work is on a worker.
    EXPECT_FALSE(pausedOnUi_);
    // While the work is held, every control that would edit the name, reach the drive or leave the
    // page is disabled.
    for (const char* control :
         {"devname", "btn_devname", "btn_new_pwd", "btn_rm_pwd", "btn_open", "btn_prev"}) {
        EXPECT_FALSE(detail->FindSubControl(control)->IsEnabled()) << control;
    }
    // Clicking the disabled button must not push the password page.
    Click(detail->FindSubControl("btn_new_pwd"));
    EXPECT_EQ(Stack()->GetCount(), 2) << "no password page while the name is stored";
    EXPECT_EQ(name->GetText(), "Travel") << "the new name shows once the work has ended";
    auto info = Sim("b-travel")->info(false);
    EXPECT_EQ(info.deviceName, "Holiday");
    // The name is already on the drive, but the label step comes after the pause and has not run
    // yet.
    EXPECT_EQ(info.label, labelBefore) << "the label follows the pauses";
    Shoot(Main(), "vaultora_detail_rename_held_en_US.png");

    gate_.Allow(-1);
    ASSERT_TRUE(RenameEnded(detail));
    EXPECT_EQ(name->GetText(), "Holiday");
    EXPECT_EQ(CardText(0, "lbl_name"), "Holiday");
    EXPECT_EQ(Sim("b-travel")->info(false).label, "Holiday");
    for (const char* control : {"devname", "btn_new_pwd", "btn_rm_pwd", "btn_open", "btn_prev"}) {
        EXPECT_TRUE(detail->FindSubControl(control)->IsEnabled()) << control;
    }
    // A successful rename makes two pauses, one on each side of the label step.
    EXPECT_EQ(pauses_, 2);

    // A refused name: the drive keeps its name and its label, and the label
    // step with its pauses is skipped; the page shows the name as entered.
    drivesim::Fault refuse;
    // The simulator refuses the next command of kind "password" once, so the name write fails.
    refuse.kind = "password";
    refuse.failCount = 1;
    ASSERT_TRUE(Sim("b-travel")->addFault(refuse));
    // The rename is not waited on as held, because a refused name skips the label step and its
    // pauses.
    Rename(detail, "Lost", false);
    ASSERT_TRUE(RenameEnded(detail));
    info = Sim("b-travel")->info(false);
    EXPECT_EQ(info.deviceName, "Holiday");
    EXPECT_EQ(info.label, "Holiday");
    // Still two pauses: the refused rename added none.
    EXPECT_EQ(pauses_, 2);
    EXPECT_EQ(name->GetText(), "Lost");
}

TEST_F(HeldRename, APageClosedMeanwhileIsLeftAlone) {
    // Photos stays attached so that, after Travel is pulled, the list still has one card to
    // compare against.
    ASSERT_TRUE(OpenDetail(true));
    Rename(dynamic_cast<DetailView*>(Top()), "Gone");
    ASSERT_TRUE(Sim("b-travel")->detach());
    ASSERT_TRUE(Scanned(1));
    // Pulling Travel closes its detail page while the rename still waits in its first pause.
    ASSERT_TRUE(WaitFor([&] { return Stack()->GetCount() == 1; }));

    gate_.Allow(-1);
    // After release, the held work runs its remaining pause to the end on the worker.
    ASSERT_TRUE(WaitFor([&] { return pauses_ == 2; }));
    QTest::qWait(100);  // the work's end reaches the UI thread
    // The finished rename leaves the Photos card and the list page untouched.
    EXPECT_EQ(CardText(0, "lbl_name"), "Photos");
    EXPECT_TRUE(List()->IsVisible());
}

TEST_F(DriveScene, OpenShowsTheDataVolumeAndSwitchDeviceReturnsToTheList) {
    DetailView* detail = OpenTravelsDetailBesidePhotos();
    ASSERT_TRUE(detail);
    Click(detail->FindSubControl("btn_open"));
    // Open disables its button while it works, so the wait for re-enabling marks the end of the
    // open.
    ASSERT_TRUE(WaitFor([&] { return detail->FindSubControl("btn_open")->IsEnabled(); }));
    auto info = Sim("b-travel")->info(false);
    ASSERT_TRUE(info.volume);
    ASSERT_EQ(folders_.size(), 1u);
    // The recorded folder is the data volume's mount point with a trailing slash.
    EXPECT_EQ(folders_[0], std::filesystem::path(info.volume->mountPoint.string() + "/"));

    Click(detail->FindSubControl("btn_new_pwd"));
    // The password-change page is pushed as the third page; its btn_prev pops back to the detail
    // page.
    ASSERT_EQ(Stack()->GetCount(), 3);
    Click(dynamic_cast<ui::Box*>(Top())->FindSubControl("btn_prev"));
    ASSERT_TRUE(WaitFor([&] { return Stack()->GetCount() == 2; }));
    Click(detail->FindSubControl("btn_prev"));  // "Switch Device"
    ASSERT_TRUE(WaitFor([&] { return Stack()->GetCount() == 1; }));
    EXPECT_TRUE(List()->IsVisible());
    EXPECT_TRUE(List()->FindSubControl("devlist")->IsVisible());
}

// "Open Device" clicked as a user does: without a mounted data volume, or
// without a program for folders, the error box says so.
TEST_F(DriveScene, OpenSaysWhyItShowsNoFolder) {
    DetailView* detail = OpenTravelsDetailBesidePhotos();
    ASSERT_TRUE(detail);
    ui::Control* open = detail->FindSubControl("btn_open");
    auto* alert = Control<ui::Box>("alert_box");
    // The system holds the volume unmounted.
    auto travel = Sim("b-travel");
    ASSERT_TRUE(travel->holdVolumeUnmounted(true));
    // UserClick is used here instead of Click, so the error box comes up the way a user's click
    // would bring it up.
    UserClick(open);
    ASSERT_TRUE(WaitFor([&] { return alert->IsVisible(); }));
    // With the volume unmounted, no folder is handed on to be opened.
    EXPECT_TRUE(folders_.empty());
    EXPECT_EQ(Control<ui::Label>("alert_title")->GetText(), "Cannot open the device");
    EXPECT_EQ(Control<ui::Label>("alert_content")->GetText(),
              "The data volume of the portable SSD is not mounted on this computer. Reconnect the "
              "portable SSD, or mount its volume, and try again.");
    Shoot(Main(), "vaultora_detail_open_no_volume_en_US.png");
    alert->SetVisible(false);

    // Mounted again, but no program takes folders.
    ASSERT_TRUE(travel->holdVolumeUnmounted(false));
    const auto volume = travel->info(false).volume;
    ASSERT_TRUE(volume);
    // With folderOpens_ false, the folder still reaches the fake opener, which then reports
    // failure, so the message can name the path.
    folderOpens_ = false;
    UserClick(open);
    ASSERT_TRUE(WaitFor([&] { return alert->IsVisible(); }));
    ASSERT_EQ(folders_.size(), 1u);
    EXPECT_EQ(Control<ui::Label>("alert_content")->GetText(),
              QString("No program on this computer opens folders, or it failed. The data of the "
                      "portable SSD is in %1.")
                  .arg(QString::fromStdString(folders_[0].string())));
    EXPECT_EQ(folders_[0], std::filesystem::path(volume->mountPoint.string() + "/"));
    Shoot(Main(), "vaultora_detail_open_no_handler_en_US.png");
    alert->SetVisible(false);

    folderOpens_ = true;
    UserClick(open);
    // A working opener records a second folder and shows no error box.
    ASSERT_TRUE(WaitFor([&] { return folders_.size() == 2 && open->IsEnabled(); }));
    EXPECT_FALSE(alert->IsVisible()) << "shown, nothing to say";
}

TEST_F(DriveScene, PullingTheOpenDriveClosesItsPagesUnlessAFormatHoldsThem) {
    ASSERT_TRUE(OpenTravelsDetailBesidePhotos());

    // While the navigation hold is set, a pulled drive leaves its pages open.
    List()->SetNavigationHold(true);
    ASSERT_TRUE(Sim("b-travel")->detach());
    ASSERT_TRUE(Scanned(1));
    EXPECT_EQ(Stack()->GetCount(), 2) << "held";

    ASSERT_TRUE(Sim("b-travel")->attach());
    ASSERT_TRUE(Scanned(2));
    // Once the hold is lifted, the next pull closes the detail page and returns to the list.
    List()->SetNavigationHold(false);
    ASSERT_TRUE(Sim("b-travel")->detach());
    ASSERT_TRUE(Scanned(1));
    ASSERT_TRUE(WaitFor([&] { return Stack()->GetCount() == 1; }));
    EXPECT_TRUE(List()->IsVisible());
    EXPECT_EQ(CardText(0, "lbl_name"), "Photos");
    Shoot(Main(), "vaultora_device_list_after_pull_en_US.png");
}

TEST_F(DriveScene, AMissingChannelMaskIsSaidRatherThanWorkedAround) {
    Create("a-photos", Plain());
    // An empty secure-channel mask stops the scan with an error box that names the key; no cards
    // are made and the nodev box shows.
    platform::keys::set(platform::keys::kSecureChannelMask, "");
    StartOnScene();
    ASSERT_TRUE(WaitFor([&] { return Control("alert_box")->IsVisible(); }));
    EXPECT_EQ(Control<ui::Label>("alert_title")->GetText(), "Drive keys missing");
    EXPECT_TRUE(Control<ui::Label>("alert_content")->GetText().contains("SecureChannelMask"));
    EXPECT_EQ(Swiper()->GetCount(), 0);
    EXPECT_TRUE(List()->FindSubControl("nodev")->IsVisible());
    Shoot(Main(), "vaultora_keys_missing_en_US.png");
}
