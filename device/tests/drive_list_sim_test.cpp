// The drive list, the refresh, the status read and the SMART answers end to
// end against simulated drives: the real command bytes through the platform
// storage service, answered by the drive engine.
#include <gtest/gtest.h>

#if __has_include("drivesim/drive.h")  // the simulator is part of the tree
#include <fstream>
#include <map>

#include "bridge_sim_scene.h"
#include "counting_storage.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device_test_support.h"
#include "platform/enumeration.h"
#include "platform/paths.h"

namespace sealcore {

namespace {

using devicetest::ParseJson;

// The search resumes after the inserted text, so a replacement that contains from is not scanned
// again.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

drivesim::SmartAttribute attribute(uint8_t id, uint64_t raw, uint8_t current = 100,
                                   uint8_t threshold = 0) {
    // Only current is given, so worst is set to the same value.
    drivesim::SmartAttribute a;
    a.id = id;
    a.raw = raw;
    a.current = current;
    a.worst = current;
    a.threshold = threshold;
    return a;
}

class DriveListSim : public bridgetest::SimScene {
  protected:
    void SetUp() override {
        // Every test program carries the simulated drives.
        auto probe = platform::usbTopology();
        ASSERT_TRUE(probe.ok()) << probe.status.message;
        // The program folder is pointed at the build output so the description files are found;
        // TearDown resets it.
        devicetest::UseOutputFolderAsProgramFolder();  // the shipped description files
    }
    void TearDown() override { platform::setProgramFolder({}); }

    // The scenes' drives: unprotected, protected and locked, without a volume.
    void threeDrives() {
        // Drive a keeps the defaults. Drive b has a password and lists with IsEncode and IsLock
        // set. Drive c has no file system, 2000398934016 bytes ("1.81 TB", class 2TB) and bcdUsb
        // 0x0210, and lists with "USB2.0 Gen2x1" and BOT. create returns the physical number that
        // the tests expect to be 1, 2 and 3.
        drivesim::DriveSpec a;
        a.serial = "KRE2024000001";
        a.deviceName = "Alpha";
        numberA = create("a", a);
        drivesim::DriveSpec b;
        b.serial = "KRE2024000002";
        b.deviceName = "Bravo";
        b.password = "secret";
        numberB = create("b", b);
        drivesim::DriveSpec c;
        c.serial = "KRH2024000003";
        c.fileSystem = "";
        c.capacityBytes = 2000398934016ull;
        c.bcdUsb = 0x0210;
        numberC = create("c", c);
    }

    // Mount points lie under the scene's root; the golden texts name it <root>.
    std::string rooted(const std::string& text) {
        // Only the root followed by "/" is replaced, so the golden texts stay the same wherever
        // the scene's root lies.
        return replaceAll(text, root().string() + "/", "<root>/");
    }

    // These stay -1 until threeDrives has created the drives.
    int numberA = -1, numberB = -1, numberC = -1;
};

// The comparison is byte for byte, including three-space indentation, key order and the trailing
// newline. Drives without a volume have an empty "data" and "0 Byte" for free and used space.
const char* const kThreeDrives = R"([
   {
      "CapType" : "1TB",
      "CapacityTotal" : "931 GB",
      "ErrorCode" : 0,
      "ErrorMsg" : "",
      "FreeCap" : "931 GB",
      "FwVer" : "KRV10B07",
      "HealthStatus" : 1,
      "Interface" : "USB3.2 Gen2x1",
      "IsEncode" : 0,
      "IsLock" : 0,
      "PhysicalNumber" : 1,
      "PrivateFwVer" : "V2.04.03",
      "Protocol" : "UASP",
      "SerialNo" : "KRE2024000001",
      "Temperature" : 38,
      "UnLocated" : "1.00 MB",
      "UsedCap" : "132 MB",
      "UsedCapPercent" : 0,
      "Userinfo" : "Alpha",
      "data" : [
         {
            "CapacityTotal" : "931 GB",
            "FSType" : "exFAT",
            "FreeCap" : "931 GB",
            "UsedCap" : "132 MB",
            "UsedCapPercent" : 1,
            "id" : 1,
            "letter" : "<root>/a/volume/"
         }
      ],
      "id" : 1,
      "name" : "Belkara Veltro Portable SSD"
   },
   {
      "CapType" : "1TB",
      "CapacityTotal" : "931 GB",
      "ErrorCode" : 0,
      "ErrorMsg" : "",
      "FreeCap" : "0 Byte",
      "FwVer" : "KRV10B07",
      "HealthStatus" : 1,
      "Interface" : "USB3.2 Gen2x1",
      "IsEncode" : 1,
      "IsLock" : 1,
      "PhysicalNumber" : 2,
      "PrivateFwVer" : "V2.04.03",
      "Protocol" : "UASP",
      "SerialNo" : "KRE2024000002",
      "Temperature" : 38,
      "UnLocated" : "931 GB",
      "UsedCap" : "0 Byte",
      "UsedCapPercent" : 0,
      "Userinfo" : "Bravo",
      "data" : [],
      "id" : 2,
      "name" : "Belkara Veltro Portable SSD"
   },
   {
      "CapType" : "2TB",
      "CapacityTotal" : "1.81 TB",
      "ErrorCode" : 0,
      "ErrorMsg" : "",
      "FreeCap" : "0 Byte",
      "FwVer" : "KRV10B07",
      "HealthStatus" : 1,
      "Interface" : "USB2.0 Gen2x1",
      "IsEncode" : 0,
      "IsLock" : 0,
      "PhysicalNumber" : 3,
      "PrivateFwVer" : "V2.04.03",
      "Protocol" : "BOT",
      "SerialNo" : "KRH2024000003",
      "Temperature" : 38,
      "UnLocated" : "1.81 TB",
      "UsedCap" : "0 Byte",
      "UsedCapPercent" : 0,
      "Userinfo" : "",
      "data" : [],
      "id" : 3,
      "name" : "Belkara Veltro Portable SSD"
   }
]
)";

}  // namespace

TEST_F(DriveListSim, NoDriveListsNull) {
    DiskMagican m;
    // With no drives, the list is the JSON null followed by a newline.
    EXPECT_EQ(m.getLocalDiskInfo(), "null\n");
    EXPECT_FALSE(m.isBusy());
}

TEST_F(DriveListSim, ThreeDrivesByteForByte) {
    threeDrives();
    ASSERT_EQ(numberA, 1);
    ASSERT_EQ(numberB, 2);
    ASSERT_EQ(numberC, 3);
    DiskMagican m;
    EXPECT_EQ(rooted(m.getLocalDiskInfo()), kThreeDrives);
    EXPECT_FALSE(m.isBusy());
    // A second read lists the same.
    EXPECT_EQ(rooted(m.getLocalDiskInfo()), kThreeDrives);
}

// A list opens each drive once, however many steps read it (the bridge
// check, the session, IDENTIFY, the health), and the next list once again.
TEST_F(DriveListSim, EachDriveIsOpenedOncePerList) {
    threeDrives();
    DiskMagican m;
    devicetest::CountedDiskOpens counted;
    EXPECT_EQ(rooted(m.getLocalDiskInfo()), kThreeDrives);
    // Counts are kept per physical number; the second list raises each count to exactly 2.
    EXPECT_EQ(counted.byDrive(), (std::map<int, int>{{numberA, 1}, {numberB, 1}, {numberC, 1}}));
    EXPECT_EQ(rooted(m.getLocalDiskInfo()), kThreeDrives);
    EXPECT_EQ(counted.byDrive(), (std::map<int, int>{{numberA, 2}, {numberB, 2}, {numberC, 2}}));
}

TEST_F(DriveListSim, RefreshOfEachDrive) {
    threeDrives();
    DiskMagican m;
    // A refresh needs an earlier list; without one the answer is 200100.
    EXPECT_EQ(m.getRefreshDiskInfo(numberA), ErrorCodeResult(200100)) << "not listed yet";
    m.getLocalDiskInfo();
    EXPECT_EQ(m.getRefreshDiskInfo(numberA),
              R"({
   "ErrorCode" : 0,
   "data" : [
      {
         "CapacityTotal" : "931 GB",
         "FreeCap" : "931 GB",
         "HealthStatus" : 1,
         "Interface" : "USB",
         "IsEncode" : 0,
         "IsLock" : 0,
         "SerialNo" : "KRE2024000001",
         "Temperature" : 38,
         "UsedCap" : "132 MB",
         "UsedCapPercent" : 0,
         "Userinfo" : "Alpha",
         "id" : 1
      }
   ]
}
)");
    // Locked: no volume to read the capacity of; the health still answers.
    EXPECT_EQ(m.getRefreshDiskInfo(numberB),
              R"({
   "ErrorCode" : 0,
   "data" : [
      {
         "CapError" : 200128,
         "CapacityTotal" : "931 GB",
         "FreeCap" : "0 Byte",
         "HealthStatus" : 1,
         "Interface" : "USB",
         "IsEncode" : 1,
         "IsLock" : 1,
         "SerialNo" : "KRE2024000002",
         "Temperature" : 38,
         "UsedCap" : "0 Byte",
         "UsedCapPercent" : 0,
         "Userinfo" : "Bravo",
         "id" : 2
      }
   ]
}
)");
    // A number that no list contains also gives 200100.
    EXPECT_EQ(m.getRefreshDiskInfo(77), ErrorCodeResult(200100));
}

TEST_F(DriveListSim, RefreshFollowsFreeSpace) {
    threeDrives();
    DiskMagican m;
    m.getLocalDiskInfo();
    const auto mount = open("a")->info().volume->mountPoint;
    {
        std::ofstream big(mount / "big.bin", std::ios::binary);
        // Seeking to one byte short of 100 GiB and writing a single byte gives a sparse file of
        // that size. The used space then reads "100 GB", which is 10 percent of 931 GB, leaving
        // 831 GB free.
        big.seekp((100ull << 30) - 1);  // 100 GiB, sparse
        big.put('\0');
    }
    const Json::Value r = ParseJson(m.getRefreshDiskInfo(numberA))["data"][0];
    EXPECT_EQ(r["UsedCap"].asString(), "100 GB");
    EXPECT_EQ(r["UsedCapPercent"].asInt(), 10);
    EXPECT_EQ(r["FreeCap"].asString(), "831 GB");
}

TEST_F(DriveListSim, StatusOfTheSelectedDrive) {
    threeDrives();
    DiskMagican m;
    // Before a list and a selection, the status answers 200111.
    EXPECT_EQ(m.getDiskStatus(), ErrorCodeResult(200111));
    m.getLocalDiskInfo();
    ASSERT_EQ(m.setTargetPhysicalDisk(numberA), ErrorCodeResult(0));
    EXPECT_EQ(m.getDiskStatus(), R"({
   "ErrorCode" : 0,
   "IsEncode" : 0,
   "IsLock" : 0,
   "userinfo" : "Alpha"
}
)");
    ASSERT_EQ(m.setTargetPhysicalDisk(numberB), ErrorCodeResult(0));
    EXPECT_EQ(m.getDiskStatus(), R"({
   "ErrorCode" : 0,
   "IsEncode" : 1,
   "IsLock" : 1,
   "userinfo" : "Bravo"
}
)");
}

TEST_F(DriveListSim, AListKeepsTheSessionOfTheSelectedDrive) {
    threeDrives();
    DiskMagican m;
    m.getLocalDiskInfo();
    ASSERT_EQ(m.setTargetPhysicalDisk(numberA), ErrorCodeResult(0));
    // The list opens a session on every drive, the last one being c.
    m.getLocalDiskInfo();
    EXPECT_EQ(ParseJson(m.getDiskStatus())["userinfo"].asString(), "Alpha");
}

TEST_F(DriveListSim, AListDoesNotChangeTheDrive) {
    threeDrives();
    // The volume label differs from the device name, so any write made by the list would show as a
    // changed field.
    ASSERT_EQ(open("a")->info().label, "Belkara");  // differs from the drive's name "Alpha"
    DiskMagican m;
    m.getLocalDiskInfo();
    const drivesim::DriveInfo a = open("a")->info();
    EXPECT_EQ(a.label, "Belkara");
    EXPECT_EQ(a.deviceName, "Alpha");
    for (const std::string& line : open("a")->commandLog()) {
        EXPECT_EQ(line.find("write"), std::string::npos) << line;
    }
}

TEST_F(DriveListSim, AHealthReadThatFailsKeepsTheDriveListed) {
    threeDrives();
    drivesim::Fault fault;
    fault.kind = "smart";
    // A count of 1000 makes every SMART read fail for the whole test.
    fault.failCount = 1000;
    ASSERT_TRUE(open("a")->addFault(fault));
    ASSERT_TRUE(open("b")->addFault(fault));
    DiskMagican m;
    const Json::Value list = ParseJson(m.getLocalDiskInfo());
    ASSERT_EQ(list.size(), 3u);
    const Json::Value& a = list[0];
    // The failed drive stays in the list with 200100, HealthStatus 3 and Temperature -1, while
    // drive c is unaffected.
    EXPECT_EQ(a["ErrorCode"].asInt(), 200100);
    EXPECT_EQ(a["ErrorMsg"].asString(),
              "Get Health information error, errcode = 5\n"
              "Error:Send cmd to read smart for Physicaldrive1 error, errcode=5");
    EXPECT_EQ(a["HealthStatus"].asInt(), 3);
    EXPECT_EQ(a["Temperature"].asInt(), -1);
    EXPECT_EQ(a["Userinfo"].asString(), "Alpha");
    EXPECT_EQ(list[2]["ErrorCode"].asInt(), 0);

    // The refresh answers the capacity without health, or nothing at all.
    const Json::Value r = ParseJson(m.getRefreshDiskInfo(numberA));
    EXPECT_EQ(r["ErrorCode"].asInt(), 0);
    // For drive a the refresh keeps the capacity and marks the health with SmartError. Locked
    // drive b has neither capacity nor health, so its whole answer is 200100.
    EXPECT_EQ(r["data"][0]["SmartError"].asInt(), 200100);
    EXPECT_FALSE(r["data"][0].isMember("HealthStatus"));
    EXPECT_FALSE(r["data"][0].isMember("CapError"));
    EXPECT_EQ(m.getRefreshDiskInfo(numberB), ErrorCodeResult(200100));
}

TEST_F(DriveListSim, HealthFollowsTheAttributes) {
    threeDrives();
    auto attrs = drivesim::defaultSmartAttributes();
    for (auto& a : attrs) {
        if (a.id == 169) a.raw = 8;  // remaining life 8 %: caution
    }
    // Drive a gets a remaining life of 8 percent and lists as HealthStatus 2.
    ASSERT_TRUE(open("a")->setSmartAttributes(attrs));
    for (auto& a : attrs) {
        if (a.id == 161) a.current = 5;  // below its threshold of 10: bad
    }
    // attrs still holds the 169 change, so drive c carries both the caution and the bad attribute
    // and lists as 3.
    ASSERT_TRUE(open("c")->setSmartAttributes(attrs));
    DiskMagican m;
    const Json::Value list = ParseJson(m.getLocalDiskInfo());
    EXPECT_EQ(list[0]["HealthStatus"].asInt(), 2);
    EXPECT_EQ(list[1]["HealthStatus"].asInt(), 1);
    EXPECT_EQ(list[2]["HealthStatus"].asInt(), 3);
}

TEST_F(DriveListSim, SmartInfoAndLogOfTheSelectedDrive) {
    threeDrives();
    DiskMagican m;
    // Both SMART answers need a listed and selected drive, otherwise they give 200111.
    EXPECT_EQ(m.getSmartInfo(1033), ErrorCodeResult(200111));
    EXPECT_EQ(m.getSmartLogInfo(3, 1033), ErrorCodeResult(200111));
    m.getLocalDiskInfo();
    ASSERT_EQ(m.setTargetPhysicalDisk(numberA), ErrorCodeResult(0));

    // Never read before: mode 3 still answers the attributes.
    Json::Value all = ParseJson(m.getSmartLogInfo(3, 1033));
    EXPECT_EQ(all["ErrorCode"].asInt(), 0);
    ASSERT_EQ(all["data"].size(), drivesim::defaultSmartAttributes().size());
    // IDs are two uppercase hex digits: 1 is "01" and 169 is "A9".
    EXPECT_EQ(all["data"][0]["ID"].asString(), "01");
    EXPECT_EQ(all["data"][0]["Des"].asString(), "Raw Read Error Rate");
    EXPECT_EQ(all["data"][0]["Threshold"].asInt(), 50);
    EXPECT_EQ(all["data"][16]["ID"].asString(), "A9");
    EXPECT_EQ(all["data"][16]["Rawval"].asUInt64(), 98u);
    EXPECT_EQ(ParseJson(m.getSmartLogInfo(1, 1033)).isMember("data"), false);  // nothing warns

    // New values on the drive (the SMI list still leads): the log reads them afresh.
    auto attrs = drivesim::defaultSmartAttributes();
    // The first 14 defaults stay, and 169 and 200 are added. Of the 16, the 15 with a description
    // are listed, split into 2 errors, 1 warning and 12 ok.
    attrs.resize(14);
    for (auto& a : attrs) {
        if (a.id == 160) a.raw = 1;  // warn
        if (a.id == 161) a.raw = 0;  // error
        if (a.id == 9) a.raw = 1400;
    }
    attrs.push_back(attribute(169, 4));  // error
    attrs.push_back(attribute(200, 7));  // no description in the SMI set: not listed
    ASSERT_TRUE(open("a")->setSmartAttributes(attrs));
    const Json::Value errors = ParseJson(m.getSmartLogInfo(2, 1033))["data"];
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]["ID"].asString(), "A1");
    EXPECT_EQ(errors[1]["ID"].asString(), "A9");
    const Json::Value warns = ParseJson(m.getSmartLogInfo(1, 1033))["data"];
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0]["ID"].asString(), "A0");
    const Json::Value ok = ParseJson(m.getSmartLogInfo(0, 1033))["data"];
    ASSERT_EQ(ok.size(), 12u);
    EXPECT_EQ(ok[2]["ID"].asString(), "09");
    EXPECT_EQ(ok[2]["Rawval"].asUInt64(), 1400u);
    // Mode 5 answers only ErrorCode 0, with no data.
    EXPECT_EQ(m.getSmartLogInfo(5, 1033), ErrorCodeResult(0));

    // getSmartInfo lists every described attribute in the language asked for.
    const Json::Value cn = ParseJson(m.getSmartInfo(1028))["data"];
    ASSERT_EQ(cn.size(), 15u);
    EXPECT_EQ(cn[14]["ID"].asString(), "A9");
    EXPECT_EQ(cn[14]["Des"].asString(), "剩餘壽命（%）");
    EXPECT_EQ(cn[14]["Status"].asString(), "error");
    EXPECT_FALSE(m.isBusy());
}

TEST_F(DriveListSim, ASmartReadThatFailsAnswers200100AndTheLogThenToo) {
    threeDrives();
    DiskMagican m;
    m.getLocalDiskInfo();
    ASSERT_EQ(m.setTargetPhysicalDisk(numberA), ErrorCodeResult(0));
    ASSERT_EQ(ParseJson(m.getSmartInfo(1033))["ErrorCode"].asInt(), 0);
    drivesim::Fault fault;
    fault.kind = "smart";
    fault.failCount = 1000;
    ASSERT_TRUE(open("a")->addFault(fault));
    // After a failed read, the log also answers 200100 instead of reusing the earlier successful
    // read.
    EXPECT_EQ(m.getSmartInfo(1033), ErrorCodeResult(200100));
    EXPECT_EQ(m.getSmartLogInfo(3, 1033), ErrorCodeResult(200100));
    ASSERT_TRUE(open("a")->clearFaults());
    // Once the fault is cleared, the log again lists every default attribute.
    EXPECT_EQ(ParseJson(m.getSmartLogInfo(3, 1033))["data"].size(),
              drivesim::defaultSmartAttributes().size());
}

}  // namespace sealcore

#endif
