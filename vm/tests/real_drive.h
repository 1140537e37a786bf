// Simulated drives plugged into the running kernel as USB devices (the
// drivesim-usb-gadget program on dummy_hcd), for tests that run inside the
// test machine of vm/ with DRIVESIM_ROOT unset: the product then meets the
// drives through usb-storage, sd, sr, sg, udev and real mounts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/tests/bridge_test_keys.h"
#include "drivesim/drive.h"
#include "testsupport/test_folder.h"

namespace vmtest {

// Runs a program to its end; its output (standard error too).
struct Ran {
    int exitCode = -1;
    std::string output;
};
Ran run(const std::vector<std::string>& argv,
        std::chrono::seconds timeout = std::chrono::seconds(120));

// The same, the program reading input on its standard input.
Ran runWithInput(const std::vector<std::string>& argv, const std::string& input);

// Waits, checking every 50 ms, until ready() holds or limit has passed.
bool waitFor(const std::function<bool()>& ready,
             std::chrono::seconds limit = std::chrono::seconds(60));

// The kernel's names of what the drive's USB device brought.
struct Plugged {
    std::string usbDevice;  // "2-1"
    std::string disk;       // "sda"
    std::string cdrom;      // "sr0"; empty for a drive without a CD-ROM unit
    int driveNumber = -1;   // the suite's number of the disk
};

// An attribute of a USB device as the kernel shows it ("idVendor", "product").
std::string usbAttribute(const std::string& usbDevice, const std::string& name);

// The test machine's USB device controllers (dummy_udc.N, whose host side is
// dummy_hcd.N): one drive can be plugged into each.
inline constexpr int kControllers = 2;

// One simulated drive served by a gadget of its own on one controller.
class GadgetDrive {
  public:
    GadgetDrive(std::filesystem::path root, std::string name, int controller);
    ~GadgetDrive();
    GadgetDrive(const GadgetDrive&) = delete;
    GadgetDrive& operator=(const GadgetDrive&) = delete;

    std::unique_ptr<drivesim::Drive> engine() const;

    // Makes the drive (capacity 2 GiB unless spec says otherwise) without
    // plugging it in.
    void make(drivesim::DriveSpec spec);
    // An MBR with one exFAT partition on the drive's data image, as the
    // drive leaves the factory.
    void layExfatVolume(const std::string& label);
    // An ISO 9660 image on the CD-ROM area holding these files.
    void layCdArea(const std::vector<std::pair<std::string, std::string>>& files);

    // Plugs the drive in (binds its gadget to the controller) and waits until
    // the kernel has its units (a CD-ROM unit where the drive has one) and udev
    // has handled them.
    Plugged plug();
    // Pulls it (the gadget ends and unbinds) and waits until the units are gone.
    void pull();
    // Pulls the drive and removes it, so that the next make() starts afresh.
    void pullAndRemove();
    // Binds and unbinds a running gadget, as a cable plugged and pulled.
    void bind(bool in);
    // The same, waiting until the kernel's units are gone or there again.
    void pullCable();
    Plugged plugCable();
    bool plugged() const { return gadget_ > 0; }

  private:
    // The units of the drive's USB device; asExpected: only once they are
    // the drive's own (a CD-ROM unit where it has one).
    std::optional<Plugged> lookForUnits(bool asExpected) const;
    Plugged arrived() const;
    // What the gadget, its controller and the kernel show of the drive.
    std::string describe() const;
    void gone() const;

    std::filesystem::path root_;
    std::string name_;
    int controller_;
    std::string gadgetName_;
    bool hasCdrom_ = true;
    pid_t gadget_ = -1;
};

// A test with one drive (make, plug, ... act on it) and, when it asks, a
// second one on the other controller.
class RealDrive : public ::testing::Test {
  public:
    // The build's output folder, where the programs and libraries lie.
    static std::string programFolder();

  protected:
    RealDrive();
    ~RealDrive() override;

    std::filesystem::path root() const { return folder_.path() / "drives"; }
    GadgetDrive& first() { return *first_; }
    GadgetDrive& second();

    std::unique_ptr<drivesim::Drive> engine() { return first_->engine(); }
    void make(drivesim::DriveSpec spec) { first_->make(std::move(spec)); }
    void layExfatVolume(const std::string& label) { first_->layExfatVolume(label); }
    void layCdArea(const std::vector<std::pair<std::string, std::string>>& files) {
        first_->layCdArea(files);
    }
    Plugged plug() { return first_->plug(); }
    void pull() { first_->pull(); }
    void pullAndRemove() { first_->pullAndRemove(); }
    void bind(bool in) { first_->bind(in); }
    void pullCable() { first_->pullCable(); }
    Plugged plugCable() { return first_->plugCable(); }

    // Mounts a block device as the desktop does; answers the mount point.
    std::string mountAsDesktop(const std::string& device, const std::string& name,
                               const std::string& type = {});
    void unmountAll();
    // What udev knows of a block device (ID_FS_TYPE, ...).
    std::string udevProperty(const std::string& name, const std::string& key);

    bridgetest::KeysFile keys_;

  private:
    TestFolder folder_;
    std::vector<std::string> mounts_;
    // Declared last: pulled before the mounts and the folder go.
    std::unique_ptr<GadgetDrive> first_;
    std::unique_ptr<GadgetDrive> second_;
};

}  // namespace vmtest
