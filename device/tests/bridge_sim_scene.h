// A scene of simulated drives for the bridge tests: its own simulator root
// ($DRIVESIM_ROOT) and its own keys file ($OUR_KEYS_FILE) for the test's
// scope, so tests run side by side without meeting (the named lock and shared
// block are scoped by the root too).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge_test_keys.h"
#include "device/transport/scsi_pass_through.h"
#include "drivesim/drive.h"
#include "testsupport/test_folder.h"

namespace bridgetest {

class SimScene : public ::testing::Test {
  protected:
    SimScene() : rootEnv_("DRIVESIM_ROOT", (folder_.path() / "drives").string()) {
        std::filesystem::create_directories(root());
    }

    std::filesystem::path root() const { return folder_.path() / "drives"; }

    // Creates a drive and answers its physical drive number.
    int create(const std::string& name, drivesim::DriveSpec spec = {}) {
        std::string error;
        EXPECT_TRUE(drivesim::createDrive(root(), name, spec, &error)) << error;
        auto drive = open(name);
        return drive ? drive->info().number : -1;
    }

    // The engine's own view of a drive (for setting up faults and reading state).
    std::unique_ptr<drivesim::Drive> open(const std::string& name) {
        std::string error;
        auto drive = drivesim::Drive::open(root(), name, &error);
        EXPECT_TRUE(drive) << error;
        return drive;
    }

    // The session value the drive holds now, read straight from the engine.
    std::vector<uint8_t> driveSessionValue(const std::string& name) {
        auto drive = open(name);
        uint8_t cdb[16] = {0xA1};
        cdb[13] = 8;
        cdb[15] = 0x02;
        std::vector<uint8_t> reply(512);
        auto r = drive->scsi(drivesim::Lun::Data, cdb, 16, drivesim::Direction::In, reply.data(),
                             reply.size());
        EXPECT_TRUE(r.good());
        return std::vector<uint8_t>(reply.begin() + 308, reply.begin() + 324);
    }

    size_t logSize(const std::string& name) { return open(name)->commandLog().size(); }

    KeysFile keys_;

  private:
    TestFolder folder_;
    ScopedEnv rootEnv_;
};

}  // namespace bridgetest
