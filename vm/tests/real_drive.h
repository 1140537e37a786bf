// A simulated drive plugged into the running kernel as a USB device (the
// drivesim-usb-gadget program on dummy_hcd), for tests that run inside the
// test machine of vm/ with DRIVESIM_ROOT unset: the product then meets the
// drive through usb-storage, sd, sr, sg, udev and real mounts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge_test_keys.h"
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

// Waits, checking every 50 ms, until ready() holds or limit has passed.
bool waitFor(const std::function<bool()>& ready,
             std::chrono::seconds limit = std::chrono::seconds(60));

// The kernel's names of what the drive's USB device brought.
struct Plugged {
    std::string usbDevice;  // "2-1"
    std::string disk;       // "sda"
    std::string cdrom;      // "sr0"
    int driveNumber = -1;   // the suite's number of the disk
};

class RealDrive : public ::testing::Test {
  protected:
    RealDrive();
    ~RealDrive() override;

    std::filesystem::path root() const { return folder_.path() / "drives"; }
    std::unique_ptr<drivesim::Drive> engine();

    // Makes the drive (capacity 2 GiB unless spec says otherwise) without
    // plugging it in.
    void make(drivesim::DriveSpec spec);
    // An MBR with one exFAT partition on the drive's data image, as the
    // drive leaves the factory.
    void layExfatVolume(const std::string& label);
    // An ISO 9660 image on the CD-ROM area holding these files.
    void layCdArea(const std::vector<std::pair<std::string, std::string>>& files);

    // Plugs the drive in (binds the gadget to the UDC) and waits until the
    // kernel has both units and udev has handled them.
    Plugged plug();
    // Pulls it (the gadget ends and unbinds) and waits until the kernel's
    // units are gone.
    void pull();
    // Binds and unbinds a running gadget, as a cable plugged and pulled.
    void bind(bool in);
    // The same, waiting until the kernel's units are gone or there again.
    void pullCable();
    Plugged plugCable();
    bool plugged() const { return gadget_ > 0; }

    // Mounts a block device as the desktop does; answers the mount point.
    std::string mountAsDesktop(const std::string& device, const std::string& name,
                               const std::string& type = {});
    void unmountAll();
    // What udev knows of a block device (ID_FS_TYPE, ...).
    std::string udevProperty(const std::string& name, const std::string& key);

    static std::string programFolder();

    bridgetest::KeysFile keys_;

  private:
    std::optional<Plugged> lookForUnits() const;
    // Waits until the kernel has both units and udev has handled them; until
    // they are gone.
    Plugged arrived() const;
    void gone() const;

    TestFolder folder_;
    pid_t gadget_ = -1;
    std::vector<std::string> mounts_;
};

}  // namespace vmtest
