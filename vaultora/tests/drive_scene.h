// Simulated drives for the tool's GUI tests: a scene folder, two drive
// kinds, the tool started on it, and what `drivesim show` says of a drive.
#pragma once

#include <atomic>

#include "bytes/hex.h"
#include "detail/detail_view.h"
#include "device/tests/bridge_test_keys.h"
#include "device/wire/md5_digest.h"
#include "devices/device_view.h"
#include "drivesim/drive.h"
#include "platform/process.h"
#include "tool_gui_support.h"

namespace vaultora_test {

inline const char kPassword[] = "secret";

inline drivesim::DriveSpec Plain() {
    drivesim::DriveSpec s;
    s.serial = "KRE0000000000001";
    s.deviceName = "Photos";
    return s;
}

inline drivesim::DriveSpec Travel() {
    drivesim::DriveSpec s;
    s.serial = "KRH0000000000002";
    s.productId = drivesim::kProductSecondEdition;
    s.password = kPassword;
    s.deviceName = "Travel";
    s.label = "OLD";
    return s;
}

inline std::string DigestHex(const std::string& password) {
    uint8_t d[16];
    sealcore::Md5Digest::DigestOf(password.data(), password.size(), d, sizeof d);
    return bytes::hexOf(d, sizeof d);
}

class DriveScene : public ToolTest {
  protected:
    DriveScene() { std::filesystem::create_directories(Root()); }
    ~DriveScene() override {
        // The tool goes before the scene it scans.
        scan_->Release();
        ticks_.Allow(-1);
        Stop();
    }

    std::filesystem::path Root() const { return scene_.path() / "drives"; }
    void Create(const std::string& name, const drivesim::DriveSpec& spec) {
        std::string error;
        ASSERT_TRUE(drivesim::createDrive(Root(), name, spec, &error)) << error;
    }
    std::unique_ptr<drivesim::Drive> Sim(const std::string& name) {
        return drivesim::Drive::open(Root(), name);
    }

    // adjust: changes to the services before the tool starts.
    void StartOnScene(const std::function<void(ToolServices&)>& adjust = {}) {
        Registry().SetDisclaimer();
        ToolServices s = Services();
        s.driveScan = std::make_shared<SessionDriveScan>([](std::chrono::milliseconds) {});
        s.driveWait = [this](std::chrono::milliseconds d) { waits_.push_back(d); };
        // On the detail page's worker, which the page waits for.
        s.openFolder = [this](const std::filesystem::path& p) {
            folders_.push_back(p);
            return folderOpens_.load();
        };
        s.updateToolOnDrive = [this](const std::shared_ptr<ItemData>& r) {
            toolUpdates_.push_back(r->driveNumber);
        };
        s.openDeviceWatch = [] { return platform::openDeviceWatch(); };
        s.presetToolImage = presetToolImage_;
        if (adjust) adjust(s);
        Start(s, true);
    }

    DeviceView* List() { return Main()->GetDeviceView(); }
    SwiperBox* Swiper() { return List()->GetSwiper(); }
    ui::Box* Stack() { return Main()->GetPageStack(); }
    ui::Control* Top() { return Stack()->GetItemAt(Stack()->GetCount() - 1); }
    DeviceItem* Card(int i) { return dynamic_cast<DeviceItem*>(Swiper()->GetItemAt(i)); }
    QString CardText(int i, const char* label) {
        auto* l = Card(i) ? Card(i)->Find<ui::Label>(label) : nullptr;
        return l ? l->GetText() : QString("<none>");
    }
    bool Scanned(int cards) {
        return WaitFor([&] { return Swiper()->GetCount() == cards && !List()->IsScanning(); });
    }
    void SelectCard(int i) {
        Click(dynamic_cast<ui::Control*>(Swiper()->GetBulletBar()->GetItemAt(i)));
    }
    void Next() {
        ui::Control* box = List()->FindSubControl("notice");
        if (!box->IsVisible()) box = List()->FindSubControl("devlist");
        Click(dynamic_cast<ui::Box*>(box)->FindSubControl("btn_next"));
        // The drive work behind Next runs on a worker; its page opens after.
        EXPECT_TRUE(WaitFor([&] { return !List()->IsBusy(); }));
    }
    // A rename's drive work runs on a worker; the page's pencil waits with it.
    bool RenameEnded(ui::Box* page) {
        return WaitFor([&] { return page->FindSubControl("btn_devname")->IsEnabled(); });
    }
    // What `drivesim show NAME` says of the drive.
    std::string Shown(const std::string& name) {
        const std::string tool = qEnvironmentVariable("OUR_OUT_DIR").toStdString() + "/drivesim";
        auto shown = platform::process::capture({tool, "--root", Root().string(), "show", name},
                                                std::chrono::seconds(30));
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        return shown.output;
    }
    void StoreDigest(const std::string& serial, const std::string& password) {
        ASSERT_TRUE(Registry().SetValue(serial, DigestHex(password)));
    }
    // Both drives listed, the protected one unlocked by its stored digest and
    // its detail page open.
    DetailView* OpenTravelsDetailBesidePhotos() {
        Create("a-photos", Plain());
        Create("b-travel", Travel());
        StoreDigest(Travel().serial, kPassword);
        StartOnScene();
        EXPECT_TRUE(Scanned(2));
        SelectCard(1);
        Next();
        return dynamic_cast<DetailView*>(Top());
    }

    bridgetest::KeysFile keys_;
    TestFolder scene_;
    ScopedEnv rootEnv_{"DRIVESIM_ROOT", (scene_.path() / "drives").string()};
    std::vector<std::chrono::milliseconds> waits_;
    std::vector<std::filesystem::path> folders_;
    std::atomic<bool> folderOpens_{true};  // false: the desktop has no program for folders
    std::vector<int> toolUpdates_;
    std::function<bool(const std::shared_ptr<ItemData>&)> presetToolImage_;
};

}  // namespace vaultora_test
