// The standard firmware download and the activation on every route a
// simulated SATA or NVMe drive has, with the command bytes the drive received
// and the firmware it runs afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "commands/firmware_download.h"
#include "controller_scene.h"
#include "device/wire/firmware_capabilities.h"

using namespace glimora;
using glimoratest::ControllerDrive;
using glimoratest::ControllerScene;
using glimoratest::Field;

namespace {

// An image whose first bytes name the firmware version it brings.
std::vector<uint8_t> Image(size_t size, const char* version) {
    // Fills the buffer with a repeating byte pattern, then overwrites the first 16 bytes with a
    // fixed 8-byte tag and an 8-byte version, so size must be at least 16 and version must supply
    // 8 characters. The simulated drive reports that version once the image is activated.
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 13 + 5);
    std::memcpy(image.data(), "DRVSIMFW", 8);
    std::memcpy(image.data() + 8, version, 8);
    return image;
}

// Reads the firmware revision the drive reports now, or "?" when IDENTIFY fails, so a failed read
// never matches an expected version.
std::string RunningVersion(sealcore::DriveHandle drive) {
    std::vector<uint8_t> id(4096);
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return "?";
    // Routes numbered up to kPathAtaDirect return ATA IDENTIFY data, and every other route returns
    // NVMe Identify Controller data, where the revision sits at bytes 64 to 71.
    const bool ata = drive.commandPath <= sealcore::kPathAtaDirect;
    std::string v;
    // ATA IDENTIFY stores two characters per 16-bit word, and i ^ 1 swaps each byte pair. For
    // example, i = 0 reads byte 47 and i = 1 reads byte 46.
    for (int i = 0; i < 8; ++i) v += char(ata ? id[46 + (i ^ 1)] : id[64 + i]);
    return v;
}

// Kinds and first fields of the NVMe commands logged: "kind opcode cdw10 cdw11".
std::vector<std::string> NvmeSummary(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const auto& line : log) {
        // The third field is read as the command bytes in hex, two characters per byte. Characters
        // 80 and 88 therefore start bytes 40 and 44, which are dwords 10 and 11, and the string
        // must hold at least 96 characters or substr throws.
        const std::string command = Field(line, 2);
        out.push_back(Field(line, 0) + " " + command.substr(0, 2) + " " + command.substr(80, 8) +
                      " " + command.substr(88, 8));
    }
    return out;
}

}  // namespace

class FirmwareDownload : public ControllerScene {};

TEST_F(FirmwareDownload, AtaDownloadMicrocodeWithOffsetsOnBothAtaRoutes) {
    // Route 0 sends ATA PASS-THROUGH(16) itself; route 1's task file goes the
    // same way on Linux, without the 48-bit bit for this 28-bit command.
    struct Case {
        uint8_t path;
        const char* first;
        const char* second;
        const char* activate;
    } cases[] = {
        {sealcore::kPathSat, "850b0600030040000000000000e09200", "850b060003000f000000400000e09200",
         "850704000f0000000000000000e09200"},
        {sealcore::kPathAtaDirect, "850a0600030040000000000000e09200",
         "850a060003000f000000400000e09200", "850604000f0000000000000000e09200"},
    };
    // Both routes share one drive, so the second case overwrites the firmware the first case
    // activated. The tail of the test relies on V2.00.01 still running.
    const int number = create("sata", ControllerDrive(false, "1", "SA0000010"));
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.path));
        auto disk = openDisk(number, c.path);
        // Each route gets its own version, so the version check proves that this route's
        // activation took effect rather than an earlier one.
        const auto image = Image(40000, c.path == sealcore::kPathSat ? "V2.00.00" : "V2.00.01");
        // Collects and drops what the log holds so far, so the next takeLog returns only the
        // download's commands.
        takeLog("sata");
        platform::Status download;
        ASSERT_TRUE(
            (download = DownloadScanCode(disk.handle, image.data(), image.size(), true, 0)).ok())
            << download.message;
        const auto log = takeLog("sata");
        // IDENTIFY, 64 sectors at offset 0, the last 15 (padded) at offset 64, activate.
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(Field(log[0], 0), "identify");
        EXPECT_EQ(Field(log[1], 2), c.first);
        // 64 sectors of 512 bytes make 32768.
        EXPECT_EQ(Field(log[1], 4), "32768");
        EXPECT_EQ(Field(log[2], 2), c.second);
        // 40000 - 32768 = 7232 bytes remain, rounded up to 15 sectors of 512, which makes 7680.
        EXPECT_EQ(Field(log[2], 4), "7680");
        EXPECT_EQ(Field(log[3], 2), c.activate);
        // Every command in the sequence, IDENTIFY included, must report a good completion.
        for (const auto& line : log) EXPECT_EQ(Field(line, 5), "good") << line;
        EXPECT_EQ(RunningVersion(disk.handle),
                  c.path == sealcore::kPathSat ? "V2.00.00" : "V2.00.01");
    }
    // The drive's own chunk decides: the caller's is not used.
    auto disk = openDisk(number, sealcore::kPathSat);
    const auto image = Image(4096, "V2.00.02");
    takeLog("sata");
    platform::Status download;
    // Passing false means no activation, and 1024 is the caller's chunk size. The whole 4096-byte
    // image still goes in one transfer, so the log holds only IDENTIFY and that transfer.
    ASSERT_TRUE(
        (download = DownloadScanCode(disk.handle, image.data(), image.size(), false, 1024)).ok());
    const auto log = takeLog("sata");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(Field(log[1], 4), "4096");
    // Without the activation the image waits: the drive runs the last one.
    EXPECT_EQ(RunningVersion(disk.handle), "V2.00.01");
}

TEST_F(FirmwareDownload, AtaDriveWithoutTheDownloadIsRefusedBeforeAnyData) {
    auto spec = ControllerDrive(false, "1", "SA0000011");
    // With the download not offered, the refusal has to come from the IDENTIFY data alone.
    spec.controller.downloadSupported = false;
    auto disk = openDisk(create("sata", spec), sealcore::kPathSat);
    const auto image = Image(2048, "V2.00.00");
    takeLog("sata");
    platform::Status download;
    EXPECT_FALSE(
        (download = DownloadScanCode(disk.handle, image.data(), image.size(), true, 0)).ok());
    EXPECT_EQ(download.message, "Device does not support download code.");
    const auto log = takeLog("sata");
    // Only the IDENTIFY reaches the drive, so no image data is sent before the refusal.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Field(log[0], 0), "identify");
    // No activation on the ATA routes apart from the download.
    EXPECT_FALSE(ActivateFirmware(disk.handle, sealcore::kCommitActivateNow));
}

TEST_F(FirmwareDownload, AtaDownloadThatTheDriveRefusesNamesTheStep) {
    const int number = create("sata", ControllerDrive(false, "1", "SA0000012"));
    drivesim::Fault fault;
    fault.kind = "download";
    // Only the first download command fails, with the aborted status. The message must name the
    // download step and carry errcode 5 with the drive's sense.
    fault.failCount = 1;
    fault.sense = drivesim::sense::kAtaAborted;
    ASSERT_TRUE(open("sata")->addFault(fault));
    auto disk = openDisk(number, sealcore::kPathSat);
    const auto image = Image(2048, "V2.00.00");
    platform::Status download;
    EXPECT_FALSE(
        (download = DownloadScanCode(disk.handle, image.data(), image.size(), true, 0)).ok());
    EXPECT_EQ(download.message,
              "send download code cmd error, errcode:5: SCSI 0x85 on sata: sense 0B/00/00");
}

TEST_F(FirmwareDownload, NvmeDownloadAndCommitThroughTheStorageStackAndTheMiniport) {
    struct Case {
        uint8_t path;
        bool firstSlotReadOnly;
        size_t imageBytes;
        std::vector<std::string> sent;
    } cases[] = {
        // Pieces of 0x20000 bytes (the last padded to a dword); the first
        // writable slot (2) activated at the next reset: 0x0A.
        {sealcore::kPathNvmeStorage,
         true,
         0x30001,
         {"nvme-identify 06 01000000 00000000", "nvme-firmware 11 ff7f0000 00000000",
          "nvme-firmware 11 00400000 00800000", "nvme-firmware 10 0a000000 00000000"}},
        // Two downloads, the second of one dword (1 byte padded); commit 0x09.
        {sealcore::kPathNvmeMini,
         false,
         0x20001,
         {"nvme-identify 06 01000000 00000000", "nvme-firmware 11 ff7f0000 00000000",
          "nvme-firmware 11 00000000 00800000", "nvme-firmware 10 09000000 00000000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.path));
        // A separate scene name and serial per route keeps each case's drive and log apart.
        const std::string name = "nvme" + std::to_string(c.path);
        auto spec = ControllerDrive(true, "2", "NV00000" + std::to_string(10 + c.path));
        // The storage case marks slot 1 read-only, so the download must pick slot 2; the miniport
        // case leaves slot 1 writable.
        spec.controller.firstSlotReadOnly = c.firstSlotReadOnly;
        const int number = create(name, spec);
        // The storage case sends 0x30001 bytes as 0x20000 and then 0x10001 padded to 0x10004.
        auto disk = openDisk(number, c.path, 2);
        const auto image = Image(c.imageBytes, "V4.00.00");
        takeLog(name);
        platform::Status download;
        ASSERT_TRUE(
            (download = DownloadScanCode(disk.handle, image.data(), image.size(), true, 0)).ok())
            << download.message;
        EXPECT_EQ(NvmeSummary(takeLog(name)), c.sent);
        // Both commit values activate at the next reset, so the old firmware keeps running until
        // the power cycle.
        EXPECT_EQ(RunningVersion(disk.handle), "V1.20.00");
        powerCycle(name);
        // Reopens the disk after the power cycle, because the version must be read through a fresh
        // handle.
        EXPECT_EQ(RunningVersion(openDisk(number, c.path, 2).handle), "V4.00.00");
    }
}

TEST_F(FirmwareDownload, NvmeDriveWithoutFirmwareCommandsIsRefused) {
    auto spec = ControllerDrive(true, "2", "NV0000012");
    // One drive without the firmware commands serves all three NVMe routes, and each must refuse
    // with the same message.
    spec.controller.downloadSupported = false;
    const int number = create("nvme", spec);
    const auto image = Image(4096, "V4.00.00");
    for (uint8_t path :
         {sealcore::kPathNvmeStorage, sealcore::kPathNvmeMini, sealcore::kPathIntelNvm}) {
        auto disk = openDisk(number, path);
        platform::Status download;
        EXPECT_FALSE(
            (download = DownloadScanCode(disk.handle, image.data(), image.size(), true, 0)).ok());
        EXPECT_EQ(download.message, "DownloadScanCode-->Device not support download code.")
            << int(path);
    }
    // No route: no command at all.
    auto disk = openDisk(number, sealcore::kPathNone);
    takeLog("nvme");
    platform::Status download;
    EXPECT_FALSE(
        (download = DownloadScanCode(disk.handle, image.data(), image.size(), true, 0)).ok());
    EXPECT_TRUE(takeLog("nvme").empty());
}

TEST_F(FirmwareDownload, RaidDriverFirmwareControlDownloadsAndActivates) {
    const int number = create("nvme", ControllerDrive(true, "2", "NV0000013"));
    auto disk = openDisk(number, sealcore::kPathIntelNvm);
    // 0x5000 bytes go as a 0x4000 piece and a 0x1000 piece.
    const auto image = Image(0x5000, "V5.00.00");
    takeLog("nvme");
    platform::Status download;
    ASSERT_TRUE(
        (download = DownloadScanCode(disk.handle, image.data(), image.size(), true, 0)).ok())
        << download.message;
    // Identify through the miniport, the driver's information (its own
    // Identify), pieces of 0x4000 bytes, activation of slot 1 at once.
    EXPECT_EQ(NvmeSummary(takeLog("nvme")),
              (std::vector<std::string>{
                  "nvme-identify 06 01000000 00000000", "nvme-identify 06 01000000 00000000",
                  "nvme-firmware 11 ff0f0000 00000000", "nvme-firmware 11 ff030000 00100000",
                  "nvme-firmware 10 19000000 00000000"}));
    // The commit activates at once, so the new firmware runs without a power cycle.
    EXPECT_EQ(RunningVersion(disk.handle), "V5.00.00");

    // A controller that cannot activate without a reset: the driver says
    // "reboot" (32), which is success; the image runs after the restart.
    auto spec = ControllerDrive(true, "2", "NV0000014");
    // This controller needs a reset, so the driver's answer 32 must be taken as success while the
    // old firmware keeps running.
    spec.controller.activateWithoutReset = false;
    const int later = create("later", spec);
    auto other = openDisk(later, sealcore::kPathIntelNvm);
    const auto next = Image(0x1000, "V5.00.01");
    ASSERT_TRUE((download = DownloadScanCode(other.handle, next.data(), next.size(), true, 0)).ok())
        << download.message;
    EXPECT_EQ(RunningVersion(other.handle), "V1.20.00");
    powerCycle("later");
    EXPECT_EQ(RunningVersion(openDisk(later, sealcore::kPathIntelNvm).handle), "V5.00.01");

    // Every slot read-only: nothing is sent.
    auto locked = ControllerDrive(true, "2", "NV0000015");
    // With one slot that is read-only, the download fails on slot selection and sends no image
    // data.
    locked.controller.firmwareSlots = 1;
    locked.controller.firstSlotReadOnly = true;
    auto third = openDisk(create("locked", locked), sealcore::kPathIntelNvm);
    EXPECT_FALSE(
        (download = DownloadScanCode(third.handle, next.data(), next.size(), true, 0)).ok());
    EXPECT_EQ(download.message, "NVDownloadCode_ISRT - No writable Firmware slot");
}

TEST_F(FirmwareDownload, SeparateActivationByCommitValueOnTheNvmeRoutes) {
    struct Case {
        uint8_t path;
        uint8_t value;
        bool atOnce;
    } cases[] = {
        {sealcore::kPathNvmeStorage, sealcore::kCommitActivateNow, true},
        {sealcore::kPathNvmeStorage, sealcore::kCommitActivateAtReset, false},
        {sealcore::kPathNvmeMini, sealcore::kCommitActivateNow, true},
        {sealcore::kPathNvmeMini, sealcore::kCommitActivateAtReset, false},
        {sealcore::kPathIntelNvm, sealcore::kCommitActivateNow, true},
    };
    // n numbers both the scene name and the serial, so every case gets a new drive.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.path) + " " + std::to_string(c.value));
        const std::string name = "nvme" + std::to_string(n);
        const int number =
            create(name, ControllerDrive(true, "2", "NV000002" + std::to_string(n++)));
        auto disk = openDisk(number, c.path);
        const auto image = Image(0x800, "V6.00.00");
        platform::Status download;
        ASSERT_TRUE(
            (download = DownloadScanCode(disk.handle, image.data(), image.size(), false, 0)).ok());
        EXPECT_EQ(RunningVersion(disk.handle), "V1.20.00");
        takeLog(name);
        ASSERT_TRUE(ActivateFirmware(disk.handle, c.value));
        const auto log = NvmeSummary(takeLog(name));
        ASSERT_FALSE(log.empty());
        // Activation must end with a commit whose dword 10 is 19000000 for "now" and 09000000 for
        // "at reset", the same values the combined download used.
        EXPECT_EQ(
            log.back(),
            "nvme-firmware 10 " +
                std::string(c.value == sealcore::kCommitActivateNow ? "19000000" : "09000000") +
                " 00000000");
        // Only the "at reset" cases still run the old firmware after the commit, and they need a
        // power cycle before the new one appears.
        if (!c.atOnce) {
            EXPECT_EQ(RunningVersion(disk.handle), "V1.20.00");
            powerCycle(name);
        }
        auto after = openDisk(number, c.path);
        EXPECT_EQ(RunningVersion(after.handle), "V6.00.00");
    }
    // Nothing downloaded: the controller refuses the commit.
    auto disk =
        openDisk(create("empty", ControllerDrive(true, "2", "NV0000030")), sealcore::kPathNvmeMini);
    // No image was downloaded to this drive, so the commit must come back as a failure.
    EXPECT_FALSE(ActivateFirmware(disk.handle, sealcore::kCommitActivateNow));
}
