// SMART end to end against simulated drives: SMART READ DATA / THRESHOLDS over
// SAT and the NVMe health log over the storage route, the real command bytes
// answered by the drive engine, for a drive entry set up by hand.
#include <gtest/gtest.h>

#if __has_include("drivesim/drive.h")  // the simulator is part of the tree
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device/smart/smart_attribute_table.h"
#include "device/transport/drive_commands.h"
#include "device_test_support.h"
#include "drivesim/drive.h"
#include "platform/enumeration.h"
#include "platform/paths.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

using devicetest::ParseJson;

// Selects a hand-made entry as setTargetPhysicalDisk would after a list.
class TestMagican : public DiskMagican {
  public:
    // Installs a one-entry table and selects that entry by physical number, with a predicate that
    // accepts any entry.
    void selectEntry(std::shared_ptr<DeviceEntry> entry) {
        installTable({entry});
        selection_.select(table_, entry->physicalNumber, [](const DeviceEntry&) { return true; });
    }
};

class SmartSim : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every test program carries the simulated drives.
        auto probe = platform::usbTopology();
        // Tests end here when the topology probe fails, before any drive is made.
        ASSERT_TRUE(probe.ok()) << probe.status.message;
        devicetest::UseOutputFolderAsProgramFolder();  // the shipped description files
    }
    void TearDown() override { platform::setProgramFolder({}); }

    // Makes a simulated drive under root_ and an entry for it by hand. The physical number comes
    // from the engine so that Load opens that drive, and smartEnabled is 1 unless a test changes
    // it.
    std::shared_ptr<DeviceEntry> drive(const std::string& name, uint8_t commandPath,
                                       drivesim::DriveSpec spec = {}) {
        std::string error;
        EXPECT_TRUE(drivesim::createDrive(root_.path(), name, spec, &error)) << error;
        auto e = std::make_shared<DeviceEntry>();
        e->valid = 1;
        e->physicalNumber = engine(name)->info().number;
        e->serialNumber = "KRE" + name;
        e->model = spec.model;
        e->commandPath = commandPath;
        e->controllerCode = 30;
        e->smartEnabled = 1;
        return e;
    }

    // Opens a new handle on the drive each time it is called.
    std::unique_ptr<drivesim::Drive> engine(const std::string& name) {
        return drivesim::Drive::open(root_.path(), name);
    }

    // Starts from the default attributes on every call, so each call also puts every other id back
    // to its default. An id not in the defaults changes nothing.
    void setAttribute(const std::string& name, uint8_t id, uint64_t raw) {
        auto attrs = drivesim::defaultSmartAttributes();
        for (auto& a : attrs) {
            if (a.id == id) a.raw = raw;
        }
        ASSERT_TRUE(engine(name)->setSmartAttributes(attrs));
    }

    TestFolder root_;
    // Declared after root_, because it reads root_'s path and members are built in declaration
    // order.
    ScopedEnv env_{"DRIVESIM_ROOT", root_.path().string()};
};

}  // namespace

TEST_F(SmartSim, AtaAttributesWithThresholdsAndDescriptions) {
    auto e = drive("a", kPathSat);
    SmartAttributeTable t;
    ASSERT_TRUE(t.Load(*e, 1033)) << t.errorText;
    const auto want = drivesim::defaultSmartAttributes();
    ASSERT_EQ(t.records.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(t.records[i].id, want[i].id);
        EXPECT_EQ(t.records[i].raw, want[i].raw) << int(want[i].id);
        EXPECT_EQ(t.records[i].current, want[i].current);
        EXPECT_EQ(t.records[i].worst, want[i].worst);
        EXPECT_EQ(t.records[i].threshold, want[i].threshold) << int(want[i].id);
        EXPECT_FALSE(t.records[i].description.empty()) << int(want[i].id);
    }
    // The default attribute list is described from the SmartSMI section with set 21, and its
    // defaults give life 98 and temperature 38.
    EXPECT_EQ(t.section, "SmartSMI");
    EXPECT_EQ(t.attributeSet, 21);
    EXPECT_EQ(t.health, kHealthGood);
    EXPECT_EQ(t.life, 98);
    EXPECT_EQ(t.temperature, 38);
}

TEST_F(SmartSim, SmartIsSwitchedOnFirstWhenTheDriveSaysItIsOff) {
    drivesim::DriveSpec spec;
    spec.smartEnabled = false;
    auto e = drive("a", kPathSat, spec);
    SmartAttributeTable t;
    // With the entry saying SMART is on, Load sends no enable command, and the read fails with
    // errcode 5.
    ASSERT_FALSE(t.Load(*e, 1033)) << "the entry says on: nothing switches it on";
    EXPECT_EQ(t.errorText, "Error:Send cmd to read smart for Physicaldrive" +
                               std::to_string(e->physicalNumber) + " error, errcode=5");
    EXPECT_EQ(t.health, kHealthBad);

    e->smartEnabled = 0;
    // Once the entry says SMART is off, Load switches it on first and the read succeeds.
    ASSERT_TRUE(t.Load(*e, 1033)) << t.errorText;
    EXPECT_EQ(t.health, kHealthGood);
}

TEST_F(SmartSim, ARefusedSatCommandIsRepeatedOnTheDirectRoute) {
    auto e = drive("a", kPathSat);
    drivesim::Fault fault;
    fault.kind = "smart";
    // Four failures cover every SAT try, so only the direct route can succeed.
    fault.failCount = 4;  // every try of SMART READ DATA on SAT
    ASSERT_TRUE(engine("a")->addFault(fault));
    SmartAttributeTable t;
    ASSERT_TRUE(t.Load(*e, 1033)) << t.errorText;
    EXPECT_EQ(t.records.size(), drivesim::defaultSmartAttributes().size());
    // Four SAT tries of READ DATA (extend bit set), then READ DATA and READ
    // THRESHOLDS on the direct route (a 28-bit command: no extend bit).
    std::vector<std::string> cdbs;
    for (const std::string& line : engine("a")->commandLog()) {
        // Keeps only lines that start with "smart ", and from each takes ten hex characters from
        // offset 11.
        if (line.rfind("smart ", 0) == 0) cdbs.push_back(line.substr(11, 10));
    }
    EXPECT_EQ(cdbs, (std::vector<std::string>{"85090e00d0", "85090e00d0", "85090e00d0",
                                              "85090e00d0", "85080e00d0", "85080e00d1"}));

    // With 1000 failures every try fails, so Load returns false with the send-command error.
    fault.failCount = 1000;
    ASSERT_TRUE(engine("a")->addFault(fault));
    ASSERT_FALSE(t.Load(*e, 1033));
    EXPECT_EQ(t.errorText.rfind("Error:Send cmd to read smart for Physicaldrive", 0), 0u);
}

TEST_F(SmartSim, NvmeHealthLogOverTheStorageRoute) {
    auto e = drive("n", kPathNvmeStorage);
    setAttribute("n", 194, 40);  // 313 K
    SmartAttributeTable t;
    // Language 2052 uses Smart_CN.def, so the descriptions below come from that file.
    ASSERT_TRUE(t.Load(*e, 2052)) << t.errorText;
    ASSERT_EQ(t.records.size(), 15u);
    EXPECT_EQ(t.records[1].id, 2);
    EXPECT_EQ(t.records[1].raw, 313u);
    EXPECT_EQ(t.temperature, 40);
    EXPECT_EQ(t.section, "SmartNVMe");
    EXPECT_EQ(t.records[1].description, "综合温度（K）");
    // Power-on hours come from the simulator's defaults, because setAttribute only changed id 194.
    EXPECT_EQ(t.records[11].raw, 1312u);  // power-on hours

    const struct {
        uint64_t spare;
        uint8_t health;
    } cases[] = {{11, kHealthGood}, {10, kHealthCaution}, {9, kHealthBad}};
    for (const auto& c : cases) {
        setAttribute("n", 232, c.spare);
        ASSERT_TRUE(t.Load(*e, 1033)) << t.errorText;
        EXPECT_EQ(t.life, int32_t(c.spare));
        EXPECT_EQ(t.health, c.health) << c.spare;
    }
}

TEST_F(SmartSim, SmartInfoStoresTheTableAndTheLogListsByStatus) {
    TestMagican m;
    auto e = drive("a", kPathSat);
    m.selectEntry(e);
    // Never read: mode 3 answers the attributes all the same.
    const Json::Value all = ParseJson(m.getSmartLogInfo(3, 1033));
    EXPECT_EQ(all["ErrorCode"].asInt(), 0);
    EXPECT_EQ(all["data"].size(), drivesim::defaultSmartAttributes().size());
    ASSERT_TRUE(e->health());

    // Raw 7 for id 169 falls in the warn range from 5 to 9, so mode 1 lists only that attribute.
    setAttribute("a", 169, 7);  // warn
    const Json::Value warns = ParseJson(m.getSmartLogInfo(1, 1033));
    ASSERT_EQ(warns["data"].size(), 1u);
    EXPECT_EQ(warns["data"][0]["ID"].asString(), "A9");
    EXPECT_EQ(warns["data"][0]["Status"].asString(), "warn");
    // Life follows the new raw value of 169, so the mode-1 call read the drive again.
    EXPECT_EQ(e->health()->life, 7);

    // Language 2052 takes the description from Smart_CN.def.
    const Json::Value info = ParseJson(m.getSmartInfo(2052));
    EXPECT_EQ(info["data"][0]["Des"].asString(), "底层数据读取错误率");
    EXPECT_FALSE(m.isBusy());
}

// A failed refresh answers 200100 and stores a new table with an unknown verdict; the old table is
// left unchanged for anyone still holding it.
TEST_F(SmartSim, AFailedRefreshOfTheStoredTableAnswers200100AndKeepsNoStaleVerdict) {
    TestMagican m;
    auto e = drive("a", kPathSat);
    m.selectEntry(e);
    ASSERT_EQ(ParseJson(m.getSmartInfo(1033))["ErrorCode"].asInt(), 0);
    auto before = e->health();
    ASSERT_EQ(before->health, kHealthGood);

    drivesim::Fault fault;
    fault.kind = "smart";
    fault.failCount = 1000;
    ASSERT_TRUE(engine("a")->addFault(fault));
    EXPECT_EQ(m.getSmartLogInfo(3, 1033), ErrorCodeResult(200100));
    auto after = e->health();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->health, kHealthUnknown);
    EXPECT_EQ(after->temperature, -1);
    EXPECT_TRUE(after->records.empty());
    EXPECT_EQ(before->health, kHealthGood) << "a reader holding the old table sees it unchanged";
    EXPECT_EQ(before->records.size(), drivesim::defaultSmartAttributes().size());

    // getSmartInfo failing keeps the stored table it had.
    EXPECT_EQ(m.getSmartInfo(1033), ErrorCodeResult(200100));
    // The comparison is by pointer, so the failed getSmartInfo stored no new table.
    EXPECT_EQ(e->health(), after);
}

}  // namespace sealcore

#endif
