// The updater's build of the library: the log writer writes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/test_folder.h"
#include "utility/log.h"

using namespace utility;

TEST(SilentLog, WritesNothingAnywhere) {
    TestFolder dir;
    setLogRoot(dir.path().string());
    testing::internal::CaptureStdout();
    for (unsigned level = 0; level <= 7; ++level) writeLogLine(-1, level, "f", 1, "text");
    writeLogLine(7, LOG_ERROR, "f", 1, "text");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
