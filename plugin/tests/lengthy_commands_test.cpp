// Erase, scan and firmware update: the records they emit, what they store,
// and when they are refused.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <atomic>
#include <climits>
#include <thread>

#include "base/plugin_settings.h"
#include "plugin_fixture.h"

namespace plugintest {
namespace {

// One expected progress record; the fields match the PluginProcessData members of the same names.
struct Expected {
    int status, code, type, percent, total, remain;
};

// Compares records in order, field by field. Every record must carry the event "dataChanged". The
// size ASSERT returns from this function so the indexing below stays in range.
void expectRecords(const std::vector<PluginProcessData>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // Tags each failure with the record's index.
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].status, want[i].status);
        EXPECT_EQ(got[i].code, want[i].code);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].percent, want[i].percent);
        EXPECT_EQ(got[i].total, want[i].total);
        EXPECT_EQ(got[i].remain, want[i].remain);
        EXPECT_EQ(got[i].event, "dataChanged");
    }
}

using LengthyCommands = PluginTest;

// Each refused command returns its code and emits exactly one record: percent 0, total 100, and a
// type per operation (0 erase, 2 scan, 3 firmware). Too few parameters give status 3, a bad type
// status 5, and the message is also logged. No device operation runs.
TEST_F(LengthyCommands, ParameterFailuresEmitOneRecordAndSkipTheDevice) {
    make();
    const struct {
        const char* name;
        QList<QVariant> params;
        int status, code, type;
        const char* message;
    } cases[] = {
        {"eraseDisk", {0}, 3, 300106, 0, "invalid request param num [disk erase]"},
        {"eraseDisk", {0, QString("3x")}, 5, 300107, 0, "invalid request param tpye [disk erase]"},
        {"eraseDisk", {0, 2.5}, 5, 300107, 0, "invalid request param tpye [disk erase]"},
        {"eraseDisk", {0, true}, 5, 300107, 0, "invalid request param tpye [disk erase]"},
        {"eraseDisk", {-1, 3}, 5, 300107, 0, "invalid request param tpye [disk erase]"},
        {"diskScan", {}, 3, 300106, 2, "invalid request param num [disk scan]"},
        {"diskScan", {QString("one")}, 5, 300107, 2, "invalid request param tpye [disk scan]"},
        // A scan is quick (0) or full (1): nothing else becomes a full scan.
        {"diskScan", {-1}, 5, 300107, 2, "invalid request param tpye [disk scan]"},
        {"diskScan", {2}, 5, 300107, 2, "invalid request param tpye [disk scan]"},
        {"diskScan", {INT_MAX}, 5, 300107, 2, "invalid request param tpye [disk scan]"},
        {"diskScan", {1.5}, 5, 300107, 2, "invalid request param tpye [disk scan]"},
        {"diskScan", {true}, 5, 300107, 2, "invalid request param tpye [disk scan]"},
        {"updateFw", {QString("/fw.bin")}, 3, 300106, 3, "invalid request param num [upgrade fw]"},
        {"updateFw",
         {3, QString("/fw.bin")},
         5,
         300107,
         3,
         "invalid request param tpye [upgrade fw]"},
    };
    for (const auto& c : cases) {
        // Records and the log are fresh per case, so one case's record cannot satisfy the next.
        clearRecords();
        CapturedLog log;
        EXPECT_EQ(command(c.name, c.params), c.code) << c.name;
        expectRecords(records(), {{c.status, c.code, c.type, 0, 100, 0}});
        EXPECT_EQ(records()[0].message.toStdString(), c.message);
        EXPECT_EQ(records()[0].time, "00:00");
        EXPECT_TRUE(log.contains(c.message)) << c.name;
    }
    EXPECT_EQ(device.count("eraseDisk") + device.count("diskScan") + device.count("updateFw"), 0);
}

// A successful erase emits a start record (status 0), one running record (status 1) per device
// step carrying that step's percent, then a finished record (status 2). The steps 0, 40 and 100
// give five records.
TEST_F(LengthyCommands, AnEraseOfTheSelectedDrive) {
    make();
    selectDrive();
    device.eraseSteps = {0, 40, 100};
    // The first parameter reaches the device as the erase mode; the second names the page's drive,
    // here the selected 3.
    EXPECT_EQ(command("eraseDisk", {1, 3}), 0);
    EXPECT_TRUE(device.called("eraseDisk(1)"));
    expectRecords(records(), {{0, 0, 0, 0, 100, 0},
                              {1, 0, 0, 0, 100, 0},
                              {1, 0, 0, 40, 100, 0},
                              {1, 0, 0, 100, 100, 0},
                              {2, 0, 0, 100, 100, 0}});
    EXPECT_EQ(records()[0].message, "process start [disk erase]");
    EXPECT_EQ(records()[1].message, "process runing [disk erase]");
    EXPECT_EQ(records()[4].message, "process finished [disk erase]");
    // The flag is down again: a stop answers at once.
    EXPECT_EQ(query("setStop"), "{\"ErrorCode\":0,\"errorMsg\":\"stop success\"}");
}

// A device operation that throws (the router's boundary catches it) leaves
// no flag up: a stop answers at once, and the refresh the erase held off
// goes on.
TEST_F(LengthyCommands, AnOperationThatThrowsLeavesNoFlagUp) {
    make();
    selectDrive();
    // Waiting for one background refresh gives a baseline; after the throws another refresh must
    // follow.
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.count("getRefreshDiskInfo") > 0; }));
    device.throwInLengthy = true;
    const struct {
        const char* name;
        QList<QVariant> params;
    } cases[] = {{"eraseDisk", {0, 3}}, {"diskScan", {0}}, {"updateFw", {QString("/pkg"), 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The device's runtime_error comes back out of command.
        EXPECT_THROW(command(c.name, c.params), std::runtime_error);
        // setStop must not advance the test clock, which shows it did not wait for an operation it
        // believed was running.
        const int64_t before = clock->nowMs();
        EXPECT_EQ(query("setStop"), "{\"ErrorCode\":0,\"errorMsg\":\"stop success\"}");
        EXPECT_EQ(clock->nowMs(), before);
    }
    const int refreshes = device.count("getRefreshDiskInfo");
    EXPECT_TRUE(QTest::qWaitFor([&] { return device.count("getRefreshDiskInfo") > refreshes; }));
}

// The ErrorCode in the indented JSON becomes both the return value and the final record's code,
// with percent 100.
TEST_F(LengthyCommands, AFailedEraseReportsTheDeviceCode) {
    make();
    selectDrive();
    device.set("eraseDisk", "{\n   \"ErrorCode\" : 200113\n}\n");
    EXPECT_EQ(command("eraseDisk", {0, 3.0}), 200113);
    const auto r = records();
    EXPECT_EQ(r.back().status, 2);
    EXPECT_EQ(r.back().code, 200113);
    EXPECT_EQ(r.back().percent, 100);
}

// An empty answer, a string ErrorCode, a JSON array or non-JSON text each give 300101 in a
// finished record, for all three operations.
TEST_F(LengthyCommands, EmptyOrUnreadableDeviceAnswersAreFailures) {
    make();
    selectDrive();
    for (const char* name : {"eraseDisk", "diskScan", "updateFw"}) {
        for (const char* answer : {"", "{\"ErrorCode\":\"0\"}", "[]", "garbage"}) {
            device.set(name, answer);
            clearRecords();
            // updateFw takes path then drive; erase and scan take mode then drive.
            const QList<QVariant> params = QString(name) == "updateFw"
                                               ? QList<QVariant>{QString("/pkg"), 3}
                                               : QList<QVariant>{0, 3};
            EXPECT_EQ(command(name, params), 300101) << name << " " << answer;
            EXPECT_EQ(records().back().status, 2);
            EXPECT_EQ(records().back().code, 300101);
        }
    }
    // No scan time was stored for a scan that answered nothing usable.
    EXPECT_EQ(readRegistryValue("SN3_diskScan_0", ""), "");
}

// With total 100, the scan step (100, 10, 90) becomes percent 10, remain 90. The final record
// carries the device's answer as a QJsonObject in extra, and the clock time is stored under
// SN3_diskScan_1.
TEST_F(LengthyCommands, ASuccessfulScanStoresItsTimeAndCarriesItsResult) {
    make();
    selectDrive();
    // A fixed epoch makes the stored scan time predictable.
    clock->epoch = 1'700'000'000'042;
    EXPECT_EQ(command("diskScan", {1}), 0);
    expectRecords(records(), {{0, 0, 2, 0, 100, 0},
                              {1, 0, 2, 10, 100, 90},
                              {1, 0, 2, 70, 100, 30},
                              {2, 0, 2, 100, 100, 0}});
    const QVariant extra = records().back().extra;
    ASSERT_EQ(extra.userType(), QMetaType::QJsonObject);
    EXPECT_EQ(extra.toJsonObject()["Scaned"], "1 GB");
    EXPECT_EQ(readRegistryValue("SN3_diskScan_1", ""), "1700000000042");
    EXPECT_NE(query("getLatestDiskScanTime", {QString("SN3")}).find("1700000000042"),
              std::string::npos);
}

// A nonzero ErrorCode stores no time and leaves extra null. The final record keeps the last step's
// percent, 70, rather than 100. setStop still answers at once afterwards.
TEST_F(LengthyCommands, AFailedScanKeepsTheRegistryAndReportsItsLastProgress) {
    make();
    selectDrive();
    device.set("diskScan", "{\"ErrorCode\":200117,\"BadInfo\":0}");
    EXPECT_EQ(command("diskScan", {0}), 200117);
    expectRecords({records().back()}, {{2, 200117, 2, 70, 100, 0}});
    EXPECT_TRUE(records().back().extra.isNull());
    EXPECT_EQ(readRegistryValue("SN3_diskScan_0", ""), "");
    EXPECT_EQ(query("setStop"), "{\"ErrorCode\":0,\"errorMsg\":\"stop success\"}");
}

// The device's total is not used for scaling: (250, 40) gives 40, not 16, and (50, 90) gives 90.
// Each record has percent = done and total 100. The device's 100102 becomes the return code, with
// percent 100.
TEST_F(LengthyCommands, FirmwareRecordsAlwaysCountToAHundred) {
    make();
    selectDrive();
    device.firmwareSteps = {{100, 0}, {250, 40}, {50, 90}};
    EXPECT_EQ(command("updateFw", {QString("/tmp/fw pkg.bin"), 3}), 100102);
    EXPECT_TRUE(device.called("updateFw(/tmp/fw pkg.bin)"));
    expectRecords(records(), {{0, 0, 3, 0, 100, 0},
                              {1, 0, 3, 0, 100, 0},
                              {1, 0, 3, 40, 100, 0},
                              {1, 0, 3, 90, 100, 0},
                              {2, 100102, 3, 100, 100, 0}});
    EXPECT_EQ(records()[0].time, "00:00");
    EXPECT_EQ(records().back().time, "00:01");  // the settle pause before the update
}

// Erase and firmware update proceed only if the page's drive number equals the selected drive and
// the serial number is unchanged. Otherwise they emit a start record and a finished record at
// percent 0 and do not reach the device: 200111 with no successful selection, 200121 on a
// mismatch.
TEST_F(LengthyCommands, DestructiveCommandsActOnlyOnTheDriveThePageSelected) {
    make();
    struct Case {
        const char* what;
        std::function<void()> scene;
        int pageDrive;
        int code;
    };
    const Case cases[] = {
        {"nothing selected", [] {}, 3, 200111},
        {"selection of no drive", [&] { query("SetTargetPhysicalDisk", {-1}); }, 3, 200111},
        {"the selection failed",
         [&] {
             // The failed selection asks for 5 and the page names 5, yet the commands are still
             // refused with 200111.
             device.set("setTargetPhysicalDisk", "{\"ErrorCode\":200121}");
             query("SetTargetPhysicalDisk", {5});
             device.set("setTargetPhysicalDisk", "{\"ErrorCode\":0}");
         },
         5, 200111},
        {"another drive number", [&] { selectDrive(); }, 4, 200121},
        {"another drive behind the number",
         [&] {
             selectDrive();
             device.set("getTargetSerialNumber", "SN9");
         },
         3, 200121},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.scene();
        clearRecords();
        EXPECT_EQ(command("eraseDisk", {0, c.pageDrive}), c.code);
        expectRecords(records(), {{0, 0, 0, 0, 100, 0}, {2, c.code, 0, 0, 100, 0}});
        clearRecords();
        EXPECT_EQ(command("updateFw", {QString("/pkg"), c.pageDrive}), c.code);
        expectRecords(records(), {{0, 0, 3, 0, 100, 0}, {2, c.code, 3, 0, 100, 0}});
        // Restores the serial so the next case starts from SN3.
        device.set("getTargetSerialNumber", "SN3");
    }
    EXPECT_EQ(device.count("eraseDisk"), 0);
    EXPECT_EQ(device.count("updateFw"), 0);
}

// While an erase is held at its gate on another thread, every lengthy command, including a second
// erase and autoBackupFiles, is refused with 300117 and one finished record at percent 0.
TEST_F(LengthyCommands, OneLengthyCommandAtATime) {
    make();
    selectDrive();
    Gate erase;
    device.holdErase = &erase;
    int eraseResult = -1;
    std::thread worker([&] { eraseResult = command("eraseDisk", {0, 3}); });
    // Commands are sent only once the erase is inside the device, so the plugin is busy when they
    // arrive.
    erase.waitEntered();
    clearRecords();
    const struct {
        const char* name;
        QList<QVariant> params;
        int type;
    } cases[] = {{"diskScan", {0}, 2},
                 {"updateFw", {QString("/pkg"), 3}, 3},
                 {"eraseDisk", {0, 3}, 0},
                 {"autoBackupFiles", {QString("[]")}, 4}};
    for (const auto& c : cases) {
        clearRecords();
        EXPECT_EQ(command(c.name, c.params), 300117) << c.name;
        expectRecords(records(), {{2, 300117, c.type, 0, 100, 0}});
    }
    // The short commands are not refused.
    EXPECT_EQ(command("openVaultora", {QString("")}), 0);
    EXPECT_EQ(command("testInterface"), 0);
    // Releasing the gate lets the held erase finish on the worker thread with 0.
    erase.open();
    worker.join();
    EXPECT_EQ(eraseResult, 0);
    EXPECT_EQ(device.count("diskScan") + device.count("updateFw"), 0);
    EXPECT_EQ(command("diskScan", {0}), 0);  // free again
}

// The automatic backup pass holds the plugin's own thread.
class BackupRunningPlugin : public PluginZUZU {
  public:
    using PluginZUZU::PluginZUZU;
    // Opened by the test to let run return.
    Gate pass;

  protected:
    // Blocks the plugin's thread until the test opens the gate.
    void run() override { pass.waitOpen(); }
};

// With run() occupying the plugin's thread, each lengthy command returns 300117 with one finished
// record, while stop, openVaultora and testInterface return 0 and emit nothing.
TEST_F(LengthyCommands, RefusedWhileTheAutomaticBackupRuns) {
    PluginServices services;
    services.device = &device;
    services.clock = clock;
    BackupRunningPlugin busy(services);
    std::vector<PluginProcessData> got;
    QObject::connect(&busy, &PluginZUZU::notifyProcessDataChanged,
                     [&](const PluginProcessData& r) { got.push_back(r); });
    busy.start();
    // Commands are issued only once run() is blocking, so the busy state is certain.
    busy.pass.waitEntered();
    const struct {
        const char* name;
        int type;
        const char* message;
    } cases[] = {{"eraseDisk", 0, "process finished [disk erase]"},
                 {"diskScan", 2, "process finished [disk scan]"},
                 {"autoBackupFiles", 4, "process finished [data magration]"},
                 {"updateFw", 3, "process finished [upgrade fw]"}};
    for (const auto& c : cases) {
        got.clear();
        // updateFw receives 0 as its path yet reports 300117, not 300107, so the busy refusal
        // comes before the parameter checks.
        EXPECT_EQ(busy.processCommand(c.name, {0, 3}), 300117);
        expectRecords(got, {{2, 300117, c.type, 0, 100, 0}});
        EXPECT_EQ(got[0].message.toStdString(), c.message);
        EXPECT_EQ(got[0].time, "00:00");
    }
    got.clear();
    EXPECT_EQ(busy.processCommand("stop", {}), 0);
    EXPECT_EQ(busy.processCommand("openVaultora", {QString("a")}), 0);
    EXPECT_EQ(busy.processCommand("testInterface", {}), 0);
    EXPECT_TRUE(got.empty());
    busy.pass.open();
    // Waits for the thread to end before busy leaves scope.
    busy.wait();
}

// setStop calls the device's stop and then waits. It reports ErrorCode 1 if the operation is still
// running when the wait ends, and 0 if the operation ended first.
TEST_F(LengthyCommands, SetStopWaitsFiveSecondsForTheOperationToEnd) {
    make();
    selectDrive();
    Gate erase;
    device.holdErase = &erase;
    std::thread worker([&] { command("eraseDisk", {0, 3}); });
    erase.waitEntered();
    // The erase does not stop: after a little more than 5 s the answer says so.
    const int64_t before = clock->nowMs();
    EXPECT_EQ(query("setStop"), "{\"ErrorCode\":1,\"errorMsg\":\"stop success\"}");
    EXPECT_EQ(clock->nowMs() - before, 6000);
    EXPECT_EQ(device.count("stop"), 1);
    // A scan that ends when stopped: the answer follows its end.
    erase.open();
    worker.join();
    Gate scan;
    device.holdScan = &scan;
    // The test's clock turns the five seconds into a few real milliseconds:
    // the stop returns once the scan has ended, so a loaded machine cannot
    // make the scan's end come after them.
    std::atomic<bool> scanEnded{false};
    // Runs inside the device's stop on setStop's thread: it releases the scan, then spins until
    // command("diskScan") has returned.
    device.onStop = [&] {
        scan.open();
        while (!scanEnded) std::this_thread::yield();
    };
    std::thread scanner([&] {
        command("diskScan", {0});
        scanEnded = true;
    });
    scan.waitEntered();
    // ErrorCode 0, because the scan ended within the wait.
    EXPECT_EQ(query("setStop"), "{\"ErrorCode\":0,\"errorMsg\":\"stop success\"}");
    scanner.join();
}

// stop reaches the device. openVaultora needs one text parameter and returns the device's
// ErrorCode. testInterface ignores its parameter, stores the clock time under the registry value
// "diskScan" and emits no record.
TEST_F(LengthyCommands, StopAndTheToolCommands) {
    make();
    EXPECT_EQ(command("stop"), 0);
    EXPECT_TRUE(device.called("stop()"));
    EXPECT_EQ(command("openVaultora"), 300106);
    EXPECT_EQ(command("openVaultora", {1}), 300107);
    EXPECT_EQ(command("openVaultora", {QString("--any")}), 0);
    EXPECT_TRUE(device.called("openVaultora(--any)"));
    // A tool that did not start is told to the page.
    for (int code : {200111, 200137}) {
        // Each nonzero ErrorCode from the device becomes the command's return value.
        device.answers["openVaultora"] = "{\"ErrorCode\":" + std::to_string(code) + "}";
        EXPECT_EQ(command("openVaultora", {QString("")}), code);
    }
    device.answers["openVaultora"] = "{\"ErrorCode\":0}";
    // A fixed epoch makes the stored value predictable.
    clock->epoch = 1'699'999'999'999;
    EXPECT_EQ(command("testInterface", {QString("ignored")}), 0);
    EXPECT_EQ(readRegistryValue("diskScan", ""), "1699999999999");
    EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace plugintest
