// Scenes for the older library's tests: the test's own family tags and
// authorisation key texts (in memory, and in the scene's keys file where the
// simulated controllers read them), simulated SATA and NVMe drives with the
// generic vendor controller, and their command logs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/tests/bridge_sim_scene.h"
#include "device/transport/device_sleep.h"
#include "device/transport/drive_commands.h"
#include "device/transport/scsi_pass_through.h"
#include "drivesim/drive.h"
#include "platform/keys.h"
#include "table/device_table.h"
#include "wire/family_tags.h"

namespace glimoratest {

using glimora::FamilyTag;

struct TagText {
    FamilyTag tag;
    const char* text;
    const char* authKey;
};
// Test values only: the product's texts are the controllers' and never appear here.
inline const TagText kTagTexts[] = {
    {FamilyTag::Tag1, "TSATA1", "Test-Auth-One"},
    {FamilyTag::Tag2, "TNVME2", "Test-Auth-Two"},
    {FamilyTag::Tag5, "TNV5-10CHR", "Test-Auth-Five"},
    {FamilyTag::Tag6, "TNVME6-8", "Test-Auth-Six"},
    {FamilyTag::Tag10, "TQ5216", "Test-Auth-Ten"},
    {FamilyTag::Tag11, "TR5216", "Test-Auth-Eleven"},
    {FamilyTag::Tag12, "TQ5216XY", "Test-Auth-Ten"},
    {FamilyTag::Tag5220, "TS5220", "Test-Auth-5220"},
};
inline const char* kFallbackKey = "Test-Fallback";

inline glimora::ControllerTexts TestTexts() {
    glimora::ControllerTexts texts;
    for (const auto& t : kTagTexts) {
        texts.SetTag(t.tag, t.text);
        texts.SetAuthKey(t.tag, t.authKey);
    }
    texts.SetFallbackAuthKey(kFallbackKey);
    return texts;
}

// The scene's keys file gets the same texts, as the drive's owner would put them.
inline void WriteTestTexts() {
    for (const auto& t : kTagTexts) {
        const auto& info = glimora::InfoOf(t.tag);
        platform::keys::set(info.keyName, t.text);
        platform::keys::set(info.authKeyName, t.authKey);
    }
    platform::keys::set(glimora::kFallbackAuthKeyName, kFallbackKey);
}

inline drivesim::DriveSpec ControllerDrive(bool nvme, const std::string& tag,
                                           const std::string& serial) {
    drivesim::DriveSpec s;
    s.serial = serial;
    s.model = nvme ? "Tamrin NV3 SSD 1TB" : "Tamrin SA3 SSD 1TB";
    s.firmwareVersion = "V1.20.00";
    s.sata = !nvme;
    s.nvme = nvme;
    s.fileSystem.clear();
    s.controller.family = "generic";
    s.controller.tag = tag;
    return s;
}

class ControllerScene : public bridgetest::SimScene {
  protected:
    ControllerScene()
        : previousSleeper_(
              sealcore::SetDeviceSleeper([this](std::chrono::milliseconds d) { slept += d; })) {
        WriteTestTexts();
    }
    ~ControllerScene() override { sealcore::SetDeviceSleeper(previousSleeper_); }

    // A drive opened as the library opens one, with the route and controller code.
    struct OpenDisk {
        std::unique_ptr<platform::StorageDevice> device;
        sealcore::DriveHandle handle;
    };
    OpenDisk openDisk(int number, uint8_t path, uint8_t controllerCode = 0) {
        OpenDisk d;
        d.device = sealcore::OpenPhysicalDrive(number);
        EXPECT_TRUE(d.device) << number;
        d.handle = sealcore::DriveHandle{d.device.get(), d.device.get(), path, controllerCode};
        return d;
    }

    // The disk opened on a route with the controller code that the family's
    // acceptance test gave it.
    template <class Family>
    OpenDisk accepted(Family& family, int number, uint8_t path) {
        OpenDisk d = openDisk(number, path);
        glimora::DeviceEntry entry;
        EXPECT_TRUE(family.IsRightDevice(d.handle, entry));
        d.handle.controllerCode = entry.controllerCode;
        return d;
    }

    // Pulled and plugged in again: the drive restarts.
    void powerCycle(const std::string& name) {
        ASSERT_TRUE(open(name)->detach());
        ASSERT_TRUE(open(name)->attach());
    }

    // The log lines of the commands since the last call (kind first).
    std::vector<std::string> takeLog(const std::string& name) {
        auto drive = open(name);
        auto lines = drive->commandLog();
        drive->clearCommandLog();
        return lines;
    }

    // Pauses of the routes, counted instead of waited.
    std::chrono::milliseconds slept{0};

  private:
    platform::Sleeper previousSleeper_;
};

// The word at index of a log line "KIND LUN CDB DIRECTION LENGTH RESULT".
inline std::string Field(const std::string& line, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = line.find(' ', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    return line.substr(start, line.find(' ', start) - start);
}

}  // namespace glimoratest
