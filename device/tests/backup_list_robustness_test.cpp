// Crafted backup lists: a list the JSON reader cannot take is answered as no
// list at all, never by an exception out of the library.
#include <gtest/gtest.h>

#include <string>

#include "device/report/device_result.h"
#include "device/service/disk_magican.h"

namespace sealcore {

namespace {

TEST(BackupListRegressions, UnreadableListsAnswerNull) {
    struct Case {
        const char* what;
        std::string list;
    };
    const Case cases[] = {
        {"nesting deeper than the reader's limit", std::string(5000, '[') + std::string(5000, ']')},
        {"nesting left open", std::string(5000, '[')},
        {"objects nested past the limit",
         [] {
             std::string s;
             for (int i = 0; i < 3000; ++i) s += "{\"a\":";
             return s + "1" + std::string(3000, '}');
         }()},
        {"not JSON", "source=/ target=/"},
    };
    for (const Case& c : cases) {
        DiskMagican magican;
        std::string answer;
        ASSERT_NO_THROW(answer = magican.autoBackupFiles(c.list, {})) << c.what;
        EXPECT_EQ(answer, NullResult()) << c.what;
    }
}

}  // namespace

}  // namespace sealcore
