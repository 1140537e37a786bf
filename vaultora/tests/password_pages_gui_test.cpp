// The unlock, password set, change, retry and removal pages and the result
// page on simulated drives, as a user goes through them: typing, ticking,
// pressing; what the drive holds afterwards is read back with `drivesim show`
// and the simulator, what is remembered for automatic unlock from the store.
#include <fcntl.h>
#include <unistd.h>

#include <QCursor>
#include <QLineEdit>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "device/tests/device_test_support.h"
#include "drive_scene.h"
#include "password/login_view.h"
#include "password/passwd_clear_view.h"
#include "password/passwd_init_view.h"
#include "password/passwd_reset_view.h"
#include "password/password_form.h"
#include "password/result_view.h"
#include "uikit/button.h"
#include "uikit/checkbox.h"
#include "uikit/label.h"
#include "uikit/rich_edit.h"
#include "vaultora/core/tests/command_log.h"

using namespace vaultora_test;

namespace {

const QString kWrong = "Please enter the correct password";
const QString kForgotHint =
    "If you forgot your password, you can click Forgot Password to format your device.";
const QString kTooShort = "Password does not meet the requirements";
const QString kMismatch =
    "The password entered twice is inconsistent, please confirm the password again.";
const QString kSetFailed = "Failed to change the password";
const QString kDriveFailed = "Cannot open the device";

// Holds the tool image write until the test lets it finish.
class ImageGate {
  public:
    bool Write() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++calls_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        return result_;
    }
    void Open(bool result) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        result_ = result;
        changed_.notify_all();
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool result_ = true;
    int calls_ = 0;
};

class PasswordScene : public DriveScene {
  protected:
    ~PasswordScene() override { gate_->Open(true); }

    ui::Box* Page() { return dynamic_cast<ui::Box*>(Top()); }
    template <typename T = ui::Control>
    T* On(const QString& name) {
        return Page() ? Page()->Find<T>(name) : nullptr;
    }
    void Type(const QString& edit, const QString& text) {
        auto* box = On<ui::RichEdit>(edit);
        ASSERT_TRUE(box) << edit.toStdString();
        box->Editor()->clear();
        // Key clicks carry ASCII only; other text comes as an input method would give it.
        const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c < 128; });
        if (ascii) {
            QTest::keyClicks(box->Editor(), text);
        } else {
            box->Editor()->insert(text);
        }
    }
    void Press(const QString& name) { Click(On(name)); }
    // Presses the page's action and waits for its drive work to end.
    void Submit() {
        QPointer<ui::Control> next = On("btn_next");
        Click(next);
        ASSERT_TRUE(WaitFor([&] { return next.isNull() || next->IsEnabled(); }));
        QCoreApplication::processEvents();
    }
    // The page's error row; empty while it is hidden.
    QString Error() {
        auto* info = On<ui::Label>("lbl_info");
        if (!info || !info->GetParentControl()->IsVisible()) return {};
        return info->GetText();
    }
    bool Framed(const QString& edit) {
        return On(edit) && On(edit)->GetBorderColor() == "err_border_border";
    }
    QString Step2() {
        auto* text = On<ui::Label>("lbl_step2");
        return text ? text->GetText() : QString("<none>");
    }
    // Pull and plug in again: a drive with a password comes back locked.
    void Replug(const std::string& name, int cards) {
        ASSERT_TRUE(Sim(name)->detach());
        ASSERT_TRUE(Scanned(cards - 1));
        ASSERT_TRUE(Sim(name)->attach());
        ASSERT_TRUE(Scanned(cards));
    }
    bool ShownHas(const std::string& name, const std::string& line) {
        const std::string shown = Shown(name);
        const bool has = shown.find(line) != std::string::npos;
        EXPECT_TRUE(has) << line << " in\n" << shown;
        return has;
    }
    int PasswordCommands(const std::string& name) {
        return static_cast<int>(Logged(*Sim(name), "password").size());
    }
    void Fail(const std::string& name, const char* kind, int count) {
        drivesim::Fault fault;
        fault.kind = kind;
        fault.failCount = count;
        ASSERT_TRUE(Sim(name)->addFault(fault));
    }
    // The next count status reads after the next password command fail
    // (sense 04/44/00); a scan's read before it is left alone.
    void LoseStatus(const std::string& name, int count) {
        drivesim::Fault fault;
        fault.kind = "status";
        fault.failCount = count;
        fault.after = "password";
        ASSERT_TRUE(Sim(name)->addFault(fault));
    }
    // The drive with the password "secret" listed, the tool started without
    // rescans on device changes: the one an unlock sets off could take a
    // status read the test makes fail, and a drive that does not answer a
    // scan leaves the list with its pages.
    void StartOnLockedTravel() {
        drivesim::DriveSpec spec = Travel();
        spec.password = "secret";
        Create("b-travel", spec);
        StartOnScene([](ToolServices& s) { s.openDeviceWatch = nullptr; });
        ASSERT_TRUE(Scanned(1));
    }
    // One drive without a password, its set page open.
    void OpenSetPage() {
        Create("a-photos", Plain());
        StartOnScene();
        ASSERT_TRUE(Scanned(1));
        Next();
        Next();
        ASSERT_TRUE(dynamic_cast<PasswdInitView*>(Top()));
    }
    // Until the keyboard's focus is in the box.
    bool Focused(const QString& edit) {
        return WaitFor([&] {
            auto* box = On<ui::RichEdit>(edit);
            return box && box->HasFocus();
        });
    }
    // Typed on the keyboard (the X server's), into the box with the focus;
    // typed is what the box then holds.
    void UserType(const QString& edit, const std::string& typed) {
        auto* box = On<ui::RichEdit>(edit);
        ASSERT_TRUE(box) << edit.toStdString();
        const QString before = box->GetText();
        const QString want = QString::fromStdString(typed);
        ASSERT_TRUE(want.startsWith(before));
        ASSERT_TRUE(guitest::xinput::type(want.mid(before.size()).toStdString()));
        ASSERT_TRUE(Holds(edit, want)) << box->GetText().toStdString();
    }
    void UserKey(const char* key) { ASSERT_TRUE(guitest::xinput::key(key)); }
    // From the page's first box down: each box has the focus in turn and
    // takes its entry, Tab between them, Enter after the last.
    void KeyIn(const std::vector<std::pair<QString, std::string>>& entries) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) UserKey("Tab");
            ASSERT_TRUE(Focused(entries[i].first)) << entries[i].first.toStdString();
            UserType(entries[i].first, entries[i].second);
        }
        UserKey("Return");
    }
    bool Holds(const QString& edit, const QString& text) {
        return WaitFor([&] { return On<ui::RichEdit>(edit)->GetText() == text; });
    }
    // The acknowledgement of the removal page (it has no name).
    ui::CheckBox* Acknowledgement() {
        // The kit's controls carry no meta-object of their own: no qobject_cast.
        for (auto* widget : Page()->findChildren<QWidget*>()) {
            auto* box = dynamic_cast<ui::CheckBox*>(widget);
            if (box && box->GetName().isEmpty()) return box;
        }
        return nullptr;
    }

    std::shared_ptr<ImageGate> gate_ = std::make_shared<ImageGate>();
};

// How often ascii stands in this process's private writable memory as the
// boxes hold text, UTF-16. Read through /proc/self/mem, so a page that goes
// meanwhile is a failed read, not a crash; matched against the ASCII bytes,
// so the search makes no UTF-16 copy of its own.
int CopiesInMemory(const std::string& ascii) {
    const size_t width = ascii.size() * 2;
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0 || width == 0) return -1;
    int found = 0;
    std::vector<char> buffer(size_t(1) << 20);
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
        if (std::string(perms) != "rw-p" || end - start > (1ul << 30)) continue;
        // Chunks overlap by a needle's length, so no copy is cut in two, and
        // start at even addresses, as the two-byte units do; a copy is
        // counted in the chunk where it starts.
        for (unsigned long at = start; at < end; at += buffer.size() - width) {
            const size_t want = std::min<unsigned long>(buffer.size(), end - at);
            const ssize_t got = ::pread(mem, buffer.data(), want, off_t(at));
            if (got < ssize_t(width)) break;
            const bool last = size_t(got) < buffer.size();
            const size_t starts = last ? size_t(got) - width + 1 : buffer.size() - width;
            // memchr finds the candidates: a byte-wise loop is too slow in an
            // unoptimised sanitizer build for the hundreds of MiB it reads.
            for (const char* p = buffer.data(); p < buffer.data() + starts; ++p) {
                p = static_cast<const char*>(
                    std::memchr(p, ascii[0], size_t(buffer.data() + starts - p)));
                if (!p) break;
                const size_t i = size_t(p - buffer.data());
                if (i % 2 != 0) continue;
                size_t k = 0;
                while (k < ascii.size() && buffer[i + 2 * k] == ascii[k] &&
                       buffer[i + 2 * k + 1] == 0)
                    ++k;
                found += k == ascii.size();
            }
            if (last) break;
        }
    }
    ::close(mem);
    return found;
}

}  // namespace

TEST_F(PasswordScene, SetLockUnlockRememberChangeAndRemove) {
    Create("a-photos", Plain());
    const std::string serial = Plain().serial;
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    Next();
    Next();
    ASSERT_TRUE(dynamic_cast<PasswdInitView*>(Top()));
    EXPECT_EQ(On<ui::Label>("lbl_devname")->GetText(), "Photos");
    EXPECT_EQ(On<ui::Label>("lbl_devtype")->GetText(), "Belkara Veltro Astera 1TB");
    EXPECT_TRUE(On<ui::CheckBox>("cbx_unlock")->GetText().startsWith("Enable auto-unlock"));
    Shoot(Main(), "vaultora_pwd_init_en_US.png");

    // Set, without automatic unlock.
    Type("passwd1", "Sesame 1");
    Type("passwd2", "Sesame 1");
    Submit();
    ASSERT_TRUE(dynamic_cast<ResultView*>(Top()));
    ASSERT_EQ(Stack()->GetCount(), 3);
    EXPECT_TRUE(dynamic_cast<PasswdResetRetry*>(Stack()->GetItemAt(1)));
    EXPECT_FALSE(Stack()->GetItemAt(1)->IsVisible()) << "the retry page waits beneath";
    EXPECT_EQ(Step2(),
              "Step 2. Reconnect the portable SSD and the encryption settings will take effect.");
    EXPECT_TRUE(On("btn_prev")->IsVisible()) << "Reset Password";
    Shoot(Main(), "vaultora_pwd_init_result_en_US.png");
    ShownHas("a-photos", "\"encrypted\" : true");
    ShownHas("a-photos", "\"locked\" : false");
    EXPECT_EQ(Registry().GetValue(serial), "");

    // Pulled and plugged in again, the drive is locked and asks.
    Replug("a-photos", 1);
    EXPECT_EQ(Stack()->GetCount(), 1) << "the pages of the pulled drive closed";
    ShownHas("a-photos", "\"locked\" : true");
    Next();
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    EXPECT_EQ(On<ui::Label>("lbl_devname")->GetText(), "Photos");
    Shoot(Main(), "vaultora_login_en_US.png");

    // Refusals: four times the plain message, then the hint, which stays.
    const QString messages[] = {kWrong, kWrong, kWrong, kWrong, kForgotHint, kForgotHint};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        Type("passwd", i == 0 ? "" : "Sesame");
        Submit();
        EXPECT_EQ(Error(), messages[i]);
        EXPECT_TRUE(Framed("passwd"));
        EXPECT_EQ(On<ui::RichEdit>("passwd")->GetText(), "") << "a sent entry is not kept";
        if (i == 0) Shoot(Main(), "vaultora_login_wrong_en_US.png");
        if (i == 4) Shoot(Main(), "vaultora_login_forgot_hint_en_US.png");
    }
    EXPECT_EQ(Sim("a-photos")->info(false).failedUnlocks, 6u);
    ShownHas("a-photos", "\"locked\" : true");
    EXPECT_EQ(Registry().GetValue(serial), "") << "a refusal stores nothing";

    // The eye shows the entry; "Forgot Password" and back mask it again.
    Type("passwd", "Sesame");
    Click(On("cbx_passwd"));
    EXPECT_FALSE(On<ui::RichEdit>("passwd")->IsPassword());
    Press("btn_forgot");
    ASSERT_FALSE(dynamic_cast<LoginView*>(Top())) << "the format page";
    EXPECT_TRUE(Top()->IsVisible());
    Press("btn_prev");
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<LoginView*>(Top()); }));
    EXPECT_TRUE(On<ui::RichEdit>("passwd")->IsPassword());
    EXPECT_FALSE(On<ui::CheckBox>("cbx_passwd")->IsSelected());
    EXPECT_EQ(Error(), "");
    EXPECT_EQ(On<ui::RichEdit>("passwd")->GetText(), "Sesame") << "an entry not sent stays";
    Submit();
    EXPECT_EQ(Error(), kForgotHint) << "the count goes on";

    // The right one, remembered for this computer.
    Type("passwd", "Sesame 1");
    Click(On("cbx_unlock"));
    Submit();
    ASSERT_TRUE(dynamic_cast<DetailView*>(Top()));
    ShownHas("a-photos", "\"locked\" : false");
    ShownHas("a-photos", "\"label\" : \"Photos\"");
    EXPECT_EQ(Registry().GetValue(serial), DigestHex("Sesame 1"));
    EXPECT_EQ(toolUpdates_, std::vector<int>{Sim("a-photos")->info(false).number});
    EXPECT_TRUE(std::find(waits_.begin(), waits_.end(), std::chrono::milliseconds(500)) !=
                waits_.end());

    // At the next start the drive opens by itself.
    Stop();
    ASSERT_TRUE(Sim("a-photos")->detach());
    ASSERT_TRUE(Sim("a-photos")->attach());
    ShownHas("a-photos", "\"locked\" : true");
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    Next();
    ASSERT_TRUE(dynamic_cast<DetailView*>(Top())) << "no unlock page";
    ShownHas("a-photos", "\"locked\" : false");

    // Change: the old password first, then the new one.
    Press("btn_new_pwd");
    ASSERT_TRUE(dynamic_cast<PasswdResetView*>(Top()));
    Shoot(Main(), "vaultora_pwd_change_en_US.png");
    Type("passwd1", "Sesame 9");
    Type("passwd2", "Sesame 2");
    Type("passwd3", "Sesame 2");
    Submit();
    EXPECT_EQ(Error(), kWrong);
    EXPECT_TRUE(Framed("passwd1"));
    EXPECT_FALSE(Framed("passwd2"));
    Shoot(Main(), "vaultora_pwd_change_wrong_en_US.png");
    for (const char* edit : {"passwd1", "passwd2", "passwd3"}) {
        EXPECT_EQ(On<ui::RichEdit>(edit)->GetText(), "") << edit << ": sent, not kept";
    }
    Type("passwd1", "Sesame 1");
    Type("passwd2", "Sesame 2");
    Type("passwd3", "Sesame 2");
    Submit();
    ASSERT_TRUE(dynamic_cast<ResultView*>(Top()));
    EXPECT_EQ(Step2(),
              "Step 2. Reconnect the Portable SSD for the password change to take effect.");
    Shoot(Main(), "vaultora_pwd_change_result_en_US.png");
    EXPECT_EQ(Registry().GetValue(serial), "") << "the old digest went with the old password";
    ShownHas("a-photos", "\"encrypted\" : true");

    // Only the new password opens the drive now.
    Replug("a-photos", 1);
    Next();
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    Type("passwd", "Sesame 1");
    Submit();
    EXPECT_EQ(Error(), kWrong);
    Type("passwd", "Sesame 2");
    Submit();
    ASSERT_TRUE(dynamic_cast<DetailView*>(Top()));
    ShownHas("a-photos", "\"locked\" : false");

    // Removal: acknowledged, verified, confirmed by the drive.
    Press("btn_rm_pwd");
    ASSERT_TRUE(dynamic_cast<PasswdClearView*>(Top()));
    EXPECT_FALSE(On("btn_next")->IsEnabled());
    Click(Acknowledgement());
    EXPECT_TRUE(On("btn_next")->IsEnabled());
    Click(Acknowledgement());
    EXPECT_FALSE(On("btn_next")->IsEnabled()) << "unticking takes it back";
    Click(Acknowledgement());
    Shoot(Main(), "vaultora_pwd_clear_en_US.png");

    Type("passwd", "Sesame 1");
    Submit();
    EXPECT_EQ(Error(), kWrong);
    EXPECT_TRUE(Framed("passwd"));
    EXPECT_TRUE(Control("alert_box")->IsVisible());
    EXPECT_EQ(Control<ui::Label>("alert_title")->GetText(), "Password Removal failed");
    EXPECT_EQ(Control<ui::Label>("alert_content")->GetText(), kWrong);
    Shoot(Main(), "vaultora_pwd_clear_wrong_en_US.png");
    Control("alert_box")->SetVisible(false);

    // The drive does not take the removal: said, and the page stays.
    Type("passwd", "Sesame 2");
    Fail("a-photos", "unprotect", 1);
    Submit();
    EXPECT_EQ(Error(),
              "An error occurred while clearing the password, please make sure the password is "
              "correct and the connection status is correct before trying again.");
    ASSERT_TRUE(dynamic_cast<PasswdClearView*>(Top()));
    ShownHas("a-photos", "\"encrypted\" : true");
    Control("alert_box")->SetVisible(false);

    StoreDigest(serial, "Sesame 2");
    Type("passwd", "Sesame 2");
    Submit();
    ASSERT_TRUE(dynamic_cast<ResultView*>(Top()));
    EXPECT_EQ(Step2(),
              "Step 2. Reconnect the portable SSD and the password removal will take effect.");
    EXPECT_FALSE(On("btn_prev")) << "no button on the removal result";
    Shoot(Main(), "vaultora_pwd_clear_result_en_US.png");
    ShownHas("a-photos", "\"encrypted\" : false");
    EXPECT_EQ(Registry().GetValue(serial), "") << "no digest kept for a drive without a password";

    Replug("a-photos", 1);
    ShownHas("a-photos", "\"locked\" : false");
    EXPECT_EQ(CardText(0, "lbl_status"), "Unencrypted");
}

TEST_F(PasswordScene, SetPageChecksEntriesWaitsForTheDriveAndOffersARetry) {
    Create("a-photos", Plain());
    const std::string serial = Plain().serial;
    presetToolImage_ = [gate = gate_](const std::shared_ptr<ItemData>&) { return gate->Write(); };
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    Next();
    Next();
    ASSERT_TRUE(dynamic_cast<PasswdInitView*>(Top()));
    Sim("a-photos")->clearCommandLog();

    struct Case {
        const char* first;
        const char* second;
        QString error;
    } cases[] = {
        {"", "", kTooShort},
        {"abc", "", kTooShort},
        {"", "abc", kTooShort},
        {"Secret", "secret", kMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "/" + c.second);
        Type("passwd1", c.first);
        Type("passwd2", c.second);
        Submit();
        EXPECT_EQ(Error(), c.error);
        EXPECT_TRUE(Framed("passwd1"));
        EXPECT_TRUE(Framed("passwd2"));
        EXPECT_FALSE(On("lbl_tip")->IsVisible()) << "the error takes the hint's place";
    }
    Shoot(Main(), "vaultora_pwd_init_mismatch_en_US.png");
    EXPECT_EQ(PasswordCommands("a-photos"), 0) << "nothing reaches the drive";
    EXPECT_EQ(gate_->Calls(), 0);

    // The info icon opens the tooltip once; leaving the tooltip closes it.
    ui::Control* tooltip = On("tooltip");
    On("img_info")->FireEvent(ui::kEventMouseHover);
    ASSERT_TRUE(tooltip->IsVisible());
    const QMargins placed = tooltip->GetMargin();
    EXPECT_LE(tooltip->GetPos().right(), Top()->GetPos().right()) << "inside the page";
    On("img_info")->FireEvent(ui::kEventMouseHover);
    EXPECT_EQ(tooltip->GetMargin(), placed);
    Shoot(Main(), "vaultora_pwd_init_tooltip_en_US.png");
    tooltip->FireEvent(ui::kEventMouseLeave);
    EXPECT_FALSE(tooltip->IsVisible());

    // The box takes sixteen characters; blanks count.
    Type("passwd1", "0123456789abcdefXYZ");
    EXPECT_EQ(On<ui::RichEdit>("passwd1")->GetText(), "0123456789abcdef");

    // The tool image and the drive take their time; the window goes on, the
    // buttons wait. The drive refuses this once.
    Type("passwd1", " ");
    Type("passwd2", " ");
    Click(On("cbx_unlock"));
    Fail("a-photos", "password", 1);
    QPointer<ui::Control> next = On("btn_next");
    Click(next);
    ASSERT_TRUE(WaitFor([&] { return gate_->Calls() == 1; }));
    EXPECT_FALSE(On("btn_next")->IsEnabled());
    EXPECT_FALSE(On("btn_prev")->IsEnabled());
    EXPECT_TRUE(On("lbl_tip")->IsVisible()) << "the earlier error is cleared at once";
    Shoot(Main(), "vaultora_pwd_init_busy_en_US.png");
    gate_->Open(false);
    ASSERT_TRUE(WaitFor([&] { return next->IsEnabled(); }));
    EXPECT_TRUE(On("btn_prev")->IsEnabled());
    EXPECT_EQ(Error(), kSetFailed);
    EXPECT_FALSE(Framed("passwd1"));
    EXPECT_EQ(Registry().GetValue(serial), "");
    ShownHas("a-photos", "\"encrypted\" : false");
    Shoot(Main(), "vaultora_pwd_init_refused_en_US.png");

    EXPECT_EQ(On<ui::RichEdit>("passwd1")->GetText(), "") << "sent, not kept";
    EXPECT_EQ(On<ui::RichEdit>("passwd2")->GetText(), "");

    // Again: the image is not written but the password is set.
    Type("passwd1", " ");
    Type("passwd2", " ");
    Submit();
    ASSERT_TRUE(dynamic_cast<ResultView*>(Top()));
    EXPECT_EQ(gate_->Calls(), 2);
    ShownHas("a-photos", "\"encrypted\" : true");
    EXPECT_EQ(Registry().GetValue(serial), DigestHex(" "));

    // "Reset Password": the retry page, empty, sets a new one without the old.
    Press("btn_prev");
    ASSERT_TRUE(WaitFor([&] { return Stack()->GetCount() == 2; }));
    ASSERT_TRUE(dynamic_cast<PasswdResetRetry*>(Top()));
    EXPECT_TRUE(Top()->IsVisible());
    EXPECT_EQ(On<ui::RichEdit>("passwd1")->GetText(), "");
    EXPECT_FALSE(On<ui::CheckBox>("cbx_unlock")->IsSelected());
    Shoot(Main(), "vaultora_pwd_retry_en_US.png");
    Type("passwd1", "Other");
    Type("passwd2", "Othe");
    Submit();
    EXPECT_EQ(Error(), kMismatch);
    EXPECT_TRUE(Framed("passwd1"));
    Type("passwd2", "Other");
    Submit();
    ASSERT_TRUE(dynamic_cast<ResultView*>(Top()));
    EXPECT_EQ(Step2(),
              "Step 2. Reconnect the Portable SSD for the password change to take effect.");
    EXPECT_EQ(Registry().GetValue(serial), "") << "not ticked this time";

    // Back on the retry page shows a result page again.
    Press("btn_prev");
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<PasswdResetRetry*>(Top()); }));
    Press("btn_prev");
    ASSERT_TRUE(dynamic_cast<ResultView*>(Top()));

    // Once the drive has been reconnected it keeps its password: the retry
    // page no longer sets one without the old.
    List()->SetNavigationHold(true);
    Replug("a-photos", 1);
    ASSERT_TRUE(dynamic_cast<ResultView*>(Top())) << "held";
    Press("btn_prev");
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<PasswdResetRetry*>(Top()); }));
    Type("passwd1", "Third");
    Type("passwd2", "Third");
    Submit();
    EXPECT_EQ(Error(), kSetFailed);
    ShownHas("a-photos", "\"locked\" : true");
    List()->SetNavigationHold(false);

    // The drive still takes only the retry page's password.
    Replug("a-photos", 1);
    Next();
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    Type("passwd", "Third");
    Submit();
    EXPECT_EQ(Error(), kWrong);
    Type("passwd", "Other");
    Submit();
    EXPECT_TRUE(dynamic_cast<DetailView*>(Top()));
}

// A password sent to the drive leaves no copy in the tool's memory: not in
// the box of the page that stays (hidden) under the next, not in the plain
// copy the box shows while its eye is open. The passwords are this run's own
// and never made into text of the test's, so any copy found is the tool's.
TEST_F(PasswordScene, ASentPasswordLeavesNoCopyInMemory) {
    const std::string password = "Mq" + std::to_string(::getpid()) + "#zX";
    const std::string wrong = password + "v";
    const std::string fresh = "Nw" + std::to_string(::getpid()) + "#kY";
    drivesim::DriveSpec spec = Travel();
    spec.password = password;
    Create("b-travel", spec);
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    Next();
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    // Key by key: no text of the whole password is made to type it.
    auto typeKeys = [&](const QString& edit, const std::string& text) {
        auto* box = On<ui::RichEdit>(edit);
        ASSERT_TRUE(box);
        box->Editor()->clear();
        for (char c : text) QTest::keyClick(box->Editor(), c);
    };

    typeKeys("passwd", wrong);
    ASSERT_GE(CopiesInMemory(wrong), 1) << "the search finds what the box holds";
    Submit();
    EXPECT_EQ(Error(), kWrong);
    EXPECT_EQ(CopiesInMemory(wrong), 0) << "refused";

    Click(On("cbx_passwd"));  // shown in plain text
    typeKeys("passwd", password);
    ASSERT_GE(CopiesInMemory(password), 1);
    Submit();
    ASSERT_TRUE(dynamic_cast<DetailView*>(Top()));
    EXPECT_EQ(CopiesInMemory(password), 0) << "unlocked; the unlock page stays beneath";

    Press("btn_new_pwd");
    ASSERT_TRUE(dynamic_cast<PasswdResetView*>(Top()));
    typeKeys("passwd1", password);
    typeKeys("passwd2", fresh);
    typeKeys("passwd3", fresh);
    Submit();
    ASSERT_TRUE(dynamic_cast<ResultView*>(Top()));
    EXPECT_EQ(CopiesInMemory(password), 0) << "changed";
    EXPECT_EQ(CopiesInMemory(fresh), 0);
}

TEST_F(PasswordScene, TheResultStepsTakeTurnsAndFollowTheLanguage) {
    Create("a-photos", Plain());
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    auto* result = new ResultView("form/pwd_init_result.xml", "STRID_STEP2_INIT");
    List()->ShowNext(result);
    ui::Control* step1 = result->FindSubControl("box_step1");
    ui::Control* step2 = result->FindSubControl("box_step2");
    // Each step's picture plays once; its end brings the other step.
    ASSERT_TRUE(WaitFor([&] { return step2->IsVisible() && !step1->IsVisible(); }));
    // Grabbed at once: the steps go on taking turns while events are processed.
    EXPECT_TRUE(Main()->grab().save(ScreenshotPath("vaultora_pwd_result_step2_en_US.png")));
    ASSERT_TRUE(WaitFor([&] { return step1->IsVisible() && !step2->IsVisible(); }));
    Click(Control("btn_cn"));
    EXPECT_NE(result->Find<ui::Label>("lbl_step2")->GetText(),
              "Step 2. Reconnect the portable SSD and the encryption settings will take effect.");
    Click(Control("btn_en"));
    EXPECT_EQ(result->Find<ui::Label>("lbl_step2")->GetText(),
              "Step 2. Reconnect the portable SSD and the encryption settings will take effect.");
}

TEST_F(PasswordScene, EachPageCountsItsOwnRefusals) {
    drivesim::DriveSpec spec = Travel();
    spec.password = "Grüße";  // hashed over its UTF-8 bytes
    Create("b-travel", spec);
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    Next();
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    Type("passwd", "Grusse");
    Submit();
    EXPECT_EQ(Error(), kWrong);
    Type("passwd", "Grüße");
    Submit();
    ASSERT_TRUE(dynamic_cast<DetailView*>(Top()));

    // Change: the length test comes first and sends nothing.
    Press("btn_new_pwd");
    Sim("b-travel")->clearCommandLog();
    Type("passwd1", "wrong");
    Type("passwd2", "");
    Type("passwd3", "");
    Submit();
    EXPECT_EQ(Error(), kTooShort);
    EXPECT_FALSE(Framed("passwd1"));
    EXPECT_FALSE(Framed("passwd2"));
    Type("passwd2", "new");
    Type("passwd3", "New");
    Submit();
    EXPECT_EQ(Error(), kMismatch);
    EXPECT_FALSE(Framed("passwd1"));
    EXPECT_TRUE(Framed("passwd2"));
    EXPECT_TRUE(Framed("passwd3"));
    EXPECT_EQ(PasswordCommands("b-travel"), 0);

    const QString messages[] = {kWrong, kWrong, kWrong, kWrong, kForgotHint};
    for (const QString& message : messages) {
        Type("passwd1", "wrong");
        Type("passwd2", "new");
        Type("passwd3", "new");
        Submit();
        EXPECT_EQ(Error(), message);
    }
    // A new page starts counting again.
    Press("btn_prev");
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<DetailView*>(Top()); }));
    Press("btn_new_pwd");
    EXPECT_EQ(On<ui::RichEdit>("passwd1")->GetText(), "") << "entries start empty";
    Type("passwd1", "wrong");
    Type("passwd2", "new");
    Type("passwd3", "new");
    Submit();
    EXPECT_EQ(Error(), kWrong);
    Press("btn_prev");
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<DetailView*>(Top()); }));

    // Removal: the same count, in the page and in the window's error box.
    Press("btn_rm_pwd");
    Click(Acknowledgement());
    for (const QString& message : messages) {
        Type("passwd", "");
        Submit();
        EXPECT_EQ(Error(), message);
        EXPECT_EQ(Control<ui::Label>("alert_content")->GetText(), message);
    }
    ShownHas("b-travel", "\"encrypted\" : true");
}

// The unlock page tells a password the drive refused from a drive that did
// not answer: only a refusal is a wrong password, counted towards the hint
// that leads to the format; a drive that gave no answer says so, frames no
// password box and leaves the count where it was. A status lost after the
// command is asked again, so what the drive did decides: refused and counted,
// or unlocked. Lost twice, the drive took the password and told nothing: the
// next refusal counts it before itself, the drive having refused it too. The
// trace line says why the drive stayed locked either way.
TEST_F(PasswordScene, TheUnlockPageTellsARefusedPasswordFromADriveThatDidNotAnswer) {
    ASSERT_NO_FATAL_FAILURE(StartOnLockedTravel());
    Next();
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    const std::string line =
        "not unlocked: drive " + std::to_string(Sim("b-travel")->info(false).number) + ": ";
    struct Case {
        const char* name;
        const char* password;
        bool commandFails;  // the password command fails (sense 04/44/00)
        int statusLost;     // status reads after the command that fail (04/44/00)
        QString error;
        const char* reason;
        bool userClicks = false;  // Unlock pressed through the X server, the page pictured
    } cases[] = {
        {"a refusal", "guess", false, 0, kWrong, "its status says locked"},
        {"the password command fails", "secret", true, 0, kDriveFailed, "sense 04/44/00", true},
        {"a second refusal", "guess", false, 0, kWrong, "its status says locked"},
        {"a refusal whose status was lost once", "guess", false, 1, kWrong,
         "its status says locked"},
        {"no status after the command, asked twice", "guess", false, 2, kDriveFailed,
         "sense 04/44/00; asked again: "},
        {"the fifth refusal, the unanswered fourth counted before it", "guess", false, 0,
         kForgotHint, "its status says locked"},
        {"the sixth refusal", "guess", false, 0, kForgotHint, "its status says locked"},
    };
    ASSERT_TRUE(guitest::xinput::available());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.commandFails) Fail("b-travel", "password", 1);
        if (c.statusLost) LoseStatus("b-travel", c.statusLost);
        std::string trace;
        {
            devicetest::TraceCapture capture;
            Type("passwd", c.password);
            if (c.userClicks) {
                UserClick(On("btn_next"));
                ASSERT_TRUE(
                    WaitFor([&] { return Error() == c.error && On("btn_next")->IsEnabled(); }));
                Shoot(Main(), "vaultora_unlock_drive_did_not_answer.png");
            } else {
                Submit();
            }
            trace = capture.text();
        }
        EXPECT_EQ(Error(), c.error);
        EXPECT_EQ(Framed("passwd"), c.error != kDriveFailed);
        EXPECT_NE(trace.find(line), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.reason), std::string::npos) << trace;
    }
    EXPECT_TRUE(Sim("b-travel")->info(false).locked);
    // The right password whose status was lost once: the drive is open, and so is the page.
    LoseStatus("b-travel", 1);
    Type("passwd", "secret");
    Submit();
    EXPECT_TRUE(dynamic_cast<DetailView*>(Top()));
    EXPECT_FALSE(Sim("b-travel")->info(false).locked);
    EXPECT_TRUE(Sim("b-travel")->faults().empty());
}

// An unlock the drive took and told nothing of stays undecided on the page.
// The drive pulled and plugged in again before any answer told of it (the
// page left open, its drive scanned again), the page cannot tell whether it
// opened the drive, which then locked with its own count at 0: the count
// starts again. Without the re-plug, the next refusal counts it (above).
TEST_F(PasswordScene, ARePlugLeavesAnUnansweredUnlockUndecidedAndTheCountStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(StartOnLockedTravel());
    Next();
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    const auto attempt = [&](const char* password) {
        Type("passwd", password);
        Submit();
        return Error();
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt("guess"), kWrong) << i;
    LoseStatus("b-travel", 2);
    EXPECT_EQ(attempt("guess"), kDriveFailed);
    ASSERT_TRUE(Sim("b-travel")->detach());
    ASSERT_TRUE(Sim("b-travel")->attach());
    List()->StartScan({});
    ASSERT_TRUE(Scanned(1));
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    for (int i = 1; i < 5; ++i) EXPECT_EQ(attempt("guess"), kWrong) << i;
    EXPECT_EQ(attempt("guess"), kForgotHint);
    EXPECT_EQ(attempt("secret"), QString());
    EXPECT_TRUE(dynamic_cast<DetailView*>(Top()));
}

// The automatic unlock's stored digest, sent and told nothing of, is handed
// to the unlock page undecided: the first refusal there counts it, so the
// hint comes with the drive's fifth refusal, the fourth typed.
TEST_F(PasswordScene, TheAutomaticUnlocksUnansweredTryCountsWithTheFirstRefusal) {
    ASSERT_NO_FATAL_FAILURE(StartOnLockedTravel());
    StoreDigest(Travel().serial, "stale");
    LoseStatus("b-travel", 2);
    Next();
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    EXPECT_TRUE(Sim("b-travel")->faults().empty());
    for (int typed = 1; typed <= 4; ++typed) {
        Type("passwd", "guess");
        Submit();
        EXPECT_EQ(Error(), typed < 4 ? kWrong : kForgotHint) << typed;
    }
    EXPECT_EQ(Sim("b-travel")->info(false).failedUnlocks, 5u);
}

// The change and removal pages count only the old password the drive
// refused: a verify the drive did not answer shows the page's own failure
// text and leaves the count where it was, so the fifth refusal is still the
// one that points to the format. A verify whose status was lost once is
// asked again: a refusal counts, the right password goes on to the change or
// the removal.
TEST_F(PasswordScene, TheChangeAndRemovalPagesDoNotCountADriveThatDidNotAnswer) {
    drivesim::DriveSpec spec = Travel();
    spec.password = "secret";
    Create("b-travel", spec);
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    Next();
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    Type("passwd", "secret");
    Submit();
    ASSERT_TRUE(dynamic_cast<DetailView*>(Top()));
    const QString kClearFailed =
        "An error occurred while clearing the password, please make sure the password is "
        "correct and the connection status is correct before trying again.";
    struct Page {
        const char* button;
        QString failed;  // the page's text for a drive that did not answer
    } pages[] = {{"btn_new_pwd", kSetFailed}, {"btn_rm_pwd", kClearFailed}};
    for (const Page& page : pages) {
        SCOPED_TRACE(page.button);
        Press(page.button);
        if (QString(page.button) == "btn_rm_pwd") Click(Acknowledgement());
        const auto attempt = [&](const char* old) {
            if (QString(page.button) == "btn_new_pwd") {
                Type("passwd1", old);
                Type("passwd2", "new");
                Type("passwd3", "new");
            } else {
                Type("passwd", old);
            }
            Submit();
            return Error();
        };
        for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt("wrong"), kWrong) << i;
        LoseStatus("b-travel", 1);
        EXPECT_EQ(attempt("wrong"), kWrong) << "the fourth refusal, its status lost once";
        Fail("b-travel", "password", 1);  // the verify answered with sense 04/44/00
        EXPECT_EQ(attempt("secret"), page.failed);
        LoseStatus("b-travel", 2);
        EXPECT_EQ(attempt("secret"), page.failed) << "no status, asked twice";
        EXPECT_EQ(attempt("wrong"), kForgotHint) << "the fifth refusal";
        Press("btn_prev");
        ASSERT_TRUE(WaitFor([&] { return dynamic_cast<DetailView*>(Top()); }));
    }
    ShownHas("b-travel", "\"encrypted\" : true");

    // The right old password whose status was lost once changes the password...
    Control("alert_box")->SetVisible(false);  // the removal page's last error
    Press("btn_new_pwd");
    LoseStatus("b-travel", 1);
    Type("passwd1", "secret");
    Type("passwd2", "new");
    Type("passwd3", "new");
    Submit();
    ASSERT_TRUE(dynamic_cast<ResultView*>(Top())) << Error().toStdString();
    Replug("b-travel", 1);
    Next();
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    Type("passwd", "new");
    Submit();
    ASSERT_TRUE(dynamic_cast<DetailView*>(Top()));
    // ...and removes it.
    Press("btn_rm_pwd");
    Click(Acknowledgement());
    LoseStatus("b-travel", 1);
    Type("passwd", "new");
    Submit();
    ASSERT_TRUE(dynamic_cast<ResultView*>(Top()));
    ShownHas("b-travel", "\"encrypted\" : false");
    EXPECT_TRUE(Sim("b-travel")->faults().empty());
}

TEST_F(PasswordScene, TheSetPageRenamesTheDriveAndItsEnterSetsNoPassword) {
    ASSERT_NO_FATAL_FAILURE(OpenSetPage());
    Type("passwd1", "pw");
    Type("passwd2", "pw");
    QCursor::setPos(0, 0);  // Enter looks at where the mouse is
    Press("btn_devname");
    auto* editor = On<ui::RichEdit>("devname");
    ASSERT_TRUE(editor->IsVisible());
    editor->Editor()->clear();
    QTest::keyClicks(editor->Editor(), "Backup");
    QTest::keyClick(editor->Editor(), Qt::Key_Return);
    EXPECT_FALSE(editor->IsVisible());
    ASSERT_TRUE(RenameEnded(dynamic_cast<ui::Box*>(Top())));
    EXPECT_EQ(On<ui::Label>("lbl_devname")->GetText(), "Backup");
    ShownHas("a-photos", "\"deviceName\" : \"Backup\"");
    EXPECT_EQ(CardText(0, "lbl_name"), "Backup");
    EXPECT_TRUE(dynamic_cast<PasswdInitView*>(Top())) << "Enter in the name editor is the name's";
    ShownHas("a-photos", "\"encrypted\" : false");
}

// The keyboard alone, as users of any password dialog go: the first box has
// the focus as each page opens, Tab goes down the boxes, Enter does what the
// page's button does. Keys come from the X server, as a user's.
TEST_F(PasswordScene, EveryPasswordPageByKeyboard) {
    ASSERT_TRUE(guitest::xinput::available());
    ASSERT_NO_FATAL_FAILURE(OpenSetPage());
    KeyIn({{"passwd1", "Sesame 1"}, {"passwd2", "Sesame 2"}});
    ASSERT_TRUE(WaitFor([&] { return Error() == kMismatch; }));
    UserKey("BackSpace");
    ASSERT_TRUE(Holds("passwd2", "Sesame "));
    UserType("passwd2", "Sesame 1");
    UserKey("Return");
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<ResultView*>(Top()); }));
    ShownHas("a-photos", "\"encrypted\" : true");

    // "Reset Password" uncovers the retry page, focused again.
    Press("btn_prev");
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<PasswdResetRetry*>(Top()); }));
    KeyIn({{"passwd1", "Sesame 3"}, {"passwd2", "Sesame 3"}});
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<ResultView*>(Top()); }));

    // Unlock: a wrong password, then the right one.
    Replug("a-photos", 1);
    Next();
    ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
    KeyIn({{"passwd", "Sesame 1"}});
    ASSERT_TRUE(WaitFor([&] { return Error() == kWrong; }));
    KeyIn({{"passwd", "Sesame 3"}});
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<DetailView*>(Top()); }));

    // Change: Tab down the three boxes.
    Press("btn_new_pwd");
    ASSERT_TRUE(dynamic_cast<PasswdResetView*>(Top()));
    KeyIn({{"passwd1", "Sesame 3"}, {"passwd2", "Sesame 4"}, {"passwd3", "Sesame 4"}});
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<ResultView*>(Top()); }));

    // Removal: Enter waits for the acknowledgement, as the button does.
    Replug("a-photos", 1);
    Next();
    KeyIn({{"passwd", "Sesame 4"}});
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<DetailView*>(Top()); }));
    Press("btn_rm_pwd");
    ASSERT_TRUE(dynamic_cast<PasswdClearView*>(Top()));
    KeyIn({{"passwd", "Sesame 4"}});
    // Keys arrive in order: once the next one is in, Enter has been handled.
    UserType("passwd", "Sesame 4!");
    EXPECT_TRUE(dynamic_cast<PasswdClearView*>(Top()));
    UserKey("BackSpace");
    ASSERT_TRUE(Holds("passwd", "Sesame 4"));
    UserClick(Acknowledgement());
    ASSERT_TRUE(WaitFor([&] { return On("btn_next")->IsEnabled(); }));
    EXPECT_TRUE(On<ui::RichEdit>("passwd")->HasFocus()) << "a click on a check box keeps it";
    UserKey("Return");
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<ResultView*>(Top()); }));
    ShownHas("a-photos", "\"encrypted\" : false");
}

// The error box over the removal page holds the keyboard while it shows:
// its Close button has the focus, Tab stays there, Return, Space and Escape
// close it, and nothing beneath (the ticked acknowledgement, the eye) takes
// a key; then the password box has the focus again.
TEST_F(PasswordScene, TheErrorBoxTakesTheKeyboard) {
    ASSERT_TRUE(guitest::xinput::available());
    Create("b-travel", Travel());
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    Next();
    KeyIn({{"passwd", kPassword}});
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<DetailView*>(Top()); }));
    Press("btn_rm_pwd");
    ASSERT_TRUE(dynamic_cast<PasswdClearView*>(Top()));
    UserClick(Acknowledgement());
    ASSERT_TRUE(WaitFor([&] { return On("btn_next")->IsEnabled(); }));

    auto* alert = dynamic_cast<ui::Box*>(Control("alert_box"));
    ASSERT_TRUE(alert);
    ui::Button* close = nullptr;
    for (auto* widget : alert->findChildren<QWidget*>()) {
        if (auto* button = dynamic_cast<ui::Button*>(widget)) close = button;
    }
    ASSERT_TRUE(close);
    auto refused = [&] {
        KeyIn({{"passwd", "Sesame"}});
        ASSERT_TRUE(WaitFor([&] { return alert->IsVisible(); }));
        EXPECT_EQ(Control<ui::Label>("alert_title")->GetText(), "Password Removal failed");
        ASSERT_TRUE(WaitFor([&] { return close->hasFocus(); }));
    };
    auto closedByKeys = [&](const std::vector<const char*>& keys) {
        for (const char* key : keys) UserKey(key);
        ASSERT_TRUE(WaitFor([&] { return !alert->IsVisible(); }));
        EXPECT_TRUE(Acknowledgement()->IsSelected());
        EXPECT_TRUE(On("btn_next")->IsEnabled());
        EXPECT_FALSE(On<ui::CheckBox>("cbx_passwd")->IsSelected());
        EXPECT_TRUE(On<ui::RichEdit>("passwd")->IsPassword());
        EXPECT_TRUE(Focused("passwd")) << "the focus is back in the box";
    };

    ASSERT_NO_FATAL_FAILURE(refused());
    Shoot(Main(), "vaultora_pwd_clear_error_box_keyboard_en_US.png");
    ASSERT_NO_FATAL_FAILURE(closedByKeys({"Tab", "Tab", "space"}));
    ASSERT_NO_FATAL_FAILURE(refused());
    ASSERT_NO_FATAL_FAILURE(closedByKeys({"Return"}));
    ASSERT_NO_FATAL_FAILURE(refused());
    // A key typed for the box beneath closes the error box instead.
    ASSERT_TRUE(guitest::xinput::type("x"));
    ASSERT_NO_FATAL_FAILURE(closedByKeys({"Escape"}));
    EXPECT_EQ(On<ui::RichEdit>("passwd")->GetText(), "");

    // The right password: nothing beneath changed on the way.
    KeyIn({{"passwd", kPassword}});
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<ResultView*>(Top()); }));
    ShownHas("b-travel", "\"encrypted\" : false");
}

// Tab goes from the password boxes to the page's buttons; an eye, which
// shows the password to whoever looks, comes only after them.
TEST_F(PasswordScene, TabReachesTheEyesAfterTheButtons) {
    ASSERT_TRUE(guitest::xinput::available());
    auto focusOn = [&](QWidget* w) { return WaitFor([&] { return w && w->hasFocus(); }); };
    ASSERT_NO_FATAL_FAILURE(OpenSetPage());
    KeyIn({{"passwd1", "Sesame 1"}, {"passwd2", "Sesame 1"}});
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<ResultView*>(Top()); }));
    Replug("a-photos", 1);
    Next();
    KeyIn({{"passwd", "Sesame 1"}});
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<DetailView*>(Top()); }));

    // Change: the three boxes, the automatic unlock, the buttons, the eyes.
    Press("btn_new_pwd");
    ASSERT_TRUE(dynamic_cast<PasswdResetView*>(Top()));
    ASSERT_TRUE(Focused("passwd1"));
    for (const char* next : {"passwd2", "passwd3"}) {
        UserKey("Tab");
        ASSERT_TRUE(Focused(next));
    }
    for (const char* next : {"cbx_unlock", "btn_prev", "btn_next", "cbx_passwd1"}) {
        UserKey("Tab");
        ASSERT_TRUE(focusOn(On(next))) << next;
    }
    Press("btn_prev");
    ASSERT_TRUE(WaitFor([&] { return dynamic_cast<DetailView*>(Top()); }));

    // Removal: Tab then Space ticks the acknowledgement, not the eye.
    Press("btn_rm_pwd");
    ASSERT_TRUE(dynamic_cast<PasswdClearView*>(Top()));
    UserType("passwd", "Sesame 1");
    UserKey("Tab");
    ASSERT_TRUE(focusOn(Acknowledgement()));
    UserKey("space");
    ASSERT_TRUE(WaitFor([&] { return Acknowledgement()->IsSelected(); }));
    EXPECT_TRUE(On<ui::RichEdit>("passwd")->IsPassword());
    for (const char* next : {"btn_prev", "btn_next", "cbx_passwd"}) {
        UserKey("Tab");
        ASSERT_TRUE(focusOn(On(next))) << next;
    }
    Shoot(Main(), "vaultora_pwd_clear_tab_to_eye_en_US.png");
    UserKey("space");
    EXPECT_TRUE(WaitFor([&] { return !On<ui::RichEdit>("passwd")->IsPassword(); }));
}

// The automatic-unlock tooltip under a real pointer: it opens on its icon and
// closes as the pointer leaves the icon or the tooltip, whichever it was on
// last, however fast it goes.
TEST_F(PasswordScene, TheUnlockTooltipFollowsThePointer) {
    ASSERT_TRUE(guitest::xinput::available());
    ASSERT_NO_FATAL_FAILURE(OpenSetPage());
    ui::Control* icon = On("img_info");
    ui::Control* tooltip = On("tooltip");
    const QPoint away = Top()->mapToGlobal(QPoint(20, 20));
    auto open = [&] {
        ASSERT_TRUE(guitest::xinput::moveTo(away));
        ASSERT_TRUE(WaitFor([&] { return !tooltip->IsVisible(); }));
        ASSERT_TRUE(guitest::xinput::moveTo(guitest::xinput::centreOf(icon)));
        ASSERT_TRUE(WaitFor([&] { return tooltip->IsVisible(); }));
    };
    // Off the icon, straight past the tooltip's edge.
    open();
    ASSERT_TRUE(guitest::xinput::moveTo(away));
    EXPECT_TRUE(WaitFor([&] { return !tooltip->IsVisible(); }));

    // Onto the tooltip, then off it.
    open();
    const QMargins placed = tooltip->GetMargin();
    const QPoint onTooltip = tooltip->mapToGlobal(QPoint(tooltip->width() - 10, 10));
    ASSERT_TRUE(guitest::xinput::moveTo(onTooltip));
    // Back onto the icon: it stays where it is.
    ASSERT_TRUE(guitest::xinput::moveTo(guitest::xinput::centreOf(icon)));
    ASSERT_TRUE(guitest::xinput::moveTo(onTooltip));
    // Moves arrive in order: one more that changes nothing marks them handled.
    ASSERT_TRUE(guitest::xinput::moveTo(onTooltip + QPoint(0, 1)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(tooltip->IsVisible());
    EXPECT_EQ(tooltip->GetMargin(), placed);
    Shoot(Main(), "vaultora_pwd_init_tooltip_pointer_en_US.png");
    ASSERT_TRUE(guitest::xinput::moveTo(away));
    EXPECT_TRUE(WaitFor([&] { return !tooltip->IsVisible(); }));
}

namespace {

// The scene's own scan, held while a test makes a drive's status reads fail
// (a scan's read would take the failure) and looks at what a page made of a
// pull before the rescan that the pull sets off closes the drive's pages.
class HeldScan : public DriveScan {
  public:
    ScanResult Scan() override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !held_; });
            ++running_;
        }
        ScanResult result = scan_.Scan();
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        return result;
    }
    // Scans that begin from now on wait; those under way go on.
    void Hold(bool held) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    int Running() {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_;
    }

  private:
    SessionDriveScan scan_{[](std::chrono::milliseconds) {}};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int running_ = 0;
};

}  // namespace

// A set, change, retry or removal that the drive took and then told nothing
// of (both status reads lost, every poll lost, or the drive pulled right
// after it) may have been made: the result page says so under its steps and
// which password to enter once the drive answers again, and so does the
// main window's box, which stays when the pages of a pulled drive close. A
// status lost once (a removal's poll, twice) is asked again, and the drive's
// answer decides. The digest for automatic unlock keeps what either outcome
// needs. Typed and clicked through the X server; plugged in again, the drive
// takes the password the page named (the old one of a change is refused).
TEST_F(PasswordScene, APasswordCommandTheDriveDidNotConfirmIsToldAsSuch) {
    ASSERT_TRUE(guitest::xinput::available());
    enum class Task { kSet, kChange, kRetry, kRemove };
    enum class Loss { kOnce, kTwice, kThrice, kPull };
    struct Row {
        const char* name;
        Task task;
        Loss loss;          // of the status reads after the command
        bool remember;      // automatic unlock ticked on the page
        bool storedBefore;  // the old password's digest stored (change, removal)
        bool unconfirmed;   // what the page tells
    } rows[] = {
        {"set, status lost once", Task::kSet, Loss::kOnce, false, false, false},
        {"set, status lost twice", Task::kSet, Loss::kTwice, true, false, true},
        {"set, pulled right after", Task::kSet, Loss::kPull, false, false, true},
        {"change, status lost once", Task::kChange, Loss::kOnce, false, false, false},
        {"change, status lost twice", Task::kChange, Loss::kTwice, true, true, true},
        {"change, pulled right after", Task::kChange, Loss::kPull, false, false, true},
        {"retry, status lost twice", Task::kRetry, Loss::kTwice, false, false, true},
        {"removal, status lost once", Task::kRemove, Loss::kOnce, false, false, false},
        {"removal, status lost twice", Task::kRemove, Loss::kTwice, false, true, false},
        {"removal, every poll lost", Task::kRemove, Loss::kThrice, false, true, true},
        {"removal, pulled right after", Task::kRemove, Loss::kPull, false, true, true},
    };
    const std::string oldPassword = "Old-1";
    const std::string newPassword = "New-2";
    const QString kUnsureTitle = "Not confirmed by the portable SSD";
    struct Texts {
        QString step2, notice;
    };
    auto expected = [](Task task, bool unconfirmed) -> Texts {
        switch (task) {
            case Task::kSet:
                if (!unconfirmed) {
                    return {
                        "Step 2. Reconnect the portable SSD and the encryption settings "
                        "will take effect.",
                        ""};
                }
                return {
                    "Step 2. Reconnect the portable SSD. If it asks for a password, enter "
                    "the new one.",
                    "The portable SSD did not confirm the new password, so it may already "
                    "be in effect. Once the portable SSD answers again, enter the new "
                    "password if it asks for one."};
            case Task::kChange:
            case Task::kRetry:
                if (!unconfirmed) {
                    return {
                        "Step 2. Reconnect the Portable SSD for the password change to take "
                        "effect.",
                        ""};
                }
                return {
                    "Step 2. Reconnect the portable SSD and try the new password first; if "
                    "it is refused, enter the old one.",
                    "The portable SSD did not confirm the password change, so the new "
                    "password may already be in effect. Once the portable SSD answers "
                    "again, try the new password first, and the old one only if the new "
                    "one is refused."};
            case Task::kRemove:
                if (!unconfirmed) {
                    return {
                        "Step 2. Reconnect the portable SSD and the password removal will "
                        "take effect.",
                        ""};
                }
                return {
                    "Step 2. Reconnect the portable SSD. If it still asks for a password, "
                    "enter the password you were removing.",
                    "The portable SSD did not confirm the password removal, so the password "
                    "may already be removed. Once the portable SSD answers again, if it "
                    "still asks for a password, enter the password you were removing."};
        }
        return {};
    };

    auto scan = std::make_shared<HeldScan>();
    struct Let {
        std::shared_ptr<HeldScan> scan;
        ~Let() { scan->Hold(false); }
    } let{scan};
    StartOnScene([&](ToolServices& s) { s.driveScan = scan; });
    ASSERT_TRUE(Scanned(0));
    ui::Control* alert = Control("alert_box");
    ASSERT_TRUE(alert);
    auto closeAlert = [&] {
        UserKey("Escape");
        ASSERT_TRUE(WaitFor([&] { return !alert->IsVisible(); }));
    };

    // One row, from the drive's arrival to its password after a re-plug; a
    // failed step ends the row, and the drive goes all the same.
    auto run = [&](const Row& r, const std::string& name, const std::string& serial) {
        // The password before the command: none for a first set, the set
        // page's for a retry.
        const std::string before = r.task == Task::kSet     ? ""
                                   : r.task == Task::kRetry ? "Set-0"
                                                            : oldPassword;
        drivesim::DriveSpec spec = Plain();
        if (r.task == Task::kChange || r.task == Task::kRemove) spec.password = before;
        spec.serial = serial;
        Create(name, spec);
        if (r.storedBefore) StoreDigest(serial, before);
        ASSERT_TRUE(Scanned(1));

        // The page, the drive open.
        if (r.task == Task::kSet || r.task == Task::kRetry) {
            Next();
            Next();
            ASSERT_TRUE(dynamic_cast<PasswdInitView*>(Top()));
            if (r.task == Task::kRetry) {
                KeyIn({{"passwd1", before}, {"passwd2", before}});
                ASSERT_TRUE(WaitFor([&] { return dynamic_cast<ResultView*>(Top()); }));
                Press("btn_prev");
                ASSERT_TRUE(WaitFor([&] { return dynamic_cast<PasswdResetRetry*>(Top()); }));
            }
        } else {
            Next();
            if (!r.storedBefore) {
                ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
                Type("passwd", QString::fromStdString(before));
                Submit();
            }
            ASSERT_TRUE(dynamic_cast<DetailView*>(Top()));
            Press(r.task == Task::kChange ? "btn_new_pwd" : "btn_rm_pwd");
        }

        // The loss, right after the command that changes the password (a
        // change verifies the old one first; a removal's polls follow the
        // removal, its verify before it). No scan reads the status meanwhile,
        // and the rescan a pull sets off waits.
        scan->Hold(true);
        ASSERT_TRUE(WaitFor([&] { return scan->Running() == 0; }));
        const char* command = r.task == Task::kRemove ? "unprotect" : "password";
        const int commands = r.task == Task::kChange ? 2 : 1;
        drivesim::Fault fault;
        if (r.loss == Loss::kPull) {
            fault.kind = command;
            fault.detachAfter = commands;
        } else {
            fault.kind = "status";
            fault.failCount = r.loss == Loss::kOnce ? 1 : r.loss == Loss::kTwice ? 2 : 3;
            fault.after = command;
            fault.afterCount = commands;
        }
        ASSERT_TRUE(Sim(name)->addFault(fault));

        // Typed and pressed as a user does.
        if (r.remember) UserClick(On("cbx_unlock"));
        switch (r.task) {
            case Task::kSet:
            case Task::kRetry:
                KeyIn({{"passwd1", newPassword}, {"passwd2", newPassword}});
                break;
            case Task::kChange:
                KeyIn({{"passwd1", before}, {"passwd2", newPassword}, {"passwd3", newPassword}});
                break;
            case Task::kRemove:
                UserClick(Acknowledgement());
                ASSERT_TRUE(WaitFor([&] { return On("btn_next")->IsEnabled(); }));
                KeyIn({{"passwd", before}});
                break;
        }
        ASSERT_TRUE(
            WaitFor([&] { return dynamic_cast<ResultView*>(Top()) || !Error().isEmpty(); }));
        ASSERT_TRUE(dynamic_cast<ResultView*>(Top())) << "the page says " << Error().toStdString();
        EXPECT_TRUE(Sim(name)->faults().empty()) << "the loss came after the command";

        // What the page says.
        const Texts texts = expected(r.task, r.unconfirmed);
        EXPECT_EQ(Step2(), texts.step2);
        EXPECT_EQ(alert->IsVisible(), r.unconfirmed);
        if (r.unconfirmed) {
            for (const char* step : {"box_step1", "box_step2"}) {
                auto* guide = On<ui::Box>(step)->Find<ui::Label>("lbl_guide");
                ASSERT_TRUE(guide) << step;
                EXPECT_EQ(guide->GetText(), texts.notice) << step;
            }
            EXPECT_EQ(Control<ui::Label>("alert_title")->GetText(), kUnsureTitle);
            EXPECT_EQ(Control<ui::Label>("alert_content")->GetText(), texts.notice);
        }
        if (r.task == Task::kChange && r.loss == Loss::kTwice) {
            Shoot(Main(), "vaultora_pwd_change_unconfirmed_en_US.png");
        }
        if (r.task == Task::kRemove && r.loss == Loss::kThrice) {
            closeAlert();
            Shoot(Main(), "vaultora_pwd_clear_unconfirmed_result_en_US.png");
            Click(Control("btn_cn"));
            Shoot(Main(), "vaultora_pwd_clear_unconfirmed_result_zh_CN.png");
            Click(Control("btn_en"));
        }

        // What is kept for automatic unlock: either password's digest.
        const std::string newHex = DigestHex(newPassword);
        const std::string oldHex = r.storedBefore ? DigestHex(before) : "";
        std::string stored;
        if (r.task == Task::kRemove) {
            stored = r.unconfirmed ? oldHex : "";
        } else if (!r.unconfirmed || r.task == Task::kSet) {
            stored = r.remember ? newHex : "";
        } else {
            stored = r.remember ? newHex + (oldHex.empty() ? "" : " " + oldHex) : oldHex;
        }
        EXPECT_EQ(Registry().GetValue(serial), stored);

        // Pulled (by the loss, or now) the drive's pages close; the box stays.
        if (r.loss != Loss::kPull) {
            if (alert->IsVisible()) closeAlert();
            ASSERT_TRUE(Sim(name)->detach());
        }
        scan->Hold(false);
        ASSERT_TRUE(Scanned(0));
        EXPECT_EQ(Stack()->GetCount(), 1) << "the pages of the pulled drive closed";
        if (r.loss == Loss::kPull) {
            EXPECT_TRUE(alert->IsVisible()) << "the box outlives the drive's pages";
            EXPECT_EQ(Control<ui::Label>("alert_content")->GetText(), texts.notice);
            if (r.task == Task::kChange) {
                Shoot(Main(), "vaultora_pwd_unconfirmed_pulled_en_US.png");
            }
            closeAlert();
        }

        // Plugged in again: the password the page named opens the drive.
        ASSERT_TRUE(Sim(name)->attach());
        ASSERT_TRUE(Scanned(1));
        if (r.task == Task::kRemove) {
            EXPECT_EQ(CardText(0, "lbl_status"), "Unencrypted");
            ShownHas(name, "\"encrypted\" : false");
            return;
        }
        ShownHas(name, "\"locked\" : true");
        Next();
        if (!stored.empty()) {
            EXPECT_TRUE(dynamic_cast<DetailView*>(Top())) << "opened by itself";
            EXPECT_EQ(Registry().GetValue(serial), newHex) << "the one that opened";
        } else {
            ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
            if (!before.empty()) {
                KeyIn({{"passwd", before}});
                ASSERT_TRUE(WaitFor([&] { return Error() == kWrong; }));
            }
            KeyIn({{"passwd", newPassword}});
            ASSERT_TRUE(WaitFor([&] { return dynamic_cast<DetailView*>(Top()); }));
        }
        ShownHas(name, "\"locked\" : false");
    };
    int number = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        char suffix[3];
        std::snprintf(suffix, sizeof suffix, "%02d", ++number);
        const std::string name = std::string("r") + suffix;
        run(r, name, std::string("KRE00000000007") + suffix);
        scan->Hold(false);
        if (alert->IsVisible()) closeAlert();
        ASSERT_TRUE(Sim(name)->detach());
        ASSERT_TRUE(Scanned(0));
        std::string error;
        ASSERT_TRUE(drivesim::removeDrive(Root(), name, &error)) << error;
    }

    // A change the drive did not make leaves the old password in effect:
    // automatic unlock tries the new digest, then the old one, and keeps the
    // one that opened.
    drivesim::DriveSpec spec = Travel();
    spec.password = oldPassword;
    Create("unchanged", spec);
    ASSERT_TRUE(
        Registry().SetValue(spec.serial, DigestHex(newPassword) + " " + DigestHex(oldPassword)));
    ASSERT_TRUE(Scanned(1));
    Next();
    EXPECT_TRUE(dynamic_cast<DetailView*>(Top()));
    EXPECT_EQ(Registry().GetValue(spec.serial), DigestHex(oldPassword));
    EXPECT_EQ(Sim("unchanged")->info(false).failedUnlocks, 0u) << "counted, then opened";

    // A stored list longer than the tool keeps (written by hand, or damaged)
    // costs no more refusals than the kept ones would.
    ASSERT_TRUE(Sim("unchanged")->detach());
    ASSERT_TRUE(Scanned(0));
    std::string error;
    ASSERT_TRUE(drivesim::removeDrive(Root(), "unchanged", &error)) << error;
    Create("listed", spec);
    std::string many;
    for (const char* typo : {"Typo 1", "Typo 2", "Typo 3", "Typo 4"}) many += DigestHex(typo) + " ";
    ASSERT_TRUE(Registry().SetValue(spec.serial, many + DigestHex(oldPassword)));
    ASSERT_TRUE(Scanned(1));
    Next();
    EXPECT_FALSE(dynamic_cast<DetailView*>(Top()));
    EXPECT_EQ(Sim("listed")->info(false).failedUnlocks, kUnlockDigestsKept);
}

// With the password changed elsewhere, a kept list the drive refuses whole is
// forgotten: Next costs the drive no refusals again, and those it cost count
// on the unlock page, whose hint comes with the drive's fifth refusal.
TEST_F(PasswordScene, AKeptListTheDriveRefusedWholeIsForgottenAndItsRefusalsCount) {
    const drivesim::DriveSpec spec = Travel();
    Create("b-travel", spec);
    std::string kept = DigestHex("Old 1");
    for (const char* old : {"Old 2", "Old 3"}) kept += " " + DigestHex(old);
    ASSERT_TRUE(Registry().SetValue(spec.serial, kept));
    StartOnScene();
    ASSERT_TRUE(Scanned(1));
    for (int next = 1; next <= 2; ++next) {
        SCOPED_TRACE("Next " + std::to_string(next));
        Next();
        ASSERT_TRUE(dynamic_cast<LoginView*>(Top()));
        EXPECT_EQ(Registry().GetValue(spec.serial), "");
        if (next == 2) {
            EXPECT_EQ(Sim("b-travel")->info(false).failedUnlocks, 5u) << "no refusal more";
            break;
        }
        EXPECT_EQ(Sim("b-travel")->info(false).failedUnlocks, kUnlockDigestsKept);
        KeyIn({{"passwd", "Typo 1"}});
        ASSERT_TRUE(WaitFor([&] { return Error() == kWrong; }));
        KeyIn({{"passwd", "Typo 2"}});
        EXPECT_TRUE(WaitFor([&] { return Error() == kForgotHint; })) << Error().toStdString();
        Shoot(Main(), "vaultora_login_kept_list_refused_en_US.png");
        Press("btn_prev");  // "Switch Device"
        ASSERT_TRUE(WaitFor([&] { return List()->IsVisible() && Stack()->GetCount() == 1; }));
    }
}
