// What the tool reaches outside itself: drives, the desktop, the clock.
// The program uses the real ones; tests put in their own.
#pragma once

#include <QByteArray>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "devices/scan_runner.h"
#include "platform/device_watch.h"
#include "settings/language.h"
#include "vaultora/drive_scan.h"

namespace vaultora {

struct ToolServices {
    QByteArray skin;  // the skin archive (zip)
    std::shared_ptr<DriveScan> driveScan;
    platform::Sleeper sleep;      // the pause of the scan's progress ticker
    platform::Sleeper driveWait;  // the waits between drive commands (rename, protection removal)
    EnvLookup env;                // the locale variables
    // Opens a web address in the user's browser.
    std::function<bool(const std::string& url)> openLink;
    // Shows a drive's folder in the desktop's file manager.
    std::function<bool(const std::filesystem::path& folder)> openFolder;
    // Brings the tool's copy on a drive's CD-ROM area up to date after an
    // unlock; empty: the copy is left as it is. The unlock page calls it on
    // a worker thread while the page waits.
    std::function<void(const std::shared_ptr<ItemData>& record)> updateToolOnDrive;
    // Writes the running tool onto the drive's CD-ROM area before a first
    // password is set (on a worker thread); true when it was written and read
    // back equal. Empty: nothing is written.
    std::function<bool(const std::shared_ptr<ItemData>& record)> presetToolImage;
    // Arrival and removal of disks and volumes; a failure leaves the tool without rescans.
    std::function<platform::Result<std::unique_ptr<platform::DeviceWatch>>()> openDeviceWatch;
};

// The program's own: the linked skin, the drives' sessions, real sleeps,
// getenv, xdg-open, the platform's device watch, the tool image on the drive.
ToolServices DefaultServices();

}  // namespace vaultora
