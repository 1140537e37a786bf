// The synchronous drive queries: parameter checks, what reaches the device
// library, and the answers the plugin builds itself.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/plugin_settings.h"
#include "plugin_fixture.h"

namespace plugintest {
namespace {

using DriveQueries = PluginTest;

// Each case is a query with a parameter list the plugin must refuse. An empty or short list gives
// 300106. A wrong type or a negative number gives 300107 with a message naming each parameter's
// type, joined by "+" for the two-parameter getSmartLogInfo.
TEST_F(DriveQueries, ParameterFailuresGiveCodeAndMessageAndNoDeviceCall) {
    make();
    const struct {
        const char* name;
        QList<QVariant> params;
        // The code and message that must be left after the query; the name is streamed into every
        // failure so a broken case can be told apart.
        int code;
        const char* message;
    } cases[] = {
        {"getRefreshDiskInfo", {}, 300106, "get default folder require at list one argument"},
        {"getRefreshDiskInfo", {QString("3x")}, 300107, "param0 Type:QString"},
        {"getRefreshDiskInfo", {2.5}, 300107, "param0 Type:double"},
        {"getRefreshDiskInfo", {-1}, 300107, "param0 Type:int"},
        {"getSmartLogInfo", {1033}, 300106, "getSmartLogInfo require at list two argument"},
        {"getSmartLogInfo", {1033, QString("one")}, 300107, "param1 Type:int+param2 Type:QString"},
        {"getSmartLogInfo", {true, 1.0}, 300107, "param1 Type:bool+param2 Type:double"},
        {"getSmartLogInfo", {1033, 4}, 300107, "param1 Type:int+param2 Type:int"},
        {"loginDisk", {}, 300106, "LoginDisk require at list one argument"},
        {"loginDisk", {1234}, 300107, "param1 Type:int"},
        {"modedifyDevName", {}, 300106, "modedifyDevName require at list one argument"},
        {"modedifyDevName", {2.5}, 300107, "param1 Type:double"},
        {"removeUsbDisk", {}, 300106, "removeUsbDisk require at list one argument"},
        // A fraction, a boolean, other text or a number out of range names no drive.
        {"removeUsbDisk", {1.5}, 300107, "param1 Type:double"},
        {"removeUsbDisk", {true}, 300107, "param1 Type:bool"},
        {"removeUsbDisk", {QString("2 ")}, 300107, "param1 Type:QString"},
        {"removeUsbDisk", {-1}, 300107, "param1 Type:int"},
        {"SetTargetPhysicalDisk", {}, 300106, "SetTargetPhysicalDisk require at list one argument"},
        {"SetTargetPhysicalDisk", {0.5}, 300107, "param1 Type:double"},
        {"SetTargetPhysicalDisk", {false}, 300107, "param1 Type:bool"},
        {"SetTargetPhysicalDisk", {-2}, 300107, "param1 Type:int"},
        {"getLatestDiskScanTime", {7}, 300107, "param1 Type:int"},
    };
    // The baseline is taken after make(), so only calls made from here on are inspected below.
    const size_t before = device.calls().size();
    for (const auto& c : cases) {
        // A refused query answers with an empty string.
        EXPECT_EQ(query(c.name, c.params), "") << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
    // Any call logged after the baseline that is neither getSystemInfo nor getRefreshDiskInfo
    // would mean a refused query reached the device.
    for (size_t i = before; i < device.calls().size(); ++i) {
        // Only the background tasks may have called meanwhile.
        const std::string call = device.calls()[i];
        // rfind(prefix, 0) == 0 is a starts-with test, so the argument list is ignored:
        // "getRefreshDiskInfo(3)" passes.
        EXPECT_TRUE(call.rfind("getSystemInfo(", 0) == 0 ||
                    call.rfind("getRefreshDiskInfo(", 0) == 0)
            << call;
    }
}

// The services carry a clock but no device, so each query shows how the plugin answers with no
// device to ask.
TEST_F(DriveQueries, WithoutADeviceObject) {
    PluginServices services;
    services.clock = clock;
    PluginZUZU bare(services);
    // Resets code and message before every query so a value left by an earlier one cannot satisfy
    // the checks.
    auto ask = [&](const char* name, QList<QVariant> params = {}) {
        code = 0;
        message.clear();
        return bare.queryCommand(name, params, code, message);
    };
    // These queries, and getRefreshDiskInfo with a valid drive number, answer empty with 300102.
    for (const char* name : {"getVersion", "getLocalDiskInfo", "getSystemInfo"}) {
        EXPECT_EQ(ask(name), "") << name;
        EXPECT_EQ(code, 300102) << name;
    }
    EXPECT_EQ(ask("getRefreshDiskInfo", {3}), "");
    EXPECT_EQ(code, 300102);
    // These answer empty and leave code at 0: the missing device is not reported for them.
    const struct {
        const char* name;
        QList<QVariant> params;
    } silent[] = {{"getSmartLogInfo", {1033, 0}}, {"loginDisk", {QString("pw")}},
                  {"getDiskStatus", {}},          {"modedifyDevName", {QString("n")}},
                  {"removeUsbDisk", {3}},         {"getDefaultPath", {}}};
    for (const auto& c : silent) {
        EXPECT_EQ(ask(c.name, c.params), "") << c.name;
        EXPECT_EQ(code, 0) << c.name;
    }
    // Selection queries are answered by the plugin itself: without a device the selection reports
    // ErrorCode 1, yet the number 3 is kept and getTargetPhysicalDisk returns it, while the serial
    // number stays empty.
    EXPECT_EQ(ask("SetTargetPhysicalDisk", {3}), "{\"ErrorCode\":1}");
    EXPECT_EQ(ask("getTargetPhysicalDisk"), "{\"targetIndex\":3}");
    EXPECT_EQ(ask("getTargetPhysicalSN"), "{\"targetSN\":\"\"}");
    EXPECT_EQ(ask("setStop"), "{\"ErrorCode\":0,\"errorMsg\":\"stop success\"}");
    // Among the commands, stop returns 0, while openVaultora and testInterface return 300102.
    EXPECT_EQ(bare.processCommand("stop", {}), 0);
    EXPECT_EQ(bare.processCommand("openVaultora", {QString("x")}), 300102);
    EXPECT_EQ(bare.processCommand("testInterface", {}), 300102);
}

// Selecting -1 answers ErrorCode 1 without calling setTargetPhysicalDisk and keeps the system
// information read at start-up.
TEST_F(DriveQueries, SelectingNoDriveAsksNothingOfTheDeviceLibrary) {
    make();
    // With no gate set, the fake's getSystemInfo returns at once; the wait then confirms the
    // single start-up call was made.
    device.holdSystemInfo = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.count("getSystemInfo") == 1; }));
    EXPECT_EQ(query("SetTargetPhysicalDisk", {-1}), "{\"ErrorCode\":1}");
    EXPECT_EQ(message, "");
    EXPECT_EQ(device.count("setTargetPhysicalDisk"), 0);
    // The name with a capital G is accepted too and returns the stored index -1.
    EXPECT_EQ(query("GetTargetPhysicalDisk"), "{\"targetIndex\":-1}");
    // The start-up text answers; no reload was queued.
    EXPECT_EQ(query("getSystemInfo"), device.answers["getSystemInfo"]);
    EXPECT_EQ(device.count("getSystemInfo"), 1);
    // With no drive selected, getDefaultPath answers empty without asking the device.
    EXPECT_EQ(query("getDefaultPath"), "");
    EXPECT_EQ(device.count("getDefaultPath"), 0);
}

// A successful selection queues a reload of the system information. Selecting -1 afterwards brings
// back the start-up text.
TEST_F(DriveQueries, SelectingADriveReloadsTheSystemInformation) {
    device.set("getSystemInfo", "start-up text");
    make();
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.count("getSystemInfo") == 1; }));
    device.set("getSystemInfo", "text after the selection");
    device.set("setTargetPhysicalDisk", "{\n   \"ErrorCode\" : 0\n}\n");
    // 3.0 is taken as drive 3, and the device's answer is passed on unchanged, layout included.
    EXPECT_EQ(query("SetTargetPhysicalDisk", {3.0}), "{\n   \"ErrorCode\" : 0\n}\n");
    EXPECT_EQ(message, "Set TargetPhysical Disk Success");
    // The reload runs in the background, so the test polls until the new text appears rather than
    // checking once.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return query("getSystemInfo") == "text after the selection"; }));
    query("SetTargetPhysicalDisk", {-1});
    EXPECT_EQ(query("getSystemInfo"), "start-up text");
}

// The device's answer is passed on even when its ErrorCode is not 0; code stays 0 and the success
// message is still set. The index 9 is kept although the library answered 200121.
TEST_F(DriveQueries, TheDeviceLibrarysAnswerWhateverItsCode) {
    make();
    device.set("setTargetPhysicalDisk", "{\"ErrorCode\":200121}");
    EXPECT_EQ(query("SetTargetPhysicalDisk", {9}), "{\"ErrorCode\":200121}");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(query("getTargetPhysicalDisk"), "{\"targetIndex\":9}");
    device.set("loginDisk", "{\"ErrorCode\":200133}");
    EXPECT_EQ(query("loginDisk", {QString("wrong")}), "{\"ErrorCode\":200133}");
    EXPECT_EQ(message, "Query Login Info Success");
    device.set("removeUsbDisk", "{\"ErrorCode\":200136}");
    // The text "4" reaches the device as the integer 4, as the logged removeUsbDisk(4) shows.
    EXPECT_EQ(query("removeUsbDisk", {QString("4")}), "{\"ErrorCode\":200136}");
    EXPECT_TRUE(device.called("removeUsbDisk(4)"));
    EXPECT_EQ(message, "Remove Disk Success");
    // A whole number as the browser's invocations bring it.
    query("removeUsbDisk", {5.0});
    EXPECT_TRUE(device.called("removeUsbDisk(5)"));
    // getDiskStatus sets the same message as loginDisk.
    EXPECT_EQ(query("getDiskStatus"), device.answers["getDiskStatus"]);
    EXPECT_EQ(message, "Query Login Info Success");
}

// Unlike the queries above, getSmartLogInfo reads the ErrorCode: a nonzero one gives an empty
// answer with that code and a failure message, while 0 passes the text on.
TEST_F(DriveQueries, ASmartLogWithAnErrorCodeIsNoAnswer) {
    make();
    device.set("getSmartLogInfo", "{\"ErrorCode\":200111}");
    EXPECT_EQ(query("getSmartLogInfo", {2052, 0}), "");
    EXPECT_EQ(code, 200111);
    EXPECT_EQ(message, "get smart log failed!");
    device.set("getSmartLogInfo", "{\"ErrorCode\":0,\"data\":[{\"ID\":5}]}");
    EXPECT_EQ(query("getSmartLogInfo", {2052.0, 1}), "{\"ErrorCode\":0,\"data\":[{\"ID\":5}]}");
    // The fake logs mode before language, so the parameters {2052.0, 1} show that the first
    // parameter becomes the language and the second the mode.
    EXPECT_TRUE(device.called("getSmartLogInfo(1,2052)"));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message, "Query SMART Info Success");
}

// The log is captured before the query. The device receives the password, while the log holds only
// its label.
TEST_F(DriveQueries, ThePasswordNeverReachesTheLog) {
    make();
    CapturedLog log;
    query("loginDisk", {QString("Tr0ub4dor&3")});
    EXPECT_TRUE(device.called("loginDisk(Tr0ub4dor&3)"));
    EXPECT_TRUE(log.contains("Longin Disk Password:"));
    EXPECT_FALSE(log.contains("Tr0ub4dor"));
}

// getCacheDiskInfo answers empty until getLocalDiskInfo has run, and afterwards returns the last
// list read, even the text "null".
TEST_F(DriveQueries, TheDriveListIsCachedAndHandedOutAsACopy) {
    make();
    EXPECT_EQ(query("getCacheDiskInfo"), "");
    const std::string list = query("getLocalDiskInfo");
    EXPECT_EQ(message, "Query Disk Info Success");
    EXPECT_EQ(list, device.answers["getLocalDiskInfo"]);
    EXPECT_EQ(query("getCacheDiskInfo"), list);
    device.set("getLocalDiskInfo", "null");
    EXPECT_EQ(query("getLocalDiskInfo"), "null");
    EXPECT_EQ(query("getCacheDiskInfo"), "null");
}

// The first getLocalDiskInfo fills the cache. When the device then throws, the plugin logs the
// exception text, answers empty and empties the cache as well.
TEST_F(DriveQueries, AnExceptionFromTheDriveListIsLoggedAndGivesNothing) {
    make();
    query("getLocalDiskInfo");
    CapturedLog log;
    device.throwOnList = true;
    EXPECT_EQ(query("getLocalDiskInfo"), "");
    EXPECT_TRUE(log.contains("Runtime Error: enumeration broke"));
    EXPECT_EQ(query("getCacheDiskInfo"), "");
    device.throwOnList = false;
    EXPECT_NE(query("getLocalDiskInfo"), "");  // the mutex was let go
}

// Each answer is an array of two entries, mode 0 and mode 1. Each is read from the registry value
// named serial number + "_diskScan_" + mode; a value never written gives an empty lastTime.
TEST_F(DriveQueries, LatestScanTimesOfBothModes) {
    make();
    ASSERT_EQ(writeRegistryValue("SN3_diskScan_1", "1690000000000", "").error, 0);
    const std::string answer = query("getLatestDiskScanTime", {QString("SN3")});
    EXPECT_EQ(message, "get disk scan time success");
    // The answer is parsed as JSON so that entries are compared by value rather than by layout.
    const QJsonArray times = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).array();
    ASSERT_EQ(times.size(), 2);
    EXPECT_EQ(times[0].toObject(), (QJsonObject{{"mode", 0}, {"lastTime", ""}}));
    EXPECT_EQ(times[1].toObject(), (QJsonObject{{"mode", 1}, {"lastTime", "1690000000000"}}));
    EXPECT_NE(answer.find("\n    {"), std::string::npos);  // indented
    // Without a serial number the values "_diskScan_0" and "_diskScan_1" are read.
    ASSERT_EQ(writeRegistryValue("_diskScan_0", "17", "").error, 0);
    const QJsonArray bare =
        QJsonDocument::fromJson(QByteArray::fromStdString(query("getLatestDiskScanTime"))).array();
    ASSERT_EQ(bare.size(), 2);
    EXPECT_EQ(bare[0].toObject()["lastTime"], "17");
    EXPECT_EQ(bare[1].toObject()["lastTime"], "");
}

// After the fixture's selectDrive, both answers match the fake's scripted values: SN3 and
// "/media/drive/".
TEST_F(DriveQueries, TargetSerialAndDefaultPathOfTheSelectedDrive) {
    make();
    selectDrive();
    EXPECT_EQ(query("getTargetPhysicalSN"), "{\"targetSN\":\"SN3\"}");
    EXPECT_EQ(query("getDefaultPath"), "/media/drive/");
}

// The query modedifyDevName reaches the device as modifyDevName with the name unchanged; the
// answer passes through and no message is set.
TEST_F(DriveQueries, RenameHandsTheNameOn) {
    make();
    EXPECT_EQ(query("modedifyDevName", {QString("Reise")}), "{\"ErrorCode\":0}");
    EXPECT_TRUE(device.called("modifyDevName(Reise)"));
    EXPECT_EQ(message, "");
}

}  // namespace
}  // namespace plugintest
