/*
 * Tests the service object and its building blocks without real drives, using tables filled with
 * hand-made entries and a subclass that reaches the protected selection, busy gate, scan task and
 * flags. Calls that need a drive must answer 200111 while none is selected, and deselecting with
 * -1 answers 200121 and keeps the current drive. The operation gate, drive selection, device table
 * and timed table lock are each checked alone. These checks include how a selection follows its
 * drive across a refill and how a timed-out lock leaves another thread's lock alone. The backup
 * stop test is built only when the mirrorwell header is present.
 */
#include "device/service/disk_magican.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "device/report/device_result.h"
#include "testsupport/test_folder.h"

#if __has_include("dirsync/mirrorwell.h")
#include <fstream>

#include "dirsync/mirrorwell.h"
// Guards the backup test below so it is compiled only where that header can be included.
#define WITH_MIRRORWELL 1
#endif

namespace sealcore {

namespace {

// Builds a valid table entry; roots go through addVolume, which accepts at most kMaxVolumes of
// them.
std::shared_ptr<DeviceEntry> makeEntry(int number, const std::string& serial,
                                       std::vector<std::string> roots = {}) {
    auto e = std::make_shared<DeviceEntry>();
    e->valid = 1;
    e->physicalNumber = number;
    e->serialNumber = serial;
    for (auto& r : roots) {
        DriveVolume v;
        v.root = r;
        e->addVolume(v);
    }
    return e;
}

// Reaches the state the operations' own files use.
class TestMagican : public DiskMagican {
  public:
    // Selects as setTargetPhysicalDisk does, with a session open that succeeds.
    bool selectWithOpen(int number, bool openResult = true) {
        // The lambda stands in for opening a session, and openResult decides whether it succeeds.
        return selection_.select(table_, number, [&](const DeviceEntry&) { return openResult; });
    }
    int selectedIndex() const { return selection_.index(); }
    bool backupRunning() const { return backupRunning_; }
    void setBackupRunning() { backupRunning_ = true; }
    ScanTask& scanTask() { return scanTask_; }
    TableMutex& tableMutex() { return tableMutex_; }
    OperationGate& gate() { return gate_; }
};

// Sets the protected running_ flag directly so a scan looks running without starting one.
struct RunningTask : ScanTask {
    void start() { running_ = true; }
};

}  // namespace

TEST(DiskMagican, BookkeepingAnswersWithoutADrive) {
    DiskMagican m;
    EXPECT_EQ(m.getVersion(), "0");
    EXPECT_EQ(m.reserved1("a", "b"), "null\n");
    EXPECT_EQ(m.reserved2(), "null\n");
    EXPECT_EQ(m.getDefaultPath(), "");
    EXPECT_EQ(m.getTargetSerialNumber(), "");
    EXPECT_FALSE(m.isBusy());
}

TEST(DiskMagican, OperationsThatNeedADriveAnswer200111) {
    DiskMagican m;
    const std::string want = ErrorCodeResult(kNoDriveSelected);
    struct Case {
        const char* name;
        std::function<std::string()> call;
    } cases[] = {
        {"getDiskStatus", [&] { return m.getDiskStatus(); }},
        {"loginDisk", [&] { return m.loginDisk("secret"); }},
        {"modifyDevName", [&] { return m.modifyDevName("name"); }},
        {"openVaultora", [&] { return m.openVaultora(""); }},
        {"getSmartInfo", [&] { return m.getSmartInfo(0); }},
        {"getSmartLogInfo", [&] { return m.getSmartLogInfo(0, 1033); }},
        {"eraseDisk", [&] { return m.eraseDisk(0, nullptr); }},
        {"diskScan", [&] { return m.diskScan(0, nullptr); }},
        {"updateFw", [&] { return m.updateFw("/nowhere.bin", nullptr); }},
    };
    // Afterwards isBusy must be false, since a refused call leaves no busy flag behind.
    for (const auto& c : cases) EXPECT_EQ(c.call(), want) << c.name;
    EXPECT_FALSE(m.isBusy());
}

TEST(DiskMagican, DeselectWithMinusOneAnswers200121AndKeepsTheSelection) {
    TestMagican m;
    m.installTable({makeEntry(3, "KRE003", {"/media/a/"})});
    ASSERT_TRUE(m.selectWithOpen(3));
    EXPECT_EQ(m.setTargetPhysicalDisk(-1), ErrorCodeResult(kSelectDriveFailed));
    EXPECT_EQ(m.getTargetSerialNumber(), "KRE003");
    EXPECT_EQ(m.getDefaultPath(), "/media/a/");
}

TEST(DiskMagican, DefaultPathIsTheFirstVolumeRoot) {
    TestMagican m;
    m.installTable({makeEntry(1, "KRE001"), makeEntry(2, "KRE002", {"/media/x/", "/media/y/"})});
    ASSERT_TRUE(m.selectWithOpen(1));
    // Entry 1 has no volume, so selecting it succeeds with an empty path; entry 2's path is its
    // first root.
    EXPECT_EQ(m.getDefaultPath(), "");  // selected, but no volume record
    EXPECT_EQ(m.getTargetSerialNumber(), "KRE001");
    ASSERT_TRUE(m.selectWithOpen(2));
    EXPECT_EQ(m.getDefaultPath(), "/media/x/");
    EXPECT_EQ(m.getTargetSerialNumber(), "KRE002");
}

TEST(DiskMagican, TwoInstancesAreIndependent) {
    TestMagican a;
    TestMagican b;
    a.installTable({makeEntry(4, "KRE004")});
    b.installTable({makeEntry(4, "KRE004")});
    ASSERT_TRUE(a.selectWithOpen(4));
    EXPECT_EQ(a.getTargetSerialNumber(), "KRE004");
    EXPECT_EQ(b.getTargetSerialNumber(), "");
    EXPECT_EQ(b.selectedIndex(), -1);
}

TEST(DiskMagican, StopClearsFlagsAndStopsRunningWork) {
    TestMagican m;
    m.setBackupRunning();
    {
        // Busy raises the flag for its scope, standing in for a running operation.
        OperationGate::Busy busy(m.gate());
        EXPECT_TRUE(m.isBusy());
        static_cast<RunningTask&>(m.scanTask()).start();
        // stop returns 1 while the Busy guard still lives, lowers the flag, and stops the scan
        // with kStoppedByUser as its result. As checked after the scope, it also clears the backup
        // flag.
        EXPECT_EQ(m.stop(), 1);
        EXPECT_FALSE(m.isBusy());  // at once, while the operation still runs
        EXPECT_FALSE(m.scanTask().IsRunning());
        EXPECT_EQ(m.scanTask().Result(), kStoppedByUser);
    }
    EXPECT_FALSE(m.backupRunning());
    EXPECT_EQ(m.stop(), 1);  // with nothing running
}

// The busy flag is up while any operation that raised it runs, whichever of
// them ends first; the one long operation's gate is held by one at a time.
TEST(OperationGate, TheFlagStaysUpWhileAnyRunsAndOneHoldsTheGate) {
    OperationGate gate;
    {
        OperationGate::Claim first(gate);
        EXPECT_TRUE(first);
        OperationGate::Claim second(gate);
        EXPECT_FALSE(second);  // refused, and its end frees nothing
    }
    OperationGate::Claim again(gate);
    EXPECT_TRUE(again);

    // Kept on the heap so that reset can end it at a chosen moment.
    auto longOne = std::make_unique<OperationGate::Busy>(gate);
    {
        OperationGate::Busy shortOne(gate);
        EXPECT_TRUE(gate.busy());
    }
    EXPECT_TRUE(gate.busy());  // the long one still runs
    gate.lower();              // stop(): at once
    EXPECT_FALSE(gate.busy());
    {
        OperationGate::Busy next(gate);
        EXPECT_TRUE(gate.busy());
    }
    // lower clears the flag without forgetting running operations: ending the next one leaves the
    // flag up because the long one is still counted, and only the long one's end lowers it.
    EXPECT_TRUE(gate.busy());  // raised again while the long one runs
    longOne.reset();
    EXPECT_FALSE(gate.busy());
}

#ifdef WITH_MIRRORWELL
TEST(DiskMagican, StopMakesARunningBackupEndAtItsNextEntry) {
    namespace fs = std::filesystem;
    TestFolder dir;
    const fs::path source = dir.path() / "src";
    const fs::path target = dir.path() / "dst";
    fs::create_directories(source);
    fs::create_directories(target);
    std::ofstream(source / "a.txt") << "data";
    // Resetting the backup status first keeps a status left by another test from deciding the
    // outcome.
    set_backupfile_status(0);

    DiskMagican m;
    EXPECT_EQ(m.stop(), 1);  // with nothing running
    int items = 0;
    uint64_t bytes = 0;
    // The earlier stop marks the backup as stopped even though none ran, so this sync returns 0
    // without copying a.txt; after the status is reset, the same sync copies it.
    EXPECT_EQ(syncDirectories(1, &source, &target, false, &items, &bytes, {}), 0);
    EXPECT_FALSE(fs::exists(target / "a.txt"));
    set_backupfile_status(0);
    EXPECT_EQ(syncDirectories(1, &source, &target, false, &items, &bytes, {}), 0);
    EXPECT_TRUE(fs::exists(target / "a.txt"));
}
#endif

TEST(DriveSelection, FollowsTheDriveAcrossARefill) {
    DeviceTable table;
    DriveSelection sel;
    table.fill({makeEntry(1, "KRE001"), makeEntry(2, "KRE002")});
    ASSERT_TRUE(sel.select(table, 2, [](const DeviceEntry&) { return true; }));
    EXPECT_EQ(sel.index(), 1);

    // Drive 1 unplugged: drive 2 moves to slot 0 and the selection follows it.
    table.fill({makeEntry(2, "KRE002")});
    // After a refill the old index is not trusted: entry gives null until repoint finds the drive
    // again by number and serial.
    EXPECT_EQ(sel.entry(table), nullptr);  // the stale index is never used
    sel.repoint(table);
    EXPECT_EQ(sel.index(), 0);
    ASSERT_NE(sel.entry(table), nullptr);
    EXPECT_EQ(sel.entry(table)->serialNumber, "KRE002");

    // Another drive now has number 2: not the selected drive, so no selection.
    table.fill({makeEntry(2, "KRH999"), makeEntry(5, "KRE002")});
    // The slot with number 2 now holds another serial, and the old serial sits under number 5;
    // repoint follows neither, because both must match.
    sel.repoint(table);
    EXPECT_EQ(sel.index(), -1);
    EXPECT_EQ(sel.entry(table), nullptr);
}

TEST(DriveSelection, WalksMatchingSlotsUntilAnOpenSucceeds) {
    DeviceTable table;
    table.fill({makeEntry(7, "A"), makeEntry(8, "B"), makeEntry(7, "C")});
    DriveSelection sel;
    std::vector<std::string> tried;
    EXPECT_TRUE(sel.select(table, 7, [&](const DeviceEntry& e) {
        tried.push_back(e.serialNumber);
        return e.serialNumber == "C";
    }));
    // Slots with number 7 are tried in table order and B is skipped; the first open that succeeds
    // picks slot 2.
    EXPECT_EQ(tried, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(sel.index(), 2);

    // A failed open leaves the index on the matching entry.
    EXPECT_FALSE(sel.select(table, 8, [](const DeviceEntry&) { return false; }));
    EXPECT_EQ(sel.index(), 1);
    // A number that matches nothing changes nothing.
    EXPECT_FALSE(sel.select(table, -1, [](const DeviceEntry&) { return true; }));
    EXPECT_EQ(sel.index(), 1);
}

TEST(DeviceTable, HeldEntriesOutliveARefill) {
    DeviceTable table;
    table.fill({makeEntry(1, "KRE001", {"/m/"})});
    // at hands out a shared pointer, so the entry lives on after Clear drops the table's copy.
    auto held = table.at(0);
    table.Clear();
    EXPECT_EQ(table.at(0), nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->volumes.at(0).root, "/m/");  // still valid (ASan would catch a free)
}

TEST(DeviceTable, BoundsSlotsAndVolumes) {
    std::vector<std::shared_ptr<DeviceEntry>> many;
    for (int i = 0; i < 20; ++i) many.push_back(makeEntry(i, "S"));
    DeviceTable table;
    table.fill(many);
    // Only kSlots entries are kept: number 15 is found in slot 15 and 16 is not, so kSlots is 16
    // here, and slots out of range or negative give null.
    EXPECT_EQ(table.count(), DeviceTable::kSlots);
    EXPECT_EQ(table.findByNumber(15), 15);
    EXPECT_EQ(table.findByNumber(16), -1);
    EXPECT_EQ(table.at(16), nullptr);
    EXPECT_EQ(table.at(-1), nullptr);

    DeviceEntry e;
    for (size_t i = 0; i < DeviceEntry::kMaxVolumes; ++i) EXPECT_TRUE(e.addVolume({}));
    // A volume past kMaxVolumes is refused and not stored.
    EXPECT_FALSE(e.addVolume({}));
    EXPECT_EQ(e.volumes.size(), DeviceEntry::kMaxVolumes);
}

TEST(TableLock, ATimedOutWaitGoesOnAndNeverReleasesAForeignLock) {
    TableMutex mutex;
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        mutex.lock();
        locked.set_value();
        release.get_future().wait();
        mutex.unlock();
    });
    locked.get_future().wait();
    {
        // The other thread holds the mutex, so a 20 ms wait times out and the guard owns nothing.
        TableLock lock(mutex, std::chrono::milliseconds(20));
        EXPECT_FALSE(lock.owns());
    }
    // Still held by the other thread: the timed-out guard did not unlock it.
    auto stillHeld = std::async(std::launch::async, [&] { return !mutex.try_lock(); });
    // try_lock runs on another thread because the same thread could lock the mutex again, as the
    // nested lock below shows.
    EXPECT_TRUE(stillHeld.get());
    release.set_value();
    holder.join();

    TableLock outer(mutex, std::chrono::milliseconds(20));
    EXPECT_TRUE(outer.owns());
    TableLock inner(mutex, std::chrono::milliseconds(20));  // same thread: nested wait succeeds
    EXPECT_TRUE(inner.owns());
}

}  // namespace sealcore
