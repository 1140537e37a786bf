// The product's drive on the real kernel, with the newer device library on
// its Linux backends: what the tests of the product's operations share.
#pragma once

#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "bytes/md5.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device/tests/device_test_support.h"
#include "platform/paths.h"
#include "real_drive.h"

namespace vmtest {

// Each file of a tree by its path below the tree, with the MD5 of its bytes.
inline std::map<std::string, bytes::Md5::Value> digestsOf(const std::filesystem::path& tree) {
    std::map<std::string, bytes::Md5::Value> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out[std::filesystem::relative(e.path(), tree).string()] =
            bytes::md5Of(content.data(), content.size());
    }
    return out;
}

}  // namespace vmtest

// The device library's service with its quick scan's clock and pauses in reach.
class ScanMagican : public sealcore::DiskMagican {
  public:
    sealcore::ScanTask& Task() { return scanTask_; }
};

class RealKernel : public vmtest::RealDrive {
  protected:
    void SetUp() override {
        ASSERT_EQ(getenv("DRIVESIM_ROOT"), nullptr) << "this test is for the real backends";
        platform::setProgramFolder(programFolder());
    }
    void TearDown() override { platform::setProgramFolder({}); }

    static drivesim::DriveSpec spec(const std::string& serial = "KRE2024000042") {
        drivesim::DriveSpec s;
        s.serial = serial;
        s.deviceName = "Veltro";
        return s;
    }

    // The drive's entry of a list, selected as the plugin does it.
    Json::Value listAndSelect(sealcore::DiskMagican& m, int number) {
        Json::Value list = devicetest::ParseJson(m.getLocalDiskInfo());
        EXPECT_TRUE(list.isArray()) << list;
        for (const auto& d : list) {
            if (d["PhysicalNumber"].asInt() == number) {
                EXPECT_EQ(m.setTargetPhysicalDisk(number), sealcore::ErrorCodeResult(0));
                return d;
            }
        }
        ADD_FAILURE() << "drive " << number << " is not listed: " << list;
        return {};
    }
};
