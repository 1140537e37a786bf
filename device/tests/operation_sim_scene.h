// A scene for the drive operations of the service object: simulated drives,
// a service object whose table comes from the real drive list, no real
// pauses, and a program folder of the test's own (for plugins/).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "bridge_sim_scene.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device/transport/device_sleep.h"
#include "platform/paths.h"

namespace optest {

class OperationScene : public bridgetest::SimScene {
  protected:
    void SetUp() override {
        previousSleeper_ =
            sealcore::SetDeviceSleeper([this](std::chrono::milliseconds d) { slept += d; });
        std::filesystem::create_directories(programFolder());
        platform::setProgramFolder(programFolder());
    }
    void TearDown() override {
        platform::setProgramFolder({});
        sealcore::SetDeviceSleeper(previousSleeper_);
    }

    std::filesystem::path programFolder() const { return scratch_.path() / "program"; }
    std::filesystem::path scratch() const { return scratch_.path(); }

    // The drive list, then the drive selected as the plugin does it.
    void select(int physicalNumber) {
        magican.getLocalDiskInfo();
        ASSERT_EQ(magican.setTargetPhysicalDisk(physicalNumber), sealcore::ErrorCodeResult(0));
    }

    static drivesim::DriveSpec protectedDrive(const std::string& serial,
                                              const std::string& password) {
        drivesim::DriveSpec s;
        s.serial = serial;
        s.password = password;
        return s;
    }

    static drivesim::DriveSpec plainDrive(const std::string& serial) {
        drivesim::DriveSpec s;
        s.serial = serial;
        return s;
    }

    sealcore::DiskMagican magican;
    std::chrono::milliseconds slept{0};

  private:
    TestFolder scratch_;
    platform::Sleeper previousSleeper_;
};

}  // namespace optest
