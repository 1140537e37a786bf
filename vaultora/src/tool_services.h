// What the tool reaches outside itself: drives, the desktop, the clock.
// The program uses the real ones; tests put in their own.
#pragma once

#include <QByteArray>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "drive_scan.h"
#include "language.h"
#include "platform/device_watch.h"
#include "scan_runner.h"

namespace vaultora {

struct ToolServices {
    QByteArray skin;  // the skin archive (zip)
    std::shared_ptr<DriveScan> driveScan;
    Sleeper sleep;  // the pause of the scan's progress ticker
    EnvLookup env;  // the locale variables
    // Opens a web address in the user's browser.
    std::function<bool(const std::string& url)> openLink;
    // Arrival and removal of disks and volumes; a failure leaves the tool without rescans.
    std::function<platform::Result<std::unique_ptr<platform::DeviceWatch>>()> openDeviceWatch;
};

// The program's own: the linked skin, the USB scan, real sleeps, getenv,
// xdg-open, the platform's device watch.
ToolServices DefaultServices();

}  // namespace vaultora
