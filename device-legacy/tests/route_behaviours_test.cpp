// What each command path does where the routes differ, as the older library
// asks them: the erase's format, the vendor commands' timing, the sector
// reads and writes, the long ATA command and a route without a download.
// One row per path, 0 to 9, on scripted devices.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "bytes/order.h"
#include "commands/firmware_download.h"
#include "commands/pass_through_variants.h"
#include "commands/vendor_commands.h"
#include "controller_scene.h"
#include "device/tests/fake_storage_device.h"
#include "operations/erase_task.h"

using namespace glimora;

namespace {

// The channels of a device that saw requests, e.g. "scsi" or "nvme miniport".
std::string channels(const FakeStorageDevice& d) {
    std::string s;
    auto add = [&s](bool used, const char* name) {
        if (!used) return;
        if (!s.empty()) s += ' ';
        s += name;
    };
    add(!d.scsiSent.empty(), "scsi");
    add(!d.nvmeSent.empty(), "nvme");
    add(!d.miniportSent.empty(), "miniport");
    return s;
}

// A device that refuses every request on every channel.
void RefuseEverything(FakeStorageDevice& d) {
    d.onScsi = [](const platform::ScsiRequest&, size_t) { return transportFailure(); };
    d.onNvme = [](const platform::NvmeRequest&, size_t) { return platform::NvmeResult{}; };
    d.onMiniport = [](uint8_t*, size_t) { return platform::MiniportResult{false, EIO}; };
}

// Requests of every channel, and the time-out of the first.
size_t requests(const FakeStorageDevice& d) {
    return d.scsiSent.size() + d.nvmeSent.size() + d.miniportSent.size();
}
uint32_t firstTimeout(const FakeStorageDevice& d) {
    if (!d.scsiSent.empty()) return d.scsiSent[0].timeout;
    if (!d.nvmeSent.empty()) return d.nvmeSent[0].timeoutSeconds;
    if (!d.miniportSent.empty()) return bytes::le32(d.miniportSent[0].block.data() + 12);
    return 0;
}

}  // namespace

TEST(RouteBehaviours, TheErasesFormatGoesWhereEachRouteSendsIt) {
    // The route's own device and transport; the 0xA1 and 0xE4/0xE5 bridges
    // with a 512-byte data-in phase. Route 7 and the ATA routes format nothing.
    struct Case {
        uint8_t path;
        const char* first;   // channels of the handle's first device
        const char* second;  // and of its second
    } cases[] = {
        {sealcore::kPathSat, "", ""},
        {sealcore::kPathAtaDirect, "", ""},
        {sealcore::kPathNvmeStorage, "", "nvme"},
        {sealcore::kPathNvmeMini, "miniport", ""},
        {sealcore::kPathJMicron, "", "scsi"},
        {sealcore::kPathNone, "", ""},
        {sealcore::kPathIntelNvm, "", "miniport"},
        {sealcore::kPathBridgeEa, "", ""},
        {sealcore::kPathRealtek, "scsi", ""},
        {9, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.path));
        FakeStorageDevice first;
        FakeStorageDevice second;
        NvmeFormat(sealcore::DriveHandle{&first, &second, c.path, 0}, 1, 0x200, nullptr);
        EXPECT_EQ(channels(first), c.first);
        EXPECT_EQ(channels(second), c.second);
        for (const FakeStorageDevice* d : {&first, &second}) {
            if (d->scsiSent.size() < 2) continue;
            EXPECT_EQ(d->scsiSent[1].direction, platform::Direction::FromDevice);
            EXPECT_EQ(d->scsiSent[1].length, 512u);
        }
        for (const auto& command : first.nvmeCommands) EXPECT_EQ(command[0], 0x80);
        for (const auto& command : second.nvmeCommands) EXPECT_EQ(command[0], 0x80);
    }
}

TEST(RouteBehaviours, VendorCommandsTakeTheirRoutesTimeOutAndTries) {
    // Against a drive that refuses everything, so each try shows. The vendor
    // data-out command: the storage stack 10 s, the miniports 30 s and 4
    // tries, the 0xA1 bridge 3 tries, nothing elsewhere. The code write: 30 s,
    // 4 tries, once through a USB bridge, nothing on the ATA routes.
    struct Case {
        uint8_t path;
        size_t dataSent;
        uint32_t dataTimeout;
        size_t codeSent;
    } cases[] = {
        {sealcore::kPathSat, 0, 0, 0},          {sealcore::kPathAtaDirect, 0, 0, 0},
        {sealcore::kPathNvmeStorage, 4, 10, 4}, {sealcore::kPathNvmeMini, 4, 30, 4},
        {sealcore::kPathJMicron, 3, 30, 1},     {sealcore::kPathNone, 0, 0, 0},
        {sealcore::kPathIntelNvm, 4, 30, 4},    {sealcore::kPathBridgeEa, 0, 0, 1},
        {sealcore::kPathRealtek, 0, 0, 1},      {9, 0, 0, 0},
    };
    VendorCommandSet vc(glimoratest::TestTexts());
    const VendorBlock block = VcCommitBlock(1, 1);
    const std::vector<uint8_t> code(512, 0x5A);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.path));
        FakeStorageDevice data;
        RefuseEverything(data);
        EXPECT_FALSE(vc.VcCommand(sealcore::DriveHandle{&data, &data, c.path, 0}, block.data(),
                                  block.size(), 1, kVcSubBlock));
        EXPECT_EQ(requests(data), c.dataSent);
        EXPECT_EQ(firstTimeout(data), c.dataTimeout);

        FakeStorageDevice written;
        RefuseEverything(written);
        EXPECT_FALSE(vc.WriteCodeNvme(sealcore::DriveHandle{&written, &written, c.path, 0},
                                      code.data(), code.size(), 0, 0, true, nullptr));
        EXPECT_EQ(requests(written), c.codeSent);
        EXPECT_EQ(firstTimeout(written), c.codeSent ? 30u : 0u);
    }
}

TEST(RouteBehaviours, SectorsAndTheLongAtaCommandByRoute) {
    // The directly attached drive reads and writes by the task file (carried
    // as ATA PASS-THROUGH(16) here), every other route by READ(10) and
    // WRITE(10). ERASE UNIT gets its whole time-out on both ATA routes; an
    // NVMe route sends it as an admin command with the route's own.
    struct Case {
        uint8_t path;
        uint8_t readCdb;
        uint8_t writeCdb;
        uint32_t eraseTimeout;  // 0: no ATA route
    } cases[] = {
        {sealcore::kPathSat, 0x28, 0x2A, 7200},      {sealcore::kPathAtaDirect, 0x85, 0x85, 7200},
        {sealcore::kPathNvmeStorage, 0x28, 0x2A, 0}, {sealcore::kPathNvmeMini, 0x28, 0x2A, 0},
        {sealcore::kPathJMicron, 0x28, 0x2A, 0},     {sealcore::kPathNone, 0x28, 0x2A, 0},
        {sealcore::kPathIntelNvm, 0x28, 0x2A, 0},    {sealcore::kPathBridgeEa, 0x28, 0x2A, 0},
        {sealcore::kPathRealtek, 0x28, 0x2A, 0},     {9, 0x28, 0x2A, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.path));
        FakeStorageDevice fake;
        const sealcore::DriveHandle drive{&fake, &fake, c.path, 0};
        std::vector<uint8_t> sector(512, 0x33);
        EXPECT_TRUE(ReadSectorsDirect(drive, 8, sector.data(), 1));
        EXPECT_TRUE(WriteSectorsDirect(drive, 8, sector.data(), 1));
        ASSERT_EQ(fake.scsiSent.size(), 2u);
        EXPECT_EQ(fake.scsiSent[0].cdb[0], c.readCdb);
        EXPECT_EQ(fake.scsiSent[1].cdb[0], c.writeCdb);
        EXPECT_EQ(fake.scsiSent[0].timeout, 10u);
        if (c.readCdb == 0x85) {
            EXPECT_EQ(fake.scsiSent[0].cdb[14], 0x25);  // READ DMA EXT
            EXPECT_EQ(fake.scsiSent[1].cdb[14], 0x35);  // WRITE DMA EXT
            EXPECT_EQ(fake.scsiSent[1].dataOut, sector);
        }

        if (!c.eraseTimeout) continue;
        FakeStorageDevice erased;
        EXPECT_TRUE(SecurityEraseUnit(sealcore::DriveHandle{&erased, &erased, c.path, 0},
                                      sector.data(), 7200));
        ASSERT_EQ(erased.scsiSent.size(), 1u);
        EXPECT_EQ(erased.scsiSent[0].cdb[14], 0xF4);
        EXPECT_EQ(erased.scsiSent[0].timeout, c.eraseTimeout);
    }
    FakeStorageDevice nvme;
    std::vector<uint8_t> sector(512);
    EXPECT_TRUE(SecurityEraseUnit(
        sealcore::DriveHandle{&nvme, &nvme, sealcore::kPathNvmeStorage, 0}, sector.data(), 7200));
    ASSERT_EQ(nvme.nvmeSent.size(), 1u);
    EXPECT_EQ(nvme.nvmeCommands[0][0], 0xF4);
    EXPECT_EQ(nvme.nvmeSent[0].timeoutSeconds, 30u);
}

TEST(RouteBehaviours, ARouteWithoutADownloadRefusesBeforeAnyCommand) {
    for (uint8_t path : {uint8_t(sealcore::kPathNone), uint8_t(9)}) {
        FakeStorageDevice fake;
        std::vector<uint8_t> image(512, 1);
        const platform::Status s = DownloadScanCode(sealcore::DriveHandle{&fake, &fake, path, 0},
                                                    image.data(), image.size(), true, 0);
        EXPECT_EQ(s.error, ENOTSUP) << int(path);
        EXPECT_TRUE(s.message.empty()) << int(path);
        EXPECT_EQ(requests(fake), 0u) << int(path);
    }
}
