// The two dispatch tables, the result helpers and the record conventions.
#include <gtest/gtest.h>

#include "answers/device_answers.h"
#include "plugin_fixture.h"
#include "progress/progress_record.h"

namespace plugintest {
namespace {

using Dispatch = PluginTest;

// Each row runs one query on the fake device and passes only if two things hold. The fixture's
// code must not be 300100, the refusal code checked in the next test. The device must also record
// the named call. The table can rename and reorder: "modedifyDevName" reaches modifyDevName, and
// getSmartLogInfo's parameters {1033, 1} arrive as (1,1033).
TEST_F(Dispatch, EveryDriveQueryOfTheTableReachesItsHandler) {
    make();
    selectDrive();
    // name, parameters, the device call it makes
    const struct {
        const char* name;
        QList<QVariant> params;
        const char* call;
    } cases[] = {
        {"getVersion", {}, "getVersion()"},
        {"getLocalDiskInfo", {}, "getLocalDiskInfo()"},
        {"getRefreshDiskInfo", {3}, "getRefreshDiskInfo(3)"},
        {"getSmartLogInfo", {1033, 1}, "getSmartLogInfo(1,1033)"},
        {"loginDisk", {QString("secret")}, "loginDisk(secret)"},
        {"getDiskStatus", {}, "getDiskStatus()"},
        {"modedifyDevName", {QString("Travel")}, "modifyDevName(Travel)"},
        {"removeUsbDisk", {3}, "removeUsbDisk(3)"},
        {"SetTargetPhysicalDisk", {3}, "setTargetPhysicalDisk(3)"},
        {"getTargetPhysicalSN", {}, "getTargetSerialNumber()"},
        {"getDefaultPath", {}, "getDefaultPath()"},
        {"setStop", {}, "stop()"},
    };
    for (const auto& c : cases) {
        // The search starts at this count, so only calls made by this row's query are looked at. A
        // matching call left over from an earlier row cannot make a row pass.
        const size_t before = device.calls().size();
        query(c.name, c.params);
        EXPECT_NE(code, 300100) << c.name;
        const auto calls = device.calls();
        EXPECT_NE(std::find(calls.begin() + before, calls.end(), c.call), calls.end()) << c.name;
    }
    // Answered from the plugin's own state.
    EXPECT_EQ(query("GetTargetPhysicalDisk"), "{\"targetIndex\":3}");
    // Both spellings are in the table and answer the same thing: the index 3 that the
    // SetTargetPhysicalDisk row set in the loop above.
    EXPECT_EQ(query("getTargetPhysicalDisk"), "{\"targetIndex\":3}");
    // The result must equal the fake device's answer for getLocalDiskInfo, which the loop queried
    // earlier.
    EXPECT_EQ(query("getCacheDiskInfo"), device.answers["getLocalDiskInfo"]);
    query("getSystemInfo");
    EXPECT_EQ(message, "Query System Info Success");
    EXPECT_NE(query("getLatestDiskScanTime"), "");
}

// Names are matched exactly and case-sensitively. Lower- or upper-case forms of real names
// ("getversion", "settargetphysicaldisk") are refused like unknown ones.
TEST_F(Dispatch, NamesOutsideTheTablesAreRefused) {
    make();
    for (const char* name : {"noSuchQuery", "getversion", "GETVERSION", "settargetphysicaldisk"}) {
        // Code and message are preset before each name, so the checks prove that the refusal
        // itself writes 300100 and its message.
        code = 7;
        message.clear();
        EXPECT_EQ(plugin->queryCommand(name, {}, code, message), "") << name;
        EXPECT_EQ(code, 300100) << name;
        EXPECT_EQ(message, "error query command") << name;
    }
    EXPECT_EQ(command("noSuchCommand"), 300100);
    EXPECT_EQ(command("erasedisk", {0, 3}), 300100);
    // A refused command leaves no progress record and never reaches the device, even for a real
    // name in the wrong case.
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(device.count("eraseDisk"), 0);
}

// A successful query writes neither code nor message, so the caller's 42 survives. A caller has to
// preset code to tell success from failure.
TEST_F(Dispatch, AQueryThatSucceedsLeavesTheCallersCode) {
    make();
    code = 42;
    message.clear();
    EXPECT_EQ(plugin->queryCommand("getVersion", {}, code, message), "0");
    EXPECT_EQ(code, 42);
    EXPECT_EQ(message, "");
}

// getErrorCodeFromResult yields 0 unless the text is a JSON object whose ErrorCode is a number.
// Arrays, a string "5", another key and non-JSON all give 0, while whitespace and newlines around
// the value are accepted.
TEST(ResultHelpers, ErrorCodeOfADeviceResult) {
    const struct {
        const char* text;
        int code;
    } cases[] = {
        {"", 0},
        {"[]", 0},
        {"[{\"ErrorCode\":5}]", 0},
        {"{\"ErrorCode\":\"5\"}", 0},
        {"{\"Error\":5}", 0},
        {"not json", 0},
        {"{\"ErrorCode\":5}", 5},
        {"{\n   \"ErrorCode\" : 200111\n}\n", 200111},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PluginZUZU::getErrorCodeFromResult(c.text), c.code) << c.text;
    EXPECT_EQ(PluginZUZU::responseSuccess(), "{\"ErrorCode\":1}");
}

// strictErrorCodeOf answers nullopt instead of 0 when there is no integer code. A real
// {"ErrorCode":0} is therefore kept apart from empty, null, truncated, string or fractional (1.5)
// input.
TEST(ResultHelpers, ALengthyResultCountsOnlyWithAnIntegerCode) {
    EXPECT_EQ(strictErrorCodeOf("{\"ErrorCode\":0}"), 0);
    EXPECT_EQ(strictErrorCodeOf("{\"ErrorCode\":200113}"), 200113);
    for (const char* text : {"", "   ", "null", "[]", "{}", "{\"ErrorCode\":\"0\"}",
                             "{\"ErrorCode\":null}", "{\"ErrorCode\":0", "{\"ErrorCode\":1.5}"}) {
        EXPECT_EQ(strictErrorCodeOf(text), std::nullopt) << text;
    }
}

// formatElapsedTime turns the end minus the start into mm:ss. Partial seconds are dropped (999 ms
// gives 00:00) and minutes never roll into hours: 3,600,000 ms gives 60:00 and 6,000,000 ms gives
// 100:00.
TEST(ProgressRecords, ElapsedTimeInMinutesAndSeconds) {
    const struct {
        int64_t ms;
        const char* text;
    } cases[] = {{0, "00:00"},       {999, "00:00"},       {1000, "00:01"},      {65'000, "01:05"},
                 {599'999, "09:59"}, {3'600'000, "60:00"}, {6'000'000, "100:00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(formatElapsedTime(10'000, 10'000 + c.ms).toStdString(), c.text) << c.ms;
    }
}

// A record's message is the status text followed by the type text in brackets, its event is
// "dataChanged", and extra is null. The texts are compared exactly, so any change to them fails
// here.
TEST(ProgressRecords, MessageIsTheStatusTextAndTheTypeText) {
    const PluginProcessData r = makeProcessRecord(ProcessStatus::ProcessStart, 0,
                                                  ProcessType::DiskErase, 0, 100, 0, "00:00");
    EXPECT_EQ(r.message, "process start [disk erase]");
    EXPECT_EQ(r.event, "dataChanged");
    EXPECT_TRUE(r.extra.isNull());
    const struct {
        ProcessStatus status;
        ProcessType type;
        const char* message;
    } cases[] = {
        {ProcessStatus::ProcessRunning, ProcessType::DiskScan, "process runing [disk scan]"},
        {ProcessStatus::ProcessFinished, ProcessType::UpgradeFw, "process finished [upgrade fw]"},
        {ProcessStatus::InvalidParamNum, ProcessType::DataMigration,
         "invalid request param num [data magration]"},
        {ProcessStatus::SetTargetDiskFailed, ProcessType::PerformanceTest,
         "set target phySicalDisk failed [preformance test]"},
        {ProcessStatus::InvalidParamType, ProcessType::DiskScan,
         "invalid request param tpye [disk scan]"},
        {ProcessStatus::ParseJsonError, ProcessType::DataMigration,
         "parse request json error [data magration]"},
        {ProcessStatus::InvalidFilePath, ProcessType::DataMigration,
         "invalid file path [data magration]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makeProcessRecord(c.status, 0, c.type, 0, 100, 0, "").message.toStdString(),
                  c.message);
    }
}

}  // namespace
}  // namespace plugintest
