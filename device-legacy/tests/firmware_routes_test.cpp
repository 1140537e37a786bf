// The firmware download through the USB bridges' transports and the RAID
// driver's answers, on a scripted device.
#include <gtest/gtest.h>

#include <cstring>

#include "bytes/order.h"
#include "commands/firmware_download.h"
#include "commands/pass_through_variants.h"
#include "commands/vendor_commands.h"
#include "controller_scene.h"
#include "device/tests/fake_storage_device.h"
#include "device/wire/firmware_capabilities.h"
#include "device/wire/intel_fw_block.h"

using namespace glimora;

namespace {

// Identify Controller data that offers the firmware commands.
void OfferFirmwareCommands(uint8_t* data) {
    // Sets bit 2 of the optional-command word at byte 256, the NVMe firmware download and commit
    // support.
    bytes::putLe16(data + 256, 0x0004);
    // Byte 260 advertises one firmware slot with slot 1 left writable.
    data[260] = 1 << 1;
}

// A bridge that answers every Identify with firmware support; completions good.
void ScriptBridge(FakeStorageDevice& fake) {
    fake.onScsi = [](const platform::ScsiRequest& r, size_t) {
        platform::ScsiResult ok;
        ok.ok = true;
        // Every request completes with its full length, so a short transfer never causes a failure
        // here.
        ok.transferred = r.length;
        // Any 4096-byte read is taken as an Identify and answered with firmware support.
        if (r.direction == platform::Direction::FromDevice && r.length == 4096) {
            OfferFirmwareCommands(static_cast<uint8_t*>(r.data));
        }
        // A 512-byte read with a buffer gets the "NVME" marker that the 0xA1 bridge's completion
        // block must carry.
        if (r.direction == platform::Direction::FromDevice && r.length == 512 && r.data) {
            std::memcpy(r.data, "NVME", 4);  // the 0xA1 bridge's completion block
        }
        return ok;
    };
}

}  // namespace

TEST(FirmwareRoutes, BridgesSendTheNvmeCommandsInTheirOwnCdbs) {
    struct Case {
        uint8_t path;
        uint8_t commandOpcode;  // first CDB of each NVMe command
        size_t cdbsPerCommand;
    } cases[] = {{sealcore::kPathJMicron, 0xA1, 3},
                 {sealcore::kPathBridgeEa, 0xEA, 3},
                 {sealcore::kPathRealtek, 0xE5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.path));
        FakeStorageDevice fake;
        ScriptBridge(fake);
        sealcore::DriveHandle drive{&fake, &fake, c.path, 0};
        // 0x4001 bytes make a 0x4000 piece and a 1-byte piece padded to one dword of 4 bytes.
        std::vector<uint8_t> image(0x4001, 0x5A);
        platform::Status download;
        ASSERT_TRUE((download = DownloadScanCode(drive, image.data(), image.size(), true, 0)).ok())
            << download.message;
        // Identify, two pieces (0x4000 and one dword), commit: four commands.
        ASSERT_EQ(fake.scsiSent.size(), 4 * c.cdbsPerCommand);
        for (size_t i = 0; i < fake.scsiSent.size(); i += c.cdbsPerCommand) {
            // Each command's group of CDBs must start with the bridge's command opcode.
            EXPECT_EQ(fake.scsiSent[i].cdb[0], c.commandOpcode) << i;
        }
        // The second piece carries 4 bytes: the data phase of the third command.
        EXPECT_EQ(fake.scsiSent[2 * c.cdbsPerCommand + 1].length, 4u);
    }
}

TEST(FirmwareRoutes, ABridgeIdentifiesOnceAndNamesTheFailure) {
    FakeStorageDevice fake;
    // Every CDB fails at the transport, so the Identify that opens the download fails first.
    fake.onScsi = [](const platform::ScsiRequest&, size_t) { return transportFailure(); };
    sealcore::DriveHandle drive{&fake, &fake, sealcore::kPathBridgeEa, 0};
    std::vector<uint8_t> image(512, 1);
    platform::Status download;
    EXPECT_FALSE((download = DownloadScanCode(drive, image.data(), image.size(), true, 0)).ok());
    EXPECT_EQ(download.message,
              "DownloadScanCode-->IdentifyDevice error, errcode=5: command block: SCSI 0xEA on "
              "fake: Input/output error (errno 5)");
    // The bridge route sends the command CDB once and does not retry.
    EXPECT_EQ(fake.scsiSent.size(), 1u);  // one try of the command CDB

    FakeStorageDevice mini;
    // ENOTSUP is errno 95 on Linux, as the expected message shows.
    mini.onMiniport = [](uint8_t*, size_t) { return platform::MiniportResult{false, ENOTSUP}; };
    sealcore::DriveHandle miniDrive{&mini, &mini, sealcore::kPathNvmeMini, 0};
    EXPECT_FALSE(
        (download = DownloadScanCode(miniDrive, image.data(), image.size(), true, 0)).ok());
    EXPECT_EQ(download.message,
              "DownloadScanCode-->IdentifyDevice error, errcode:95: NVMe 0x06 on fake: Operation "
              "not supported (errno 95)");
    // The miniport route tries the Identify four times before giving up.
    EXPECT_EQ(mini.miniportSent.size(), 4u);  // four tries on the miniport
}

TEST(FirmwareRoutes, RaidDriverActivationAnswers) {
    struct Case {
        uint32_t code;
        bool ok;
        const char* error;
    } cases[] = {
        {0, true, ""},
        {32, true, ""},
        {1, false, "FirmwareUpgrade - firmware activate, error returned."},
        {16, false, "FirmwareUpgrade - firmware activate, error returned."},
        {3, false,
         "NVMeFwActive_ISRT - firmware activate parameter error. srbControl->ReturnCode 3."},
        {6, false, "FirmwareUpgrade - firmware activate, slot number invalid."},
        {7, false, "FirmwareUpgrade - firmware activate, invalid firmware image."},
        {9, false,
         "FirmwareUpgrade - firmware activate, unexpected error. srbControl->ReturnCode 9."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        FakeStorageDevice fake;
        fake.onMiniport = [&c](uint8_t* block, size_t) {
            // A block with the "IntelNvm" tag at byte 4 is the miniport Identify, and the Identify
            // data sits at byte 164.
            if (std::memcmp(block + 4, "IntelNvm", 8) == 0) {
                OfferFirmwareCommands(block + 164);  // the Identify data
                return platform::MiniportResult{true, 0};
            }
            // The function code at byte 28 tells the information, download and activate requests
            // apart.
            const uint32_t function = bytes::le32(block + 28);
            if (function == sealcore::intel_fw::kInformation) {
                block[64] = 1;
                block[65] = 1;
                block[80] = 1;  // slot 1, writable
            }
            // Only activation returns the case's code at byte 20; every other request returns 0.
            bytes::putLe32(block + 20, function == sealcore::intel_fw::kActivate ? c.code : 0);
            return platform::MiniportResult{true, 0};
        };
        sealcore::DriveHandle drive{&fake, &fake, sealcore::kPathIntelNvm, 0};
        std::vector<uint8_t> image(100, 2);
        platform::Status download;
        // The download activates as its last step, so its outcome follows the activation code.
        EXPECT_EQ((download = DownloadScanCode(drive, image.data(), image.size(), true, 0)).ok(),
                  c.ok);
        EXPECT_EQ(download.message, c.error);
        // Separate activation maps the driver's code the same way as the combined download.
        EXPECT_EQ(ActivateFirmware(drive, sealcore::kCommitActivateNow).ok(), c.ok);
    }
}

TEST(FirmwareRoutes, ActivationWithoutAnNvmeRouteFails) {
    FakeStorageDevice fake;
    // SAT, direct ATA, no route and the unknown route 9 all refuse activation.
    for (uint8_t path : {uint8_t(sealcore::kPathSat), uint8_t(sealcore::kPathAtaDirect),
                         uint8_t(sealcore::kPathNone), uint8_t(9)}) {
        EXPECT_FALSE(ActivateFirmware(sealcore::DriveHandle{&fake, &fake, path, 0},
                                      sealcore::kCommitActivateNow));
    }
    // The refusal happens before any SCSI or NVMe command is sent.
    EXPECT_TRUE(fake.scsiSent.empty());
    EXPECT_TRUE(fake.nvmeSent.empty());
}

TEST(VendorCommandRoutes, ShortRepliesAndRoutesWithoutTheCommand) {
    FakeStorageDevice fake;
    fake.onScsi = [](const platform::ScsiRequest& r, size_t) {
        platform::ScsiResult ok;
        ok.ok = true;
        // Half-length replies must make the vendor reads fail instead of returning partial data.
        ok.transferred = r.length / 2;  // half of what was asked
        return ok;
    };
    VendorCommandSet vc(glimoratest::TestTexts());
    uint8_t buffer[512];
    EXPECT_FALSE(vc.ReadSpiCode(sealcore::DriveHandle{&fake, &fake, sealcore::kPathSat, 0}, buffer,
                                sizeof buffer));
    uint64_t capacity = 0;
    EXPECT_FALSE(vc.ReadRecoveryCapacity(sealcore::DriveHandle{&fake, &fake, sealcore::kPathSat, 0},
                                         &capacity));

    // The exchange refuses a closed drive and a kind it does not know.
    ExchangeRequest bad = ReadFlashIdRequest();
    // 3 is a kind the exchange does not accept.
    bad.kind = 3;
    EXPECT_FALSE(vc.VendorExchange(sealcore::DriveHandle{&fake, &fake, sealcore::kPathSat, 0}, bad,
                                   buffer, 512, nullptr));
    EXPECT_FALSE(
        vc.VendorExchange(sealcore::DriveHandle{}, ReadFlashIdRequest(), buffer, 512, nullptr));

    // VcCommand: the storage route sends with 10 s, the bridges 7 and 8 not at all.
    FakeStorageDevice nvme;
    const VendorBlock block = VcCommitBlock(1, 1);
    ASSERT_TRUE(vc.VcCommand(sealcore::DriveHandle{&nvme, &nvme, sealcore::kPathNvmeStorage, 0},
                             block.data(), block.size(), 1, kVcSubBlock));
    ASSERT_EQ(nvme.nvmeSent.size(), 1u);
    // The vendor command on the storage route must carry a 10-second timeout, and its first
    // command byte must be 0xC1.
    EXPECT_EQ(nvme.nvmeSent[0].timeoutSeconds, 10u);
    EXPECT_EQ(nvme.nvmeCommands[0][0], 0xC1);
    // The bridge routes and SAT refuse the vendor command without sending anything; the counts
    // that follow confirm no new commands.
    for (uint8_t path : {sealcore::kPathBridgeEa, sealcore::kPathRealtek, sealcore::kPathSat}) {
        EXPECT_FALSE(vc.VcCommand(sealcore::DriveHandle{&nvme, &nvme, path, 0}, block.data(),
                                  block.size(), 1, kVcSubBlock));
    }
    EXPECT_EQ(nvme.nvmeSent.size(), 1u);
    EXPECT_TRUE(nvme.scsiSent.empty());
}

TEST(VendorCommandRoutes, OnlyTheControllersThatHaveItReadTheFlashIdDirectly) {
    // Codes 10 and 11 read the flash ID with one vendor read (0xFC/0xB1);
    // every other code asks for it through the exchange (request, reply).
    VendorCommandSet vc(glimoratest::TestTexts());
    // The fourth DriveHandle field is the controller code, and all 256 values are tried.
    for (int code = 0; code < 256; ++code) {
        FakeStorageDevice fake;
        fake.onScsi = [](const platform::ScsiRequest& r, size_t) {
            platform::ScsiResult ok;
            ok.ok = true;
            ok.transferred = r.length;
            return ok;
        };
        uint8_t id[512];
        ASSERT_TRUE(
            vc.ReadFlashId(sealcore::DriveHandle{&fake, &fake, sealcore::kPathSat, uint8_t(code)},
                           id, sizeof id, nullptr))
            << code;
        // Codes 10 and 11 send one CDB, the direct read; every other code sends two, a request and
        // then a reply.
        EXPECT_EQ(fake.scsiSent.size(), code == 10 || code == 11 ? 1u : 2u) << code;
    }
}

TEST(PassThroughVariants, TaskFileOutcomesAndDirections) {
    FakeStorageDevice fake;
    sealcore::AtaPassThroughRequest request = sealcore::BuildAtaPassThrough(
        sealcore::AtaCommand{0x25, 0, 8, 1, sealcore::kDataIn, 0, 0xE0});
    uint8_t data[512];
    // With the fake's default completion, the pass-through returns 1.
    EXPECT_EQ(AtaPassThroughIn(&fake, request, data), 1);
    const std::vector<uint8_t> aborted = {0x72, 0x0B, 0x00, 0x00, 0, 0, 0, 14, 0x09, 12, 0,
                                          0x04, 0,    0,    0,    0, 0, 0, 0,  0,    0,  0x51};
    // The failure carries the sense descriptor whose last status byte is 0x51, the ERR bit set.
    fake.onScsi = [&aborted](const platform::ScsiRequest&, size_t) {
        return scsiFailure(0x0B, 0x00, 0x00, aborted);  // status 0x51: ERR
    };
    // The plain form reports this device error as 0; the extended form reports -3.
    EXPECT_EQ(AtaPassThroughIn(&fake, request, data), 0);
    EXPECT_EQ(AtaPassThroughInEx(&fake, request, data), -3);
    fake.onScsi = [](const platform::ScsiRequest&, size_t) { return transportFailure(); };
    // A transport failure returns -1 instead of a device error.
    EXPECT_EQ(AtaPassThroughIn(&fake, request, data), -1);
    // 65537 bytes is too long for the output form, which returns -1 with a null buffer.
    request.dataTransferLength = 65537;
    EXPECT_EQ(AtaPassThroughOut(&fake, request, nullptr), -1);

    // The expected values are SAT protocol numbers: DMA in (10) and DMA out (11) for 0x25 and
    // 0x35, non-data (3) for 0xEF, FPDMA (12) for 0x60, PIO in (4) for 0xEC, and PIO out (5) for
    // 0x92.
    EXPECT_EQ(SatProtocolForCommand(0x25, kMaxioIn), 10);
    EXPECT_EQ(SatProtocolForCommand(0x35, kMaxioOut), 11);
    EXPECT_EQ(SatProtocolForCommand(0xEF, kMaxioNone), 3);
    EXPECT_EQ(SatProtocolForCommand(0x60, kMaxioIn), 12);
    EXPECT_EQ(SatProtocolForCommand(0xEC, kMaxioIn), 4);
    EXPECT_EQ(SatProtocolForCommand(0x92, kMaxioOut), 5);

    // The Maxiotek form counts direction 1 as data in.
    FakeStorageDevice sat;
    ASSERT_TRUE(AtaSatCommand(&sat, sealcore::AtaCommand{0xEC, 0, 0, 1, 0, 0, 0xE0}, kMaxioIn, data,
                              10, 1));
    ASSERT_EQ(sat.scsiSent.size(), 1u);
    // kMaxioIn must produce a transfer from the device.
    EXPECT_EQ(sat.scsiSent[0].direction, platform::Direction::FromDevice);
    // 0x0E sets T_DIR (from the device) and BYT_BLOK, and T_LENGTH is taken from the sector count.
    EXPECT_EQ(sat.scsiSent[0].cdb[2], 0x0E);
}
