// The vendor command set against simulated SATA and NVMe drives with the
// generic controller: reads, writes, exchanges and the authorisation round
// trip on every route the drive has, with the bytes the drive received.
#include <gtest/gtest.h>

#include <cstring>

#include "bytes/hex.h"
#include "bytes/order.h"
#include "commands/first_sector.h"
#include "commands/vendor_commands.h"
#include "controller_scene.h"
#include "device/tests/device_test_support.h"
#include "device/transport/scsi_pass_through.h"
#include "families/base/fw_rever.h"

using namespace glimora;
using glimoratest::ControllerDrive;
using glimoratest::ControllerScene;
using glimoratest::Field;

namespace {

std::string text(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

// The LBA bits 0-31 of a logged ATA PASS-THROUGH(16) CDB (48-bit layout).
uint32_t lowAddressOf(const std::string& cdbHex) {
    uint8_t c[16];
    bytes::bytesFromHex(cdbHex, c, 16);
    return uint32_t(c[8]) | uint32_t(c[10]) << 8 | uint32_t(c[12]) << 16 | uint32_t(c[7]) << 24;
}

}  // namespace

class VendorCommands : public ControllerScene {};

TEST_F(VendorCommands, SataRoundTripOnBothAtaRoutes) {
    const int number = create("sata", ControllerDrive(false, "1", "SA0000001"));
    for (uint8_t path : {sealcore::kPathSat, sealcore::kPathAtaDirect}) {
        SCOPED_TRACE(int(path));
        powerCycle("sata");  // the controller forgets an authorisation
        auto disk = openDisk(number, path);
        VendorCommandSet vc;  // the texts from the scene's keys file
        takeLog("sata");

        uint8_t info[512] = {};
        ASSERT_TRUE(vc.ReadFirmwareInfo(disk.handle, info, sizeof info));
        EXPECT_EQ(text(info, 6), "TSATA1");
        EXPECT_EQ(text(info + fwinfo::kVersion, 8), "V1.20.00");
        EXPECT_EQ(info[fwinfo::kAuthorised], 0);
        // 0xFC with sub-code 0xA1 in LBA bits 32-39, features 0xD0, device
        // 0xE0, one sector in: the same bytes on both routes.
        auto log = takeLog("sata");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(Field(log[0], 0), "vendor");
        EXPECT_EQ(Field(log[0], 2), "85090e00d000010000a1000000e0fc00");
        EXPECT_EQ(Field(log[0], 4), "512");

        // Locked until authorised.
        uint8_t params[512] = {};
        EXPECT_FALSE(vc.ReadFlashParameters(disk.handle, params, sizeof params, nullptr));
        ASSERT_TRUE(vc.AuthorizeVendorCommands(disk.handle));
        ASSERT_TRUE(vc.ReadFlashParameters(disk.handle, params, sizeof params, nullptr));
        EXPECT_EQ(params[31] * params[32] + params[34], 4);

        uint8_t flashId[512] = {};
        uint8_t status[512];
        std::memset(status, 0xEE, sizeof status);
        ASSERT_TRUE(vc.ReadFlashId(disk.handle, flashId, sizeof flashId, status));
        const uint8_t id[6] = {0x2C, 0xC3, 0x08, 0x32, 0xE6, 0x00};
        for (int chip = 0; chip < 4; ++chip) EXPECT_EQ(std::memcmp(flashId + 16 * chip, id, 6), 0);
        EXPECT_EQ(flashId[16 * 4], 0);
        EXPECT_EQ(bytes::le32(status), 0u);

        // Code written through the exchange reads back from the serial flash.
        const auto code = pattern(3000, uint8_t(path));
        takeLog("sata");
        ASSERT_TRUE(vc.WriteCode(disk.handle, exchange::kWriteCodeAddress, code.data(), code.size(),
                                 2, status, 0));
        EXPECT_EQ(bytes::le32(status), 0u);
        log = takeLog("sata");
        ASSERT_EQ(log.size(), 2u);
        // Kind 1: the command sector and the data (6 sectors) out, the status in,
        // both under one tag.
        EXPECT_EQ(Field(log[0], 3) + " " + Field(log[0], 4), "out 3584");
        EXPECT_EQ(Field(log[1], 3) + " " + Field(log[1], 4), "in 512");
        EXPECT_EQ(Field(log[0], 2).substr(18, 2), "50");
        EXPECT_EQ(lowAddressOf(Field(log[0], 2)), lowAddressOf(Field(log[1], 2)));
        uint8_t update[512] = {};
        ASSERT_TRUE(vc.ReadUpdateStatus(disk.handle, update, sizeof update, 1));
        EXPECT_EQ(bytes::le32(update), 0u);
        std::vector<uint8_t> spi(code.size());
        ASSERT_TRUE(vc.ReadSpiCode(disk.handle, spi.data(), spi.size()));
        EXPECT_EQ(spi, code);

        // The revision stamp: 132 bytes in one sector, back in the information.
        const auto rever = pattern(fwinfo::kFwReverBytes, 0x40);
        takeLog("sata");
        ASSERT_TRUE(vc.SetFwRever(disk.handle, rever.data(), rever.size()));
        log = takeLog("sata");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(Field(log[0], 4), "512");
        ASSERT_TRUE(vc.ReadFirmwareInfo(disk.handle, info, sizeof info));
        EXPECT_EQ(std::memcmp(info + fwinfo::kFwRever1120, rever.data(), rever.size()), 0);
        EXPECT_EQ(info[fwinfo::kAuthorised], 1);

        // Recovery reads: the capacity, and sectors of the data area.
        const auto sectors = pattern(1024, 0x11);
        ASSERT_TRUE(sealcore::ScsiWrite10(disk.device.get(), 100, sectors.data(), 2, false, 10, 1));
        uint64_t capacity = 0;
        ASSERT_TRUE(vc.ReadRecoveryCapacity(disk.handle, &capacity));
        EXPECT_EQ(capacity, drivesim::kOneTerabyte / 512);
        std::vector<uint8_t> back(1024);
        ASSERT_TRUE(vc.ReadRecoveryData(disk.handle, 100, back.data(), 2));
        EXPECT_EQ(back, sectors);
    }
}

TEST_F(VendorCommands, ExchangeTagsAreFreshAndAKind2ReplyCarriesTheStatusLast) {
    const int number = create("sata", ControllerDrive(false, "1", "SA0000002"));
    auto disk = openDisk(number, sealcore::kPathSat);
    VendorCommandSet vc;
    ASSERT_TRUE(vc.AuthorizeVendorCommands(disk.handle));
    takeLog("sata");
    uint8_t data[512];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(vc.ReadFlashParameters(disk.handle, data, sizeof data, nullptr));
    }
    const auto log = takeLog("sata");
    ASSERT_EQ(log.size(), 6u);
    std::vector<uint32_t> tags;
    for (size_t i = 0; i < log.size(); i += 2) {
        // Kind 2 for 512 bytes: one sector out, two back (the data, then the status).
        EXPECT_EQ(Field(log[i], 3) + " " + Field(log[i], 4), "out 512");
        EXPECT_EQ(Field(log[i + 1], 3) + " " + Field(log[i + 1], 4), "in 1024");
        EXPECT_EQ(lowAddressOf(Field(log[i], 2)), lowAddressOf(Field(log[i + 1], 2)));
        tags.push_back(lowAddressOf(Field(log[i], 2)));
    }
    EXPECT_FALSE(tags[0] == tags[1] && tags[1] == tags[2]);
}

TEST_F(VendorCommands, NvmeRoundTripForEveryTagOnTheNvmeRoutes) {
    struct Case {
        const char* tag;
        uint8_t code;  // the controller code its family reads the information with
        bool scrambled;
    } cases[] = {{"2", 2, false},   {"2", 2, true},    {"6", 6, true},    {"5", 5, false},
                 {"10", 10, false}, {"11", 11, false}, {"12", 12, false}, {"5220", 14, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("tag ") + c.tag);
        auto spec = ControllerDrive(true, c.tag, "NV00000" + std::to_string(n));
        spec.controller.scrambled = c.scrambled;
        const std::string name = "nvme" + std::to_string(n++);
        const int number = create(name, spec);
        for (uint8_t path :
             {sealcore::kPathNvmeStorage, sealcore::kPathNvmeMini, sealcore::kPathIntelNvm}) {
            SCOPED_TRACE(int(path));
            auto disk = openDisk(number, path, c.code);
            VendorCommandSet vc;
            uint8_t info[512] = {};
            ASSERT_TRUE(vc.ReadFirmwareInfo(disk.handle, info, sizeof info));
            EXPECT_EQ(text(info + fwinfo::kVersion, 8), "V1.20.00");
            const size_t name = c.code == 5 ? fwinfo::kRange5 : fwinfo::kName;
            EXPECT_EQ(text(info + name, 8), "SIMFW-01");
            ASSERT_TRUE(vc.AuthorizeVendorCommands(disk.handle));
            uint8_t params[512];
            ASSERT_TRUE(vc.ReadFlashParameters(disk.handle, params, sizeof params, nullptr));
        }
    }
    // On the storage route the information read is the admin command 0xFE
    // with 128 dwords, the sub-code in CDW15 and the low address in CDW14.
    auto disk = openDisk(create("nvme-bytes", ControllerDrive(true, "2", "NV0000099")),
                         sealcore::kPathNvmeStorage, 2);
    takeLog("nvme-bytes");
    uint8_t info[512];
    VendorCommandSet vc;
    ASSERT_TRUE(vc.ReadFirmwareInfo(disk.handle, info, sizeof info));
    const auto log = takeLog("nvme-bytes");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Field(log[0], 0), "nvme-vendor");
    std::string want(128, '0');
    want.replace(0, 2, "fe");
    want.replace(80, 2, "80");   // CDW10 = 512 / 4
    want.replace(120, 2, "a1");  // CDW15 = 0xA1
    EXPECT_EQ(Field(log[0], 2), want);
}

TEST_F(VendorCommands, InformationThatNamesNoKnownFamilyFailsTheTest) {
    // A SATA drive must name tag 1; an NVMe drive any NVMe tag, or 5220.
    auto sata = ControllerDrive(false, "2", "SA0000003");  // an NVMe tag on SATA
    auto disk = openDisk(create("sata", sata), sealcore::kPathAtaDirect);
    VendorCommandSet vc;
    uint8_t info[512] = {};
    EXPECT_FALSE(vc.ReadFirmwareInfo(disk.handle, info, sizeof info));
    EXPECT_EQ(text(info, 6), "TNVME2");  // read all the same
    EXPECT_FALSE(vc.AuthorizeVendorCommands(disk.handle));

    auto nvme = ControllerDrive(true, "2", "NV0000004");
    nvme.controller.tagText = "XXNONE";
    auto other = openDisk(create("nvme", nvme), sealcore::kPathNvmeStorage);
    EXPECT_FALSE(vc.ReadFirmwareInfo(other.handle, info, sizeof info));
}

TEST_F(VendorCommands, AWrongKeyLeavesTheCommandsLocked) {
    auto spec = ControllerDrive(true, "2", "NV0000005");
    spec.controller.authKeyText = "Another-Key";
    auto disk = openDisk(create("nvme", spec), sealcore::kPathNvmeStorage);
    VendorCommandSet vc;
    EXPECT_FALSE(vc.AuthorizeVendorCommands(disk.handle));
    uint8_t data[512];
    EXPECT_FALSE(vc.ReadFlashId(disk.handle, data, sizeof data, nullptr));
    EXPECT_FALSE(vc.ReadSpiCode(disk.handle, data, sizeof data));
}

// The revision stamp's trace line is followed by why: the sense of the
// refused vendor command, or the drive's answer that it stays locked.
TEST_F(VendorCommands, TheRevisionStampTracesWhyTheDriveRefused) {
    struct Case {
        const char* name;
        const char* keyText;  // null: the right one
        bool refuseVendorCommands;
        const char* reason;
    };
    const Case cases[] = {
        {"vendor commands refused", nullptr, true, "sense 05/24/00"},
        {"a wrong key", "Another-Key", false, "the drive did not take the authorisation"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "stamp" + std::to_string(++i);
        auto spec = ControllerDrive(false, "1", "SA000090" + std::to_string(i));
        if (c.keyText) spec.controller.authKeyText = c.keyText;
        auto disk = openDisk(create(name, spec), sealcore::kPathSat);
        if (c.refuseVendorCommands) {
            drivesim::Fault fault;
            fault.kind = "vendor";
            fault.failCount = 100;  // every try
            fault.sense = {0x05, 0x24, 0x00};
            ASSERT_TRUE(open(name)->addFault(fault));
        }
        VendorCommandSet vc;
        devicetest::TraceCapture capture;
        const platform::Status stamped = ModifyFwRever(
            vc, disk.handle, "REV00002", {0, std::chrono::milliseconds(0), "Authorize error.\n"});
        EXPECT_FALSE(stamped);
        EXPECT_NE(stamped.message.find(c.reason), std::string::npos) << stamped.message;
        const std::string trace = capture.text();
        const size_t at = trace.find("Authorize error.\n");
        ASSERT_NE(at, std::string::npos) << trace;
        EXPECT_NE(trace.find("ModifyFwRever: ", at), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.reason, at), std::string::npos) << trace;
    }
}

TEST_F(VendorCommands, VendorImageDownloadAndCommit) {
    auto disk = openDisk(create("nvme", ControllerDrive(true, "2", "NV0000006")),
                         sealcore::kPathNvmeStorage);
    VendorCommandSet vc;
    ASSERT_TRUE(vc.AuthorizeVendorCommands(disk.handle));
    std::vector<uint8_t> image = pattern(10001, 3);
    std::memcpy(image.data(), "DRVSIMFWV2.00.01", 16);
    takeLog("nvme");
    ASSERT_TRUE(vc.VcDownloadImage(disk.handle, image.data(), image.size()));
    auto log = takeLog("nvme");
    // Three chunks of 4096, 4096 and 1809 bytes (the last padded to 1812):
    // each a download block in one sector, then the chunk (CDW10 in dwords,
    // CDW15 in sectors).
    ASSERT_EQ(log.size(), 6u);
    const char* dwords[] = {"80000000", "00040000", "80000000", "00040000", "80000000", "c5010000"};
    const char* subCodes[] = {"ff341200", "44341200"};
    const char* sectors[] = {"01000000", "08000000", "01000000",
                             "08000000", "01000000", "03000000"};
    for (size_t i = 0; i < log.size(); ++i) {
        const std::string command = Field(log[i], 2);
        EXPECT_EQ(command.substr(80, 8), dwords[i]) << i;
        EXPECT_EQ(command.substr(112, 8), subCodes[i % 2]) << i;
        EXPECT_EQ(command.substr(120, 8), sectors[i]) << i;
    }
    std::string block(128, '0');
    block.replace(0, 2, "c1");
    block.replace(80, 2, "80");       // CDW10: 512 / 4
    block.replace(112, 6, "ff3412");  // CDW14: 0x1234FF
    block.replace(120, 2, "01");      // CDW15: one sector
    EXPECT_EQ(Field(log[0], 2), block);

    ASSERT_TRUE(vc.VcCommit(disk.handle, 1, 1));
    uint8_t id[4096];
    ASSERT_TRUE(sealcore::IdentifyDevice(disk.handle, id, 1, 0));
    EXPECT_EQ(text(id + 64, 8), "V2.00.01");
    // The controller restarted into it and forgot the authorisation.
    uint8_t info[512];
    ASSERT_TRUE(vc.ReadFirmwareInfo(disk.handle, info, sizeof info));
    EXPECT_EQ(info[fwinfo::kAuthorised], 0);
    EXPECT_FALSE(vc.VcCommit(disk.handle, 1, 1));
    EXPECT_FALSE(vc.VcCommand(
        sealcore::DriveHandle{disk.device.get(), disk.device.get(), sealcore::kPathBridgeEa, 2},
        image.data(), 512, 1, 0x44));
}

TEST_F(VendorCommands, CodeWritesAndCodeDownloadsOverNvme) {
    auto disk = openDisk(create("nvme", ControllerDrive(true, "6", "NV0000007")),
                         sealcore::kPathNvmeMini, 6);
    VendorCommandSet vc;
    ASSERT_TRUE(vc.AuthorizeVendorCommands(disk.handle));
    const auto code = pattern(4096, 9);
    ASSERT_TRUE(vc.WriteCodeNvme(disk.handle, code.data(), 2048, 0, 2, false, nullptr));
    ASSERT_TRUE(vc.WriteCodeNvme(disk.handle, code.data() + 2048, 2048, 4, 2, true, nullptr));
    std::vector<uint8_t> back(4096);
    ASSERT_TRUE(vc.ReadSpiCode(disk.handle, back.data(), back.size()));
    EXPECT_EQ(back, code);
    // Out of order: refused.
    EXPECT_FALSE(vc.WriteCodeNvme(disk.handle, code.data(), 512, 9, 2, false, nullptr));
    uint8_t status[512];
    ASSERT_TRUE(vc.ReadUpdateStatus(disk.handle, status, sizeof status, 1));
    EXPECT_NE(bytes::le32(status), 0u);

    std::vector<uint8_t> image = pattern(8192, 1);
    std::memcpy(image.data(), "DRVSIMFWV3.00.00", 16);
    ASSERT_TRUE(vc.VcDownloadCode(disk.handle, image.data(), 4096, 0, nullptr));
    ASSERT_TRUE(vc.VcDownloadCode(disk.handle, image.data() + 4096, 4096, 4096, nullptr));
    ASSERT_TRUE(vc.VcCommit(disk.handle, 1, 1));
    uint8_t id[4096];
    ASSERT_TRUE(sealcore::IdentifyDevice(disk.handle, id, 1, 0));
    EXPECT_EQ(text(id + 64, 8), "V3.00.00");
}

TEST_F(VendorCommands, TheWakeUpReadTakesOneSector) {
    const int number = create("nvme", ControllerDrive(true, "2", "NV0000008"));
    takeLog("nvme");
    ReadFirstSector(number);
    ReadFirstSector(-1);
    ReadFirstSector(number + 40);  // no such disk: nothing happens
    const auto log = takeLog("nvme");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Field(log[0], 0), "read");
    EXPECT_EQ(Field(log[0], 2), "88000000000000000000000000010000");  // READ(16) of LBA 0, 1 sector
    EXPECT_EQ(Field(log[0], 4), "512");
}
