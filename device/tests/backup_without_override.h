// A backup run as a user who cannot read or write what others may not:
// root reads and writes every file whatever its mode, so the run is made in
// a child process that has given up those overrides.
#pragma once

#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device_test_support.h"
#include "testsupport/without_read_override.h"

namespace devicetest {

// The answer text of a backup run of list, passed back through the file answer.
inline std::string BackUpWithoutOverride(const Json::Value& list,
                                         const std::filesystem::path& answer) {
    EXPECT_EQ(runWithoutReadOverride([&] {
                  sealcore::DiskMagican magican;
                  std::ofstream(answer) << magican.autoBackupFiles(sealcore::StyledJson(list), {});
                  return 0;
              }),
              0);
    return ReadFileBytes(answer);
}

}  // namespace devicetest
