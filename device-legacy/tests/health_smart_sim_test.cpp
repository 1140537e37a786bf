// The older library's SMART read of a drive-table entry against simulated
// SATA and NVMe drives: the wake-up read, the real SMART and health-log
// commands, the section chosen for the entry, health and temperature, and the
// error texts of the failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/tests/bridge_sim_scene.h"
#include "device/tests/device_test_support.h"
#include "device/transport/drive_commands.h"
#include "health/smart_table.h"
#include "platform/paths.h"
#include "testsupport/test_folder.h"

namespace {

using glimora::DeviceEntry;
using glimora::SmartAttributeTable;

class OlderSmartSim : public bridgetest::SimScene {
  protected:
    void SetUp() override { devicetest::UseOutputFolderAsProgramFolder(); }
    void TearDown() override { platform::setProgramFolder({}); }

    DeviceEntry entry(const std::string& name, bool nvme, uint8_t path,
                      drivesim::DriveSpec spec = {}) {
        spec.sata = !nvme;
        spec.nvme = nvme;
        spec.fileSystem.clear();
        DeviceEntry e;
        e.physicalNumber = create(name, spec);
        e.model = spec.model;
        e.commandPath = path;
        e.smartEnabled = 1;
        return e;
    }

    // The kinds of the commands the drive saw since the last call.
    std::vector<std::string> kinds(const std::string& name) {
        auto drive = open(name);
        std::vector<std::string> out;
        for (const std::string& line : drive->commandLog())
            out.push_back(line.substr(0, line.find(' ')));
        drive->clearCommandLog();
        return out;
    }

    static const sealcore::SmartAttribute* record(const SmartAttributeTable& t, uint8_t id) {
        for (const auto& r : t.records) {
            if (r.id == id) return &r;
        }
        return nullptr;
    }
};

TEST_F(OlderSmartSim, AtaDriveOfAFamilyReadsItsMakersSection) {
    // An attribute the maker's section does not name keeps an empty description.
    auto attrs = drivesim::defaultSmartAttributes();
    attrs.push_back({170, 0x0032, 100, 100, 4, 0});
    drivesim::DriveSpec spec;
    spec.smart = attrs;
    spec.model = "ST1000 Portable";  // a text rule of its own must not win over the family
    DeviceEntry e = entry("a", false, sealcore::kPathSat, spec);
    e.valid = 1;
    e.controllerCode = 1;

    SmartAttributeTable t;
    ASSERT_TRUE(t.Load(e)) << t.errorText;
    EXPECT_EQ(t.section, "SmartHeskel");
    EXPECT_EQ(t.attributeSet, 20);
    EXPECT_TRUE(t.readOk);
    ASSERT_EQ(t.AttributeCount(), int(attrs.size()));
    for (size_t i = 0; i < attrs.size(); ++i) {
        const auto& r = t.records[i];
        EXPECT_EQ(r.id, attrs[i].id);
        EXPECT_EQ(r.raw, attrs[i].raw) << int(r.id);
        EXPECT_EQ(r.current, attrs[i].current) << int(r.id);
        EXPECT_EQ(r.worst, attrs[i].worst) << int(r.id);
        EXPECT_EQ(r.threshold, attrs[i].threshold) << int(r.id);
    }
    EXPECT_EQ(record(t, 0xA9)->description, "Remaining Life (%)");
    EXPECT_EQ(record(t, 0xC2)->description, "Temperature");
    EXPECT_EQ(record(t, 170)->description, "");
    EXPECT_EQ(t.HealthStatus(), 1);
    EXPECT_EQ(t.Temperature(), 38);  // the low word of attribute 194
    EXPECT_EQ(t.AvailableSpare(), -1);

    // The first sector is read to wake the drive, then SMART READ DATA and THRESHOLDS.
    const auto seen = kinds("a");
    ASSERT_EQ(seen, (std::vector<std::string>{"read", "smart", "smart"}));

    e.itsController = 1;
    ASSERT_TRUE(t.Load(e)) << t.errorText;
    EXPECT_EQ(t.section, "SmartHeskelITS");
}

TEST_F(OlderSmartSim, AtaDriveOutsideTheFamiliesIsNamedByItsModel) {
    drivesim::DriveSpec spec;
    spec.smart = {
        {5, 0x0033, 100, 100, 0, 10}, {9, 0x0032, 100, 100, 77, 0}, {194, 0x0022, 60, 50, 41, 0}};
    spec.model = "Generic sandisk 2.5";
    DeviceEntry e = entry("s", false, sealcore::kPathSat, spec);
    SmartAttributeTable t;
    ASSERT_TRUE(t.Load(e)) << t.errorText;
    EXPECT_EQ(t.section, "SmartSanDiskGb");
    EXPECT_EQ(t.attributeSet, 13);
    EXPECT_EQ(t.Temperature(), 41);

    // Health falls to bad when an attribute is below its threshold.
    spec.smart[0].current = 5;
    spec.model = "ST2000DM008-2FR102";
    DeviceEntry hd = entry("h", false, sealcore::kPathSat, spec);
    ASSERT_TRUE(t.Load(hd)) << t.errorText;
    EXPECT_EQ(t.section, "Smart");
    EXPECT_EQ(t.attributeSet, 0);
    EXPECT_FALSE(t.ssdFlag);
    EXPECT_EQ(t.HealthStatus(), 3);
}

TEST_F(OlderSmartSim, NvmeDriveListsFifteenRecordsAndItsTemperatureInCelsius) {
    auto attrs = drivesim::defaultSmartAttributes();
    for (auto& a : attrs) {
        if (a.id == 194) a.raw = 45;
        if (a.id == 232) a.raw = 87;
    }
    drivesim::DriveSpec spec;
    spec.smart = attrs;
    for (uint8_t path : {sealcore::kPathNvmeStorage, sealcore::kPathNvmeMini}) {
        SCOPED_TRACE(int(path));
        const std::string name = "n" + std::to_string(path);
        DeviceEntry e = entry(name, true, path, spec);
        e.valid = 1;
        e.controllerCode = 1;  // a family drive on an NVMe route still reads the NVMe section
        SmartAttributeTable t;
        ASSERT_TRUE(t.Load(e)) << t.errorText;
        ASSERT_EQ(t.AttributeCount(), 15);
        for (int i = 0; i < 15; ++i) EXPECT_EQ(t.records[i].id, i + 1);
        EXPECT_EQ(t.section, "SmartNVMe");
        EXPECT_EQ(t.attributeSet, 19);
        EXPECT_EQ(t.records[1].raw, 45u + 273u);
        EXPECT_EQ(t.records[1].description, "Composite Temperature (K)");
        EXPECT_EQ(t.records[11].raw, 1312u);  // power-on hours
        EXPECT_EQ(t.Temperature(), 45);
        EXPECT_EQ(t.AvailableSpare(), 87);
        EXPECT_EQ(t.HealthStatus(), 1);
        const auto seen = kinds(name);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), "read");
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "nvme-log"), 1);
    }
}

TEST_F(OlderSmartSim, AFailedReadLeavesItsErrorTextAndABadHealth) {
    DeviceEntry ata = entry("a", false, sealcore::kPathSat);
    DeviceEntry nvme = entry("n", true, sealcore::kPathNvmeStorage);
    drivesim::Fault fault;
    fault.failCount = 1000;
    fault.kind = "smart";
    ASSERT_TRUE(open("a")->addFault(fault));
    fault.kind = "nvme-log";
    ASSERT_TRUE(open("n")->addFault(fault));

    const struct {
        const DeviceEntry* entry;
        std::string error;
    } cases[] = {
        {&ata, "Error:Send cmd to read smart for Physicaldrive" +
                   std::to_string(ata.physicalNumber) + " error, errcode="},
        {&nvme, "Error:Getlogpage error pcie device physicaldrive" +
                    std::to_string(nvme.physicalNumber) + ", errcode="},
    };
    // A table read before keeps nothing of that read once a read fails.
    DeviceEntry good = entry("g", false, sealcore::kPathSat);
    for (const auto& c : cases) {
        SmartAttributeTable t;
        ASSERT_TRUE(t.Load(good)) << t.errorText;
        EXPECT_FALSE(t.Load(*c.entry));
        EXPECT_EQ(t.errorText.rfind(c.error, 0), 0u) << t.errorText;
        EXPECT_FALSE(t.readOk);
        EXPECT_EQ(t.HealthStatus(), 3);
        EXPECT_EQ(t.AttributeCount(), 0);
        EXPECT_EQ(t.Temperature(), -1);
    }

    // A drive that is gone cannot be opened at all.
    ata.physicalNumber = 999999;
    SmartAttributeTable t;
    EXPECT_FALSE(t.Load(ata));
    EXPECT_EQ(t.errorText.rfind("Error:CreateFile physicaldrive999999 error, errcode=", 0), 0u)
        << t.errorText;
}

TEST_F(OlderSmartSim, WithoutTheDescriptionFileNothingIsSentToTheDrive) {
    DeviceEntry e = entry("a", false, sealcore::kPathSat);
    TestFolder empty;
    platform::setProgramFolder(empty.path());
    SmartAttributeTable t;
    EXPECT_FALSE(t.Load(e));
    EXPECT_EQ(t.errorText, "Error:Can not find Smart.def");
    EXPECT_EQ(t.HealthStatus(), 0);  // nothing was judged
    EXPECT_TRUE(kinds("a").empty());
}

TEST_F(OlderSmartSim, ARouteWithoutSmartReadsNothing) {
    DeviceEntry e = entry("a", false, 5);
    SmartAttributeTable t;
    EXPECT_FALSE(t.Load(e));
    EXPECT_EQ(t.AttributeCount(), 0);
    EXPECT_EQ(t.HealthStatus(), 3);
    for (const std::string& kind : kinds("a")) EXPECT_NE(kind, "smart");
}

}  // namespace
