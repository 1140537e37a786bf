/*
 * Pins the exact text of the device result helpers and the rules of the error table. Results are
 * styled JSON with a three-space indent, keys sorted by bytes and a trailing newline. The table
 * must hold 45 strictly rising codes, each with a meaning. Codes are split into success and
 * failure at 200000.
 */
#include "device/report/device_result.h"

#include <gtest/gtest.h>

#include <set>

#include "device/report/device_errors.h"

namespace sealcore {

TEST(DeviceResult, StyledBytesAreExact) {
    EXPECT_EQ(ErrorCodeResult(0), "{\n   \"ErrorCode\" : 0\n}\n");
    EXPECT_EQ(ErrorCodeResult(200121), "{\n   \"ErrorCode\" : 200121\n}\n");
    EXPECT_EQ(NullResult(), "null\n");

    // Keys come out in byte order whatever order they were set in: upper case
    // before lower case, "IsEncode" before "IsLock".
    Json::Value status(Json::objectValue);
    status["userinfo"] = "Backup";
    status["IsLock"] = 1;
    status["ErrorCode"] = 0;
    status["IsEncode"] = 1;
    EXPECT_EQ(StyledJson(status),
              "{\n"
              "   \"ErrorCode\" : 0,\n"
              "   \"IsEncode\" : 1,\n"
              "   \"IsLock\" : 1,\n"
              "   \"userinfo\" : \"Backup\"\n"
              "}\n");

    Json::Value refresh(Json::objectValue);
    Json::Value item(Json::objectValue);
    item["id"] = 1;
    item["CapacityTotal"] = "465 GB";
    // Appending to the missing "data" member makes it an array, and each nesting level adds three
    // more spaces.
    refresh["data"].append(item);
    refresh["ErrorCode"] = 0;
    EXPECT_EQ(StyledJson(refresh),
              "{\n"
              "   \"ErrorCode\" : 0,\n"
              "   \"data\" : [\n"
              "      {\n"
              "         \"CapacityTotal\" : \"465 GB\",\n"
              "         \"id\" : 1\n"
              "      }\n"
              "   ]\n"
              "}\n");
}

TEST(DeviceErrors, TableIsCompleteAndOrdered) {
    std::set<int> codes;
    int previous = 0;
    for (size_t i = 0; i < kDeviceErrorTableSize; ++i) {
        const auto& e = kDeviceErrorTable[i];
        // Starting previous at 0 and requiring each code to exceed the last proves the table
        // sorted, free of duplicates and with no code at or below 0.
        EXPECT_GT(static_cast<int>(e.code), previous) << e.code;
        previous = e.code;
        EXPECT_FALSE(e.meaning.empty()) << e.code;
        codes.insert(e.code);
    }
    EXPECT_EQ(codes.size(), 45u);
    EXPECT_EQ(deviceErrorMeaning(200111), "no drive selected");
    // A code the table lacks gets an empty meaning.
    EXPECT_TRUE(deviceErrorMeaning(12345).empty());
}

TEST(DeviceErrors, CodesBelowTheLimitCountAsSuccess) {
    struct Case {
        int code;
        bool success;
    } cases[] = {
        {kDeviceOk, true},         {kStoppedByUser, true},     {kFirmwareWritten, true},
        {kUnlockRefused, true},    {kSessionOpenFailed, true}, {kHealthReadFailed, false},
        {kNoDriveSelected, false}, {kBackupSyncFailed, false}, {199999, true},
        {200000, false},
    };
    // 199999 and 200000 bracket the limit: every code below it counts as success, kStoppedByUser
    // and kSessionOpenFailed included.
    for (const auto& c : cases) EXPECT_EQ(isSuccessCode(c.code), c.success) << c.code;
}

}  // namespace sealcore
