// The drive-list, refresh and status objects from entries, without a drive.
#include "device/service/drive_report.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/report/device_result.h"

namespace sealcore {

namespace {

std::shared_ptr<DeviceEntry> entry(uint64_t sectors, std::vector<DriveVolume> volumes) {
    // The identity fields are fixed; only the sector count and the volumes differ between tests.
    auto e = std::make_shared<DeviceEntry>();
    e->valid = 1;
    e->physicalNumber = 4;
    e->model = "Belkara Veltro Portable SSD";
    e->serialNumber = "KRE1";
    e->firmwareVersion = "KRV10B07";
    e->bridgeFirmwareVersion = "V2.04.03";
    e->usbSpeedText = "USB3.2 Gen2x2";
    e->sectorCount = sectors;
    for (auto& v : volumes) e->addVolume(v);
    return e;
}

DriveVolume volume(const std::string& root, uint32_t sectorSize, uint64_t total, uint64_t free) {
    DriveVolume v;
    v.root = root;
    v.fileSystem = "exFAT";
    v.bytesPerSector = sectorSize;
    v.totalSectors = total;
    v.freeSectors = free;
    return v;
}

// A successful health read: status 1 at 38 degrees and no error text.
DriveHealthFacts good() {
    DriveHealthFacts h;
    h.read = true;
    h.health = 1;
    h.temperature = 38;
    return h;
}

}  // namespace

TEST(DriveListObject, ADriveThatReportsNoSectorsDividesByNothing) {
    auto e = entry(0, {});
    // Left unread, these facts give Temperature -1, and ErrorCode 200100 carries the message.
    DriveHealthFacts h;
    h.health = 3;
    h.errorMessage = "Get Health information error, errcode = 5\nwhy";
    // Members come out in key order, as jsoncpp keeps object members sorted. The \n in the raw
    // string is the JSON escape of the message's newline, and index 0 becomes id 1.
    EXPECT_EQ(StyledJson(DriveListObject(*e, 0, h)), R"({
   "CapType" : "512GB",
   "CapacityTotal" : "0 Byte",
   "ErrorCode" : 200100,
   "ErrorMsg" : "Get Health information error, errcode = 5\nwhy",
   "FreeCap" : "0 Byte",
   "FwVer" : "KRV10B07",
   "HealthStatus" : 3,
   "Interface" : "USB3.2 Gen2x2",
   "IsEncode" : 0,
   "IsLock" : 0,
   "PhysicalNumber" : 4,
   "PrivateFwVer" : "V2.04.03",
   "Protocol" : "UASP",
   "SerialNo" : "KRE1",
   "Temperature" : -1,
   "UnLocated" : "0 Byte",
   "UsedCap" : "0 Byte",
   "UsedCapPercent" : 0,
   "Userinfo" : "",
   "data" : [],
   "id" : 1,
   "name" : "Belkara Veltro Portable SSD"
}
)");
}

TEST(DriveListObject, FiguresUseTheVolumesSectorSize) {
    // A 4 KiB-sector drive of 1 TB with two volumes; the drive's figures take
    // the sector size of its volumes.
    const uint64_t sectors = 244190646;  // x 4096 = 1000204886016 bytes
    // The two volumes hold 244000000 sectors, which leaves 190646 of the drive's sectors
    // unallocated.
    auto e = entry(sectors, {volume("/media/u/A/", 4096, 100000000, 25000000),
                             volume("/media/u/B/", 4096, 144000000, 144000000)});
    e->setStatus({"Alpha", 1, 0});
    const Json::Value o = DriveListObject(*e, 2, good());
    // CapType counts decimal terabytes, while the figures below divide by powers of 1024:
    // 1000204886016 / 2^30 = 931.5, shown as 931.
    EXPECT_EQ(o["CapType"].asString(), "1TB");
    EXPECT_EQ(o["CapacityTotal"].asString(), "931 GB");
    EXPECT_EQ(o["UnLocated"].asString(), "744 MB");  // 190646 x 4096
    EXPECT_EQ(o["UsedCap"].asString(), "286 GB");    // 75000000 x 4096
    EXPECT_EQ(o["FreeCap"].asString(), "644 GB");    // 169000000 x 4096
    // 75000000 used sectors against either 244000000 or 244190646 is about 30.7 percent, shown as
    // 30.
    EXPECT_EQ(o["UsedCapPercent"].asInt(), 30);
    EXPECT_EQ(o["Userinfo"].asString(), "Alpha");
    EXPECT_EQ(o["IsEncode"].asInt(), 1);
    // The id is the index passed in plus one.
    EXPECT_EQ(o["id"].asInt(), 3);
    ASSERT_EQ(o["data"].size(), 2u);
    // Volume A has 100000000 x 4096 / 2^30 = 381.5, shown as 381 GB. Its free space is 95.37,
    // shown as 95.3 GB, so fractions are cut rather than rounded. Its usage is 75 percent.
    EXPECT_EQ(StyledJson(o["data"][0]), R"({
   "CapacityTotal" : "381 GB",
   "FSType" : "exFAT",
   "FreeCap" : "95.3 GB",
   "UsedCap" : "286 GB",
   "UsedCapPercent" : 75,
   "id" : 1,
   "letter" : "/media/u/A/"
}
)");
    // Volume B is wholly free, so it shows 0 Byte used and 0 percent.
    EXPECT_EQ(o["data"][1]["UsedCap"].asString(), "0 Byte");
    EXPECT_EQ(o["data"][1]["UsedCapPercent"].asInt(), 0);
    EXPECT_EQ(o["data"][1]["id"].asInt(), 2);
}

TEST(DriveListObject, VolumesLargerThanTheDriveLeaveNoNegativeSpace) {
    // The volume claims 1200 sectors of a 1000-sector drive, and 1300 free of its 1200. Each
    // difference must stop at zero instead of going negative or wrapping.
    auto e = entry(1000, {volume("/m/", 512, 1200, 1300)});
    const Json::Value o = DriveListObject(*e, 0, good());
    EXPECT_EQ(o["UnLocated"].asString(), "0 Byte");
    EXPECT_EQ(o["UsedCap"].asString(), "0 Byte");
    EXPECT_EQ(o["data"][0]["UsedCapPercent"].asInt(), 0);
}

TEST(DriveListObject, ProtocolOnlyOnTheUsbRoute) {
    auto e = entry(1953525168ull, {});
    e->usbSpeedText = "USB2.0";
    // With this text the protocol is BOT; the default text gives UASP, as the first test shows.
    EXPECT_EQ(DriveListObject(*e, 0, good())["Protocol"].asString(), "BOT");
    e->commandPath = 1;
    const Json::Value o = DriveListObject(*e, 0, good());
    // Command path 1 drops the protocol key and names the interface Serial ATA.
    EXPECT_FALSE(o.isMember("Protocol"));
    EXPECT_EQ(o["Interface"].asString(), "Serial ATA");
}

TEST(StatusFromBlock, FlagsAndABoundedName) {
    DriveStatusBlock b{};
    const uint32_t magic = kStatusMagic;
    std::memcpy(b.magic, &magic, 4);
    b.passwordSet = 1;
    b.lockState = 0x03;             // locked, last verify failed
    for (int i = 0; i < 18; ++i) {  // the whole field, no terminator
        b.name[2 * i] = uint8_t('A' + i);
        b.name[2 * i + 1] = 0;
    }
    DriveStatus s = StatusFromBlock(b);
    EXPECT_EQ(s.deviceName, "ABCDEFGHIJKLMNOP");  // 16 units, not 18
    EXPECT_EQ(s.passwordSet, 1u);
    // Lock state 0x03 reads as locked; the 0x02 below reads as unlocked.
    EXPECT_EQ(s.locked, 1u);

    b.lockState = 0x02;
    b.name[6] = 0;  // terminator after three units
    b.name[7] = 0;
    const char16_t han = u'\u540d';
    // Unit 0 becomes U+540D, which converts to three UTF-8 bytes, E5 90 8D.
    b.name[0] = uint8_t(han & 0xFF);
    b.name[1] = uint8_t(han >> 8);
    s = StatusFromBlock(b);
    // The literal is split because a hex escape runs on through any hex digit, so writing it in
    // one piece would swallow B and C.
    EXPECT_EQ(s.deviceName,
              "\xE5\x90\x8D"
              "BC");
    EXPECT_EQ(s.locked, 0u);
}

TEST(DiskStatusObject, LowerCaseUserinfo) {
    // The braced status gives the name, encode flag and lock flag. Unlike the list and refresh
    // objects, which use Userinfo, this object spells the key userinfo.
    EXPECT_EQ(StyledJson(DiskStatusObject({"Bravo", 1, 1})), R"({
   "ErrorCode" : 0,
   "IsEncode" : 1,
   "IsLock" : 1,
   "userinfo" : "Bravo"
}
)");
}

TEST(ReadCapacity, VolumesReadAndNot) {
    const std::vector<DriveVolume> two = {volume("/a/", 512, 0, 0), volume("/b/", 512, 0, 0)};
    auto space = [](std::initializer_list<std::string> readable) {
        std::vector<std::string> ok(readable);
        return [ok](const std::string& root) -> std::optional<VolumeSpace> {
            for (const auto& r : ok) {
                // Each readable root reports 4096 x 1000 bytes total and 4096 x 400 free, that is
                // 1000 and 400 sectors of 4096 bytes.
                if (r == root) return VolumeSpace{4096, 4096ull * 1000, 4096ull * 400};
            }
            return std::nullopt;
        };
    };
    // With the second argument false, nothing counts as read and the sector size stays at the
    // volumes' 512.
    CapacityReading r = ReadCapacity(two, false, space({"/a/", "/b/"}));
    EXPECT_TRUE(r.error);
    EXPECT_FALSE(r.read);
    EXPECT_EQ(r.sums.sectorSize, 512u);

    r = ReadCapacity(two, true, space({"/a/", "/b/"}));
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.read);
    // A successful reading takes its sector size from the space report and adds the totals across
    // the volumes.
    EXPECT_EQ(r.sums.sectorSize, 4096u);
    EXPECT_EQ(r.sums.totalSectors, 2000u);
    EXPECT_EQ(r.sums.freeSectors, 800u);

    r = ReadCapacity(two, true, space({"/b/"}));  // the first fails, the last works
    EXPECT_TRUE(r.error);
    EXPECT_TRUE(r.read);
    EXPECT_EQ(r.sums.sectorSize, 4096u);
    EXPECT_EQ(r.sums.totalSectors, 1000u);

    r = ReadCapacity(two, true, space({"/a/"}));  // the last fails: not read, 512 again
    EXPECT_TRUE(r.error);
    EXPECT_FALSE(r.read);
    // The read flag and sector size follow the last volume tried, while error records that any
    // volume failed.
    EXPECT_EQ(r.sums.sectorSize, 512u);
}

TEST(DriveRefreshObject, KeysByWhatWasRead) {
    auto e = entry(1953525168ull, {volume("/a/", 512, 0, 0)});
    e->setStatus({"Alpha", 0, 0});
    CapacityReading cap;
    cap.error = true;
    DriveHealthFacts failed;
    // Failed health facts and a capacity error give CapError 200128 and SmartError 200100 in place
    // of health figures. 1953525168 x 512 bytes is again 931 GB, and the interface reads just USB
    // here.
    EXPECT_EQ(StyledJson(DriveRefreshObject(*e, 0, failed, cap)), R"({
   "CapError" : 200128,
   "CapacityTotal" : "931 GB",
   "FreeCap" : "0 Byte",
   "Interface" : "USB",
   "IsEncode" : 0,
   "IsLock" : 0,
   "SerialNo" : "KRE1",
   "SmartError" : 200100,
   "UsedCap" : "0 Byte",
   "UsedCapPercent" : 0,
   "Userinfo" : "Alpha",
   "id" : 1
}
)");
    e->sectorCount = 0;
    cap = CapacityReading{};
    cap.read = true;
    const Json::Value o = DriveRefreshObject(*e, 0, good(), cap);
    // Zero sectors with a good reading still yield 0 percent.
    EXPECT_EQ(o["UsedCapPercent"].asInt(), 0);
    EXPECT_EQ(o["HealthStatus"].asInt(), 1);
    // With both reads good, neither error key appears, and HealthStatus does.
    EXPECT_FALSE(o.isMember("SmartError"));
    EXPECT_FALSE(o.isMember("CapError"));
}

}  // namespace sealcore
