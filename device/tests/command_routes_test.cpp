// What each ATA/NVMe route sends and how it reads the replies, as byte tables.
#include <gtest/gtest.h>

#include <chrono>

#include "device/transport/command_route.h"
#include "device/transport/device_sleep.h"
#include "device/transport/drive_commands.h"
#include "fake_storage_device.h"

namespace sealcore {

using Bytes = std::vector<uint8_t>;

namespace {

// Turns the fixed arrays returned by the builders into vectors, so EXPECT_EQ can compare them with
// the table rows and print them.
template <size_t N>
Bytes asBytes(const std::array<uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

// This is a little-endian read with no bounds check, so callers keep off+4 within the vector.
uint32_t le32(const Bytes& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Records the pauses instead of sleeping.
struct SleepRecorder {
    std::vector<long> pauses;
    platform::Sleeper previous;
    // The constructor installs a sleeper that records milliseconds and keeps the previous one. The
    // destructor puts the previous sleeper back, so each case sees only its own pauses and later
    // tests sleep normally.
    SleepRecorder() {
        previous =
            SetDeviceSleeper([this](std::chrono::milliseconds d) { pauses.push_back(d.count()); });
    }
    ~SleepRecorder() { SetDeviceSleeper(previous); }
};

// The same fake serves as both devices of the handle. Controller code 30 is the default, and it
// selects the timed admin form on the storage route.
DriveHandle on(FakeStorageDevice& dev, uint8_t path, uint8_t controller = 30) {
    return DriveHandle{&dev, &dev, path, controller};
}

}  // namespace

// The protocol depends on both command and direction. 0x25 gives 10 for data-in but 4 for
// data-out, and 0xCA gives 11 for data-out but 4 for data-in.
TEST(SatRoute, ProtocolTable) {
    struct Case {
        uint8_t command;
        uint8_t direction;
        uint8_t protocol;
    } cases[] = {
        {0x06, kDataOut, 11}, {0xCA, kDataOut, 11}, {0xEB, kNoData, 11},  {0x30, kDataOut, 5},
        {0x92, kDataOut, 5},  {0xFD, kDataOut, 5},  {0x61, kDataOut, 12}, {0x64, kDataOut, 12},
        {0x25, kDataIn, 10},  {0xC8, kDataIn, 10},  {0x60, kDataIn, 12},  {0x65, kDataIn, 12},
        {0xEC, kDataIn, 4},   {0xB0, kDataIn, 4},   {0x25, kDataOut, 4},  {0xCA, kDataIn, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SatProtocolForCommand(c.command, c.direction), c.protocol) << int(c.command);
    }
}

// Byte 1 in these rows is the table's protocol times two plus one: identify 4 gives 0x09, read dma
// ext 10 gives 0x15, write dma 11 gives 0x17 and download microcode 5 gives 0x0B. In the 48-bit
// row, count 0x0102 lands as bytes 5 and 6, and LBA byte 0x12 lands at byte 7.
TEST(SatRoute, CdbLayout) {
    struct Case {
        const char* name;
        AtaCommand cmd;
        Bytes want;
    } cases[] = {
        {"identify",
         {0xEC, 0, 0, 1, kDataIn, 0xD0, 0xE0},
         {0x85, 0x09, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0xEC, 0}},
        {"read dma ext, 48-bit LBA",
         {0x25, 0xABCD, 0x12345678, 0x0102, kDataIn, 0, 0x40},
         {0x85, 0x15, 0x0E, 0, 0, 0x01, 0x02, 0x12, 0x78, 0xCD, 0x56, 0xAB, 0x34, 0x40, 0x25, 0}},
        {"write dma, out",
         {0xCA, 0, 0x00000010, 8, kDataOut, 0x0102, 0xE0},
         {0x85, 0x17, 0x06, 0x01, 0x02, 0, 8, 0, 0x10, 0, 0, 0, 0, 0xE0, 0xCA, 0}},
        {"non-data",
         {0xE7, 0, 0, 0, kNoData, 0, 0xA0},
         {0x85, 0x07, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xE7, 0}},
        {"download microcode",
         {0x92, 0, 0x00345678, 0x0203, kDataOut, 0x03, 0},
         {0x85, 0x0B, 0x06, 0, 0x03, 0, 0x03, 0x34, 0x02, 0, 0x78, 0, 0x56, 0, 0x92, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(asBytes(BuildSatCdb(c.cmd)), c.want) << c.name;
}

// Data-in with one sector becomes a 512-byte FromDevice request, and data-out with two sectors
// sends all 1024 bytes. A null buffer with count 0 is sent with length 0 and byte 1 of 0x07, the
// non-data form, even though kDataIn was passed.
TEST(SatRoute, SendsThroughScsiByDirection) {
    FakeStorageDevice dev;
    Bytes buffer(1024, 0x11);
    EXPECT_TRUE(SendDeviceCommand(on(dev, kPathSat), 0xB0, 0, 0xC24F00, buffer.data(), 1, kDataIn,
                                  0xD0, 0xA0, 10, 4));
    EXPECT_TRUE(SendDeviceCommand(on(dev, kPathSat), 0xB0, 0, 0xC24F00, buffer.data(), 2, kDataOut,
                                  0xD6, 0xA0, 10, 4));
    EXPECT_TRUE(SendDeviceCommand(on(dev, kPathSat), 0xE7, 0, 0, nullptr, 0, kDataIn, 0, 0, 10, 4));
    ASSERT_EQ(dev.scsiSent.size(), 3u);
    EXPECT_EQ(dev.scsiSent[0].direction, platform::Direction::FromDevice);
    EXPECT_EQ(dev.scsiSent[0].length, 512u);
    EXPECT_EQ(dev.scsiSent[1].direction, platform::Direction::ToDevice);
    EXPECT_EQ(dev.scsiSent[1].dataOut, Bytes(1024, 0x11));
    EXPECT_EQ(dev.scsiSent[2].length, 0u);
    EXPECT_EQ(dev.scsiSent[2].cdb[1], 0x07);
}

// Every request has length 40 and a 10 s time-out, and the data length is count times 512. In the
// rows, 0x02 appears on data-in and 0x04 on data-out. 0x10 appears on the DMA commands and 0x08 on
// the ext ones, and only the ext rows fill the previous task file. 0x39 + 0xC3 is 0xFC, which
// shows up at current byte 6.
TEST(DirectAtaRoute, RequestLayout) {
    struct Case {
        const char* name;
        AtaCommand cmd;
        uint16_t flags;
        uint32_t length;
        Bytes previous;
        Bytes current;
    } cases[] = {
        {"identify",
         {0xEC, 0, 0, 1, kDataIn, 0xD0, 0xE0},
         0x02,
         512,
         Bytes(8, 0),
         {0xD0, 1, 0, 0, 0, 0xE0, 0xEC, 0}},
        {"read dma ext",
         {0x25, 0x00AB, 0x12345678, 0x0102, kDataIn, 0, 0x40},
         0x02 | 0x10 | 0x08,
         0x0102 * 512,
         {0, 0x01, 0x12, 0xAB, 0x00, 0, 0, 0},
         {0, 0x02, 0x78, 0x56, 0x34, 0x40, 0x25, 0}},
        {"write dma",
         {0xCA, 0, 0x10, 8, kDataOut, 0, 0xE0},
         0x04 | 0x10,
         4096,
         Bytes(8, 0),
         {0, 8, 0x10, 0, 0, 0xE0, 0xCA, 0}},
        {"write multiple ext (pio 48)",
         {0x39 + 0xC3, 0, 5, 1, kDataOut, 0x0201, 0xE0},
         0x04 | 0x08,
         512,
         {0x02, 0, 0, 0, 0, 0, 0, 0},
         {0x01, 1, 5, 0, 0, 0xE0, 0xFC, 0}},
        {"non-data",
         {0xE7, 0, 0, 0, kNoData, 0, 0xA0},
         0,
         0,
         Bytes(8, 0),
         {0, 0, 0, 0, 0, 0xA0, 0xE7, 0}},
        {"download microcode",
         {0x92, 0, 0x00345678, 0x0203, kDataOut, 0x03, 0},
         0x04,
         0x0203 * 512,
         Bytes(8, 0),
         {0x03, 0x03, 0x02, 0x78, 0x56, 0, 0x92, 0}},
    };
    for (const auto& c : cases) {
        const AtaPassThroughRequest r = BuildAtaPassThrough(c.cmd);
        EXPECT_EQ(r.length, 40) << c.name;
        EXPECT_EQ(r.ataFlags, c.flags) << c.name;
        EXPECT_EQ(r.dataTransferLength, c.length) << c.name;
        EXPECT_EQ(r.timeOutValue, 10u) << c.name;
        const auto* prev = reinterpret_cast<const uint8_t*>(&r.previousTaskFile);
        const auto* cur = reinterpret_cast<const uint8_t*>(&r.currentTaskFile);
        EXPECT_EQ(Bytes(prev, prev + 8), c.previous) << c.name;
        EXPECT_EQ(Bytes(cur, cur + 8), c.current) << c.name;
    }
}

// The direct route goes out as one SCSI pass-through. The caller's time-out of 99 and 9 tries give
// way to 10 s and a single try. Its byte 1 (0x0D) differs from the SAT route's CDB for the same
// command.
TEST(DirectAtaRoute, CarriedAsSatWithTheSameRegisters) {
    FakeStorageDevice dev;
    Bytes buffer(0x0102 * 512);
    EXPECT_TRUE(SendDeviceCommand(on(dev, kPathAtaDirect), 0x25, 0x00AB, 0x12345678, buffer.data(),
                                  0x0102, kDataIn, 0, 0x40, 99, 9));
    ASSERT_EQ(dev.scsiSent.size(), 1u);  // one try, whatever the caller asked
    EXPECT_EQ(dev.scsiSent[0].cdb, (Bytes{0x85, 0x0D, 0x0E, 0, 0, 0x01, 0x02, 0x12, 0x78, 0xAB,
                                          0x56, 0x00, 0x34, 0x40, 0x25, 0}));
    EXPECT_EQ(dev.scsiSent[0].timeout, 10u);
    EXPECT_EQ(dev.scsiSent[0].length, 0x0102u * 512);
}

TEST(DirectAtaRoute, TheDevicesAtaStatusDecides) {
    // ATA Status Return descriptor: status at descriptor byte 13.
    auto descriptorSense = [](uint8_t key, uint8_t status) {
        Bytes s(8 + 14, 0);
        s[0] = 0x72;
        s[1] = key;
        s[3] = 0x1D;
        s[7] = 14;
        s[8] = 0x09;
        s[9] = 0x0C;
        s[8 + 13] = status;
        return s;
    };
    struct Case {
        const char* name;
        platform::ScsiResult result;
        bool want;
    } cases[] = {
        {"good",
         [] {
             platform::ScsiResult r;
             r.ok = true;
             return r;
         }(),
         true},
        {"registers returned, status ready",
         scsiFailure(0x01, 0x00, 0x1D, descriptorSense(1, 0x50)), true},
        {"registers returned, ERR", scsiFailure(0x01, 0x00, 0x1D, descriptorSense(1, 0x51)), false},
        {"registers returned, DF", scsiFailure(0x01, 0x00, 0x1D, descriptorSense(1, 0x70)), false},
        {"aborted command", scsiFailure(0x0B, 0x00, 0x00, descriptorSense(0x0B, 0x51)), false},
        {"transport", transportFailure(), false},
    };
    for (const auto& c : cases) {
        FakeStorageDevice dev;
        dev.onScsi = [&](const platform::ScsiRequest&, size_t) { return c.result; };
        uint8_t id[512];
        EXPECT_EQ(IdentifyDevice(on(dev, kPathAtaDirect), id, 0, 0).ok(), c.want) << c.name;
    }
    // In fixed-format sense with 0x00/0x1D at bytes 12 and 13, the status is read from byte 4.
    // With 0x24/0x00 there is no status.
    const Bytes fixed = {0x70, 0, 0x01, 0x04, 0x51, 0, 0, 10, 0, 0, 0, 0, 0x00, 0x1D};
    EXPECT_EQ(AtaStatusFromSense(fixed.data(), fixed.size()), 0x51);
    const Bytes none = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};
    EXPECT_EQ(AtaStatusFromSense(none.data(), none.size()), std::nullopt);
}

// All 256 codes are tried, and each sends exactly one NVMe request. Only codes 10, 11, 12 and 14
// give 10 s; the others give 30 s.
TEST(StorageRoute, TheControllerCodeChoosesTheAdminCommandForm) {
    // The 5216 and 5220 controllers (codes 10, 11, 12, 14) take the plain
    // form with its own 10 s; every other code the timed one with 30 s.
    for (int code = 0; code < 256; ++code) {
        FakeStorageDevice dev;
        Bytes data(512, 0);
        EXPECT_TRUE(SendDeviceCommand(on(dev, kPathNvmeStorage, uint8_t(code)), 0xC2, 0, 0,
                                      data.data(), 1, kDataIn, 0, 0, 10, 4))
            << code;
        ASSERT_EQ(dev.nvmeSent.size(), 1u) << code;
        const bool plain = code == 10 || code == 11 || code == 12 || code == 14;
        EXPECT_EQ(dev.nvmeSent[0].timeoutSeconds, plain ? 10u : 30u) << code;
    }
}

// Offsets are byte positions in the 64-byte entry: 4 is the namespace, and 40, 44, 56 and 60 are
// dwords 10, 11, 14 and 15.
TEST(NvmeCommands, SubmissionEntries) {
    struct Case {
        const char* name;
        NvmeCommand cmd;
        std::vector<std::pair<size_t, uint32_t>> dwords;  // byte offset, value
        uint8_t opcode;
    } cases[] = {
        {"vendor command, 0xFC becomes 0xFE",
         NvmeAdminFromDeviceCommand(0xFC, 0x1234, 0x89ABCDEF, 2),
         {{4, 0}, {40, 256}, {56, 0x89ABCDEF}, {60, 0x1234}},
         0xFE},
        {"vendor command", NvmeAdminFromDeviceCommand(0xC0, 0, 7, 0), {{40, 0}, {56, 7}}, 0xC0},
        {"identify controller", NvmeIdentifyCommand(1, 0), {{4, 0}, {40, 1}}, 0x06},
        {"identify namespace", NvmeIdentifyCommand(0, 1), {{4, 1}, {40, 0}}, 0x06},
        {"smart log",
         NvmeGetLogPageCommand(0x02, 512, 9, false),
         {{4, 0xFFFFFFFF}, {40, 0x007F0002}, {44, 0}},
         0x02},
        {"log with extra (IntelNvm)",
         NvmeGetLogPageCommand(0xC0, 4096, 9, true),
         {{40, 0x03FF00C0}, {44, 9}},
         0x02},
        {"format", NvmeFormatCommand(1, 0x200), {{4, 1}, {40, 0x200}}, 0x80},
    };
    for (const auto& c : cases) {
        const auto raw = c.cmd.bytes();
        const Bytes b(raw.begin(), raw.end());
        EXPECT_EQ(b[0], c.opcode) << c.name;
        for (auto [off, value] : c.dwords) EXPECT_EQ(le32(b, off), value) << c.name << " @" << off;
        // Parsing the bytes back and serializing them again must give the same 64 bytes.
        EXPECT_EQ(asBytes(NvmeCommand::fromBytes(raw.data()).bytes()), b) << c.name;
    }
    // The completion's dword 3 is judged by its bits 17 to 24 only. Bit 16 (0x0001FFFF) and the
    // bits above 24 (0x02000000, 0xFE000000) still count as ok.
    struct Status {
        uint32_t dw3;
        bool ok;
    } statuses[] = {{0, true},           {0x0001FFFF, true}, {0x00020000, false},
                    {0x01FE0000, false}, {0x02000000, true}, {0xFE000000, true}};
    for (const auto& s : statuses) {
        uint8_t completion[16] = {};
        putLe32(completion + 12, s.dw3);
        EXPECT_EQ(NvmeCompletionOk(completion), s.ok) << std::hex << s.dw3;
    }
}

// There is a 100 ms pause after every attempt, the successful one included. With 0 failures there
// is 1 pause, with 2 failures 3 attempts and 3 pauses, and with 5 failures 5 attempts, no success
// and 5 pauses.
TEST(StorageRoute, IdentifyTriesFiveTimesWithAPauseAfterEach) {
    struct Case {
        int failures;
        bool want;
        size_t pauses;
    } cases[] = {{0, true, 1}, {2, true, 3}, {5, false, 5}};
    for (const auto& c : cases) {
        SleepRecorder sleeps;
        FakeStorageDevice dev;
        dev.onNvme = [&](const platform::NvmeRequest& r, size_t i) {
            platform::NvmeResult res;
            if (static_cast<int>(i) < c.failures) {
                res.systemError = EIO;
                return res;
            }
            std::memset(r.data, 0x3C, r.length);
            res.ok = true;
            return res;
        };
        Bytes id(4096, 0);
        // Only the low two bits of 5 are used, which gives 1; byte 40 of the sent command carries
        // that 1.
        EXPECT_EQ(IdentifyDevice(on(dev, kPathNvmeStorage), id.data(), 5 /* & 3 = 1 */, 0).ok(),
                  c.want);
        EXPECT_EQ(sleeps.pauses, std::vector<long>(c.pauses, 100));
        ASSERT_FALSE(dev.nvmeCommands.empty());
        const Bytes cmd(dev.nvmeCommands[0].begin(), dev.nvmeCommands[0].end());
        EXPECT_EQ(cmd[0], 0x06);
        EXPECT_EQ(le32(cmd, 40), 1u);
        EXPECT_EQ(dev.nvmeSent[0].length, 4096u);
        // On failure the caller's buffer stays zero, so data is copied only after success.
        EXPECT_EQ(id[0], c.want ? 0x3C : 0);
    }
}

// Only a rejected request (EAGAIN) is retried, with a 1000 ms pause between attempts but none
// after the last. There are at most 3 attempts. A result that is neither ok nor an error ends it
// after one attempt.
TEST(StorageRoute, AdminCommandRetriesOnlyRejectedRequests) {
    struct Case {
        const char* name;
        std::vector<int> outcomes;  // per attempt: 0 ok, 1 rejected, 2 completed with error
        bool want;
        size_t attempts;
        std::vector<long> pauses;
    } cases[] = {
        {"ok", {0}, true, 1, {}},
        {"rejected then ok", {1, 0}, true, 2, {1000}},
        {"rejected three times", {1, 1, 1}, false, 3, {1000, 1000}},
        {"device error is final", {2}, false, 1, {}},
    };
    for (const auto& c : cases) {
        SleepRecorder sleeps;
        FakeStorageDevice dev;
        // The fake indexes outcomes by attempt, so each case lists one outcome per attempt it
        // allows.
        dev.onNvme = [&](const platform::NvmeRequest& r, size_t i) {
            platform::NvmeResult res;
            if (c.outcomes[i] == 1) res.systemError = EAGAIN;
            if (c.outcomes[i] == 0) {
                res.ok = true;
                std::memset(r.data, 0x77, r.length);
            }
            return res;
        };
        Bytes data(512, 0);
        // Controller code 10 picks the plain storage-protocol form.
        EXPECT_EQ(SendDeviceCommand(on(dev, kPathNvmeStorage, 10), 0xC2, 0, 0, data.data(), 1,
                                    kDataIn, 0, 0, 10, 4)
                      .ok(),
                  c.want)
            << c.name;
        EXPECT_EQ(dev.nvmeSent.size(), c.attempts) << c.name;
        EXPECT_EQ(sleeps.pauses, c.pauses) << c.name;
        EXPECT_EQ(dev.nvmeSent[0].timeoutSeconds, 10u);
        EXPECT_EQ(dev.nvmeSent[0].length, 512u);  // exact length from the device
        EXPECT_EQ(data[0], c.want ? 0x77 : 0);
    }
}

// Code 30 picks the timed form. The 1024-byte transfer is rounded up to 4096, and it makes 4 tries
// with no pause whatever the caller asked. A null device fails at once.
TEST(StorageRoute, ExtendedFormRoundsAndTriesWithoutPause) {
    SleepRecorder sleeps;
    FakeStorageDevice dev;
    dev.onNvme = [](const platform::NvmeRequest&, size_t i) {
        platform::NvmeResult res;
        res.ok = i == 3;
        return res;
    };
    Bytes data(1024, 0xEE);
    EXPECT_TRUE(SendDeviceCommand(on(dev, kPathNvmeStorage, 30), 0xC1, 0, 0, data.data(), 2,
                                  kDataOut, 0, 0, 10, 1));
    ASSERT_EQ(dev.nvmeSent.size(), 4u);  // 4 tries, not the caller's
    EXPECT_EQ(dev.nvmeSent[0].length, 4096u);
    EXPECT_EQ(dev.nvmeSent[0].timeoutSeconds, 30u);
    EXPECT_TRUE(sleeps.pauses.empty());
    EXPECT_FALSE(StorageProtocolCommandEx(nullptr, NvmeCommand{}, nullptr, 0, kNoData, 0, 30, 1));
}

// The request moves 4096 bytes, but only the asked 512 reach the caller. page[511] is 511 mod 256
// = 0xFF, and the 0xCC guard byte at 512 is untouched. Dword 10 follows the 4096-byte transfer:
// 4096/4-1 = 0x3FF.
TEST(StorageRoute, LogPageCopiesTheAskedLength) {
    FakeStorageDevice dev;
    dev.onNvme = [](const platform::NvmeRequest& r, size_t) {
        auto* p = static_cast<uint8_t*>(r.data);
        for (size_t i = 0; i < r.length; ++i) p[i] = static_cast<uint8_t>(i);
        platform::NvmeResult res;
        res.ok = true;
        return res;
    };
    Bytes page(512 + 4, 0xCC);
    EXPECT_TRUE(NvmeGetLogPage(on(dev, kPathNvmeStorage), page.data(), 512, 0x02, 0, nullptr));
    EXPECT_EQ(dev.nvmeSent[0].length, 4096u);
    const Bytes cmd(dev.nvmeCommands[0].begin(), dev.nvmeCommands[0].end());
    EXPECT_EQ(le32(cmd, 40), 0x03FF0002u);
    EXPECT_EQ(page[511], 0xFF);
    EXPECT_EQ(page[512], 0xCC);
}

// The block has a 28 at 0, its signature at 4, the time-out at 12, the data size after the 28-byte
// header at 24, the command at 52..116, the direction at 132 (0 when the length is 0), the length
// at 140, the out size at 148 and the data from 152. The in and out sizes are 152 plus the data on
// their side, or 153 otherwise, and the block takes the larger.
TEST(MiniportRoutes, NvmeMiniBlockLayout) {
    const NvmeCommand cmd = NvmeIdentifyCommand(1, 0);
    struct Case {
        uint8_t direction;
        uint32_t length;
        size_t in;
        size_t out;
    } cases[] = {
        {kDataIn, 4096, 153, 152 + 4096}, {kDataOut, 512, 152 + 512, 153}, {kNoData, 0, 153, 153}};
    for (const auto& c : cases) {
        Bytes data(c.length, 0xAB);
        const Bytes b = nvme_mini::Build(cmd, data.data(), c.length, c.direction, 0, 30);
        EXPECT_EQ(nvme_mini::InLength(c.direction, c.length), c.in);
        EXPECT_EQ(nvme_mini::OutLength(c.direction, c.length), c.out);
        ASSERT_EQ(b.size(), std::max(c.in, c.out));
        EXPECT_EQ(le32(b, 0), 28u);
        EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 12), "NvmeMini");
        EXPECT_EQ(le32(b, 12), 30u);
        EXPECT_EQ(le32(b, 16), 0xE0002000u);
        EXPECT_EQ(le32(b, 24), c.in - 28);
        EXPECT_EQ(Bytes(b.begin() + 52, b.begin() + 116), asBytes(cmd.bytes()));
        EXPECT_EQ(le32(b, 132), c.length == 0 ? 0u : c.direction);
        EXPECT_EQ(le32(b, 140), c.length);
        EXPECT_EQ(le32(b, 148), c.out);
        EXPECT_EQ(b[152], c.direction == kDataOut ? 0xAB : 0x00);
    }
}

// A nonzero driver code at offset 20 counts as a failure even though the call itself succeeded.
// Identify sends four times and leaves the caller's buffer as it was.
TEST(MiniportRoutes, NvmeMiniFailsOnADriverReturnCodeAndKeepsTheBuffer) {
    FakeStorageDevice dev;
    dev.onMiniport = [](uint8_t* block, size_t) {
        putLe32(block + 20, 5);
        std::memset(block + 152, 0x99, 16);
        return platform::MiniportResult{true, 0};
    };
    Bytes id(4096, 0x11);
    EXPECT_FALSE(IdentifyDevice(on(dev, kPathNvmeMini), id.data(), 1, 0));
    EXPECT_EQ(dev.miniportSent.size(), 4u);
    EXPECT_EQ(id, Bytes(4096, 0x11));

    FakeStorageDevice good;
    // On success the data comes from offset 152 and the 16-byte completion from offset 116.
    good.onMiniport = [](uint8_t* block, size_t) {
        std::memset(block + 152, 0x42, 512);
        std::memset(block + 116, 0x00, 16);
        block[116] = 0x5E;
        return platform::MiniportResult{true, 0};
    };
    NvmeCompletion completion{};
    Bytes log(512);
    EXPECT_TRUE(NvmeGetLogPage(on(good, kPathNvmeMini), log.data(), 512, 2, 0, &completion));
    EXPECT_EQ(log[0], 0x42);
    EXPECT_EQ(completion[0], 0x5E);  // the completion reaches the caller on this route
    EXPECT_EQ(good.miniportSent[0].route, platform::MiniportRoute::NvmeMini);

    // The Linux backend has no such route: a clean failure.
    FakeStorageDevice refused;
    // A backend that refuses the route with ENOTSUP makes both miniport routes fail. A null device
    // fails as well.
    refused.onMiniport = [](uint8_t*, size_t) { return platform::MiniportResult{false, ENOTSUP}; };
    EXPECT_FALSE(IdentifyDevice(on(refused, kPathNvmeMini), id.data(), 1, 0));
    EXPECT_FALSE(IdentifyDevice(on(refused, kPathIntelNvm), id.data(), 1, 0));
    EXPECT_FALSE(
        NvmeMiniportPassThrough(nullptr, NvmeCommand{}, nullptr, 0, kNoData, 0, 30, 1, nullptr));
    EXPECT_FALSE(
        IntelNvmPassThrough(nullptr, NvmeCommand{}, nullptr, 0, kNoData, 0, 30, 1, nullptr));
}

// A driver code of 0xC0000001 is retried, so two refusals and one success make three sends. The
// block is 164 header bytes plus 512 data bytes. The command starts at 32, so dword 11 is at
// 32+44, and offsets 116 and 120 hold the data offset and length.
TEST(MiniportRoutes, IntelNvmBlockAndReturnCode) {
    FakeStorageDevice dev;
    dev.address = {4, 2, 0, 0};
    Bytes log(512, 0);
    dev.onMiniport = [](uint8_t* block, size_t i) {
        if (i < 2) putLe32(block + 20, 0xC0000001);  // the driver refused the first two
        std::memset(block + 164, 0x24, 512);
        return platform::MiniportResult{true, 0};
    };
    EXPECT_TRUE(NvmeGetLogPage(on(dev, kPathIntelNvm), log.data(), 512, 0x02, 0x77, nullptr));
    ASSERT_EQ(dev.miniportSent.size(), 3u);
    const Bytes& b = dev.miniportSent[0].block;
    EXPECT_EQ(dev.miniportSent[0].route, platform::MiniportRoute::IntelNvm);
    ASSERT_EQ(b.size(), 164u + 512);
    EXPECT_EQ(le32(b, 0), 28u);
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 12), "IntelNvm");
    EXPECT_EQ(le32(b, 12), 30u);
    EXPECT_EQ(le32(b, 16), 0xF0002808u);
    EXPECT_EQ(le32(b, 24), 512u + 136);
    EXPECT_EQ(b[28], 1);
    EXPECT_EQ(b[29], 2);  // path id
    EXPECT_EQ(b[32], 0x02);
    EXPECT_EQ(le32(b, 32 + 44), 0x77u);  // dword 11 carries the extra argument here
    EXPECT_EQ(le32(b, 112), 0u);
    EXPECT_EQ(le32(b, 116), 164u);
    EXPECT_EQ(le32(b, 120), 512u);
    EXPECT_EQ(log[0], 0x24);
}

TEST(BridgeRoutes, JMicronSequence) {
    FakeStorageDevice dev;
    uint32_t status = 0;
    // The third request, i == 2, reads the reply block, with bytes 8..23 set to their index and
    // the status written at 20. Other data-in requests are filled with 0x61.
    dev.onScsi = [&](const platform::ScsiRequest& r, size_t i) {
        if (i == 2) {
            auto* p = static_cast<uint8_t*>(r.data);
            std::memcpy(p, "NVME", 4);
            for (int k = 8; k < 24; ++k) p[k] = static_cast<uint8_t>(k);
            putLe32(p + 20, status);
        } else if (r.direction == platform::Direction::FromDevice && r.length > 0) {
            std::memset(r.data, 0x61, r.length);
        }
        platform::ScsiResult ok;
        ok.ok = true;
        return ok;
    };
    Bytes id(4096);
    EXPECT_TRUE(IdentifyDevice(on(dev, kPathJMicron), id.data(), 1, 0));
    ASSERT_EQ(dev.scsiSent.size(), 3u);
    // There are three CDBs. The first sends a 512-byte block that begins with the text and has the
    // opcode at byte 8. The second moves the data, and the third reads the reply.
    EXPECT_EQ(dev.scsiSent[0].cdb, (Bytes{0xA1, 0x80, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dev.scsiSent[0].dataOut.size(), 512u);
    EXPECT_EQ(std::string(dev.scsiSent[0].dataOut.begin(), dev.scsiSent[0].dataOut.begin() + 4),
              "NVME");
    EXPECT_EQ(dev.scsiSent[0].dataOut[8], 0x06);
    EXPECT_EQ(dev.scsiSent[1].cdb, (Bytes{0xA1, 0x82, 0, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dev.scsiSent[2].cdb, (Bytes{0xA1, 0x8F, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(id[0], 0x61);

    // Status bits set: false, but the completion is filled.
    dev.scsiSent.clear();
    status = 0x00020000;
    NvmeCompletion completion{};
    Bytes scratch(512);
    EXPECT_FALSE(JMicronNvmePassThrough(&dev, NvmeFormatCommand(1, 0), nullptr, 0, kNoData, true,
                                        30, 1, &completion));
    EXPECT_EQ(dev.scsiSent[1].cdb, (Bytes{0xA1, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dev.scsiSent[1].direction, platform::Direction::FromDevice);
    EXPECT_EQ(dev.scsiSent[1].length, 0u);
    // The completion is the 16 reply bytes from offset 8. completion[0] is p[8] = 8, and bytes 12
    // and 14 come from status 0x00020000 written at reply offset 20.
    EXPECT_EQ(completion[0], 8);
    EXPECT_EQ(completion[12], 0x00);
    EXPECT_EQ(completion[14], 0x02);
    // A length of 0x123456 is stored big-endian in bytes 3..5.
    EXPECT_EQ(jmicron::DataCdb(false, kDataOut, 0x123456)[1], 0x03);
    EXPECT_EQ(asBytes(jmicron::DataCdb(false, kDataOut, 0x123456)),
              (Bytes{0xA1, 0x03, 0, 0x12, 0x34, 0x56, 0, 0, 0, 0, 0, 0}));
}

// The first CDB sends the command as 64 bytes of data-out (byte 13 = 64). The second moves the
// data, with 512 = 0x0200 at bytes 12..13. The third reads a 16-byte completion (byte 13 = 16),
// whose byte 0 reaches the caller.
TEST(BridgeRoutes, EaSequence) {
    FakeStorageDevice dev;
    dev.onScsi = [](const platform::ScsiRequest& r, size_t i) {
        if (i == 2) {
            std::memset(r.data, 0, r.length);
            static_cast<uint8_t*>(r.data)[0] = 0xC5;
        }
        platform::ScsiResult ok;
        ok.ok = true;
        return ok;
    };
    Bytes log(512);
    NvmeCompletion completion{};
    EXPECT_TRUE(BridgeEaNvmePassThrough(&dev, NvmeGetLogPageCommand(2, 512, 0, false), log.data(),
                                        512, kDataIn, 0, 30, 4, &completion));
    ASSERT_EQ(dev.scsiSent.size(), 3u);
    EXPECT_EQ(dev.scsiSent[0].cdb,
              (Bytes{0xEA, 0x5A, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0}));
    EXPECT_EQ(dev.scsiSent[0].dataOut.size(), 64u);
    EXPECT_EQ(dev.scsiSent[1].cdb,
              (Bytes{0xEB, 0x5A, 0x81, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0}));
    EXPECT_EQ(dev.scsiSent[2].cdb,
              (Bytes{0xEB, 0x5A, 0x82, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0}));
    EXPECT_EQ(completion[0], 0xC5);
    // The length is stored big-endian in bytes 10..13. With no data the first byte is 0xEB instead
    // of 0xEA.
    EXPECT_EQ(asBytes(bridge_ea::DataCdb(0, kDataOut, 0x01020304)),
              (Bytes{0xEA, 0x5A, 0x81, 0, 2, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(asBytes(bridge_ea::DataCdb(0, kNoData, 0))[0], 0xEB);

    FakeStorageDevice bad;
    bad.onScsi = [](const platform::ScsiRequest& r, size_t i) {
        if (i == 2) {
            std::memset(r.data, 0, r.length);
            // Status 0x00040000 in the completion's dword 3 falls in bits 17..24, so the call
            // fails.
            putLe32(static_cast<uint8_t*>(r.data) + 12, 0x00040000);
        }
        platform::ScsiResult ok;
        ok.ok = true;
        return ok;
    };
    EXPECT_FALSE(
        BridgeEaNvmePassThrough(&bad, NvmeCommand{}, nullptr, 0, kNoData, 0, 30, 1, nullptr));
}

TEST(BridgeRoutes, RealtekSequence) {
    FakeStorageDevice dev;
    Bytes id(4096);
    EXPECT_TRUE(IdentifyDevice(on(dev, kPathRealtek), id.data(), 1, 0));
    ASSERT_EQ(dev.scsiSent.size(), 3u);
    EXPECT_EQ(dev.scsiSent[0].cdb,
              (Bytes{0xE5, 0x00, 0x40, 0xF7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dev.scsiSent[1].cdb,
              (Bytes{0xE4, 0x00, 0x10, 0xF8, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dev.scsiSent[2].cdb,
              (Bytes{0xE4, 0x10, 0x10, 0xF9, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // No data: an empty data-out.
    FakeStorageDevice none;
    EXPECT_TRUE(
        RealtekNvmePassThrough(&none, NvmeCommand{}, nullptr, 0, kNoData, 0, 30, 1, nullptr));
    EXPECT_EQ(none.scsiSent[1].cdb[0], 0xE5);
    EXPECT_EQ(none.scsiSent[1].cdb[6], 0);
    // The length 0x04030201 is split: its low 16 bits go little-endian into bytes 1..2 and its
    // high 16 bits into bytes 4..5. Byte 6 is 2 for data-out, while the no-data case has 0 there.
    EXPECT_EQ(asBytes(realtek::DataCdb(kDataOut, 0x04030201)),
              (Bytes{0xE5, 0x01, 0x02, 0xF8, 0x03, 0x04, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A missing route, an unknown path 9, an NVMe log page on SAT and a format on a route without NVMe
// all fail before any request is sent. A null handle also fails.
TEST(Router, RoutesWithoutATransportSendNothing) {
    FakeStorageDevice dev;
    Bytes buffer(4096);
    EXPECT_FALSE(IdentifyDevice(on(dev, kPathNone), buffer.data(), 1, 0));
    EXPECT_FALSE(IdentifyDevice(on(dev, 9), buffer.data(), 1, 0));
    EXPECT_FALSE(
        SendDeviceCommand(on(dev, kPathNone), 0xC0, 0, 0, buffer.data(), 1, kDataIn, 0, 0, 10, 1));
    EXPECT_FALSE(NvmeGetLogPage(on(dev, kPathSat), buffer.data(), 512, 2, 0, nullptr));
    for (uint8_t path : {kPathSat, kPathAtaDirect, kPathNone, kPathBridgeEa, kPathRealtek}) {
        DriveHandle h = on(dev, path);
        EXPECT_FALSE(NvmeFormat(&h, 1, 0, nullptr)) << int(path);
    }
    EXPECT_FALSE(NvmeFormat(nullptr, 1, 0, nullptr));
    EXPECT_TRUE(dev.scsiSent.empty());
    EXPECT_TRUE(dev.nvmeSent.empty());
    EXPECT_TRUE(dev.miniportSent.empty());
}

// On the storage, JMicron and IntelNvm paths the format goes to the second device, while NvmeMini
// uses the first. That gives one NVMe request, three SCSI requests and one miniport request on the
// second device.
TEST(Router, FormatUsesTheSecondDeviceOnRoutesTwoFourSix) {
    FakeStorageDevice first;
    FakeStorageDevice second;
    for (uint8_t path : {kPathNvmeStorage, kPathJMicron, kPathIntelNvm}) {
        DriveHandle h{&first, &second, path, 30};
        NvmeFormat(&h, 1, 0x10, nullptr);
    }
    DriveHandle mini{&first, &second, kPathNvmeMini, 30};
    NvmeFormat(&mini, 1, 0x10, nullptr);
    EXPECT_EQ(second.nvmeSent.size(), 1u);
    EXPECT_EQ(second.nvmeCommands[0][0], 0x80);
    EXPECT_EQ(second.scsiSent.size(), 3u);
    EXPECT_EQ(second.scsiSent[1].length, 512u);  // JMicron: 512-byte scratch data-in
    EXPECT_EQ(second.miniportSent.size(), 1u);
    EXPECT_EQ(first.miniportSent.size(), 1u);  // NvmeMini: the first device
    EXPECT_EQ(first.miniportSent[0].route, platform::MiniportRoute::NvmeMini);
}

TEST(Router, CallerTimedNvmeCommandsUseEachRoutesTransport) {
    // The caller's time-out and tries: the storage stack's admin command, the
    // miniport block, the bridges' CDBs; nothing on the ATA routes.
    NvmeCommand commit;
    commit.opcode = 0x10;
    commit.cdw10 = 0x19;
    FakeStorageDevice storage;
    // A default result is retried here up to the caller's 3 tries at 7 s each, unlike the single
    // attempt in the admin command test.
    storage.onNvme = [](const platform::NvmeRequest&, size_t) { return platform::NvmeResult{}; };
    EXPECT_FALSE(RouteFor(kPathNvmeStorage)
                     .sendNvmeTimed(on(storage, kPathNvmeStorage), commit, nullptr, 0, kNoData, 7,
                                    3, nullptr));
    ASSERT_EQ(storage.nvmeSent.size(), 3u);
    EXPECT_EQ(storage.nvmeSent[0].timeoutSeconds, 7u);

    FakeStorageDevice mini;
    mini.onMiniport = [](uint8_t*, size_t) { return platform::MiniportResult{false, EIO}; };
    EXPECT_FALSE(
        RouteFor(kPathNvmeMini)
            .sendNvmeTimed(on(mini, kPathNvmeMini), commit, nullptr, 0, kNoData, 7, 2, nullptr));
    ASSERT_EQ(mini.miniportSent.size(), 2u);
    EXPECT_EQ(le32(mini.miniportSent[0].block, 12), 7u);  // the control block's time-out

    FakeStorageDevice ea;
    NvmeCompletion completion{};
    completion[0] = 0xAA;
    ea.onScsi = [](const platform::ScsiRequest& r, size_t) {
        platform::ScsiResult ok;
        ok.ok = true;
        if (r.length == 16 && r.data) static_cast<uint8_t*>(r.data)[0] = 0x42;
        return ok;
    };
    // The EA route takes the caller's 9 s on its first CDB, and the 16-byte read replaces the 0xAA
    // already in the completion with 0x42.
    EXPECT_TRUE(
        RouteFor(kPathBridgeEa)
            .sendNvmeTimed(on(ea, kPathBridgeEa), commit, nullptr, 0, kNoData, 9, 1, &completion));
    ASSERT_EQ(ea.scsiSent.size(), 3u);
    EXPECT_EQ(ea.scsiSent[0].timeout, 9u);
    EXPECT_EQ(completion[0], 0x42);

    FakeStorageDevice ata;
    for (uint8_t path : {kPathSat, kPathAtaDirect, kPathNone}) {
        EXPECT_FALSE(RouteFor(path).sendNvmeTimed(on(ata, path), commit, nullptr, 0, kNoData, 7, 1,
                                                  nullptr));
    }
    EXPECT_TRUE(ata.scsiSent.empty());
    EXPECT_TRUE(ata.nvmeSent.empty());
}

// A good result gives Done. Sense key 0x0B gives DeviceError, with the status taken from the
// descriptor at offset 21 when one is present and 0 when not. Other sense data and transport
// failures give RequestFailed.
TEST(DirectAtaRoute, TheRequestAsItIsTellsARefusalFromAFailure) {
    const Bytes registers = {0x72, 0x0B, 0, 0, 0, 0, 0, 14, 0x09, 0x0C, 0,
                             0x04, 0,    0, 0, 0, 0, 0, 0,  0,    0,    0x51};
    struct Case {
        platform::ScsiResult result;
        AtaDirectResult::Kind want;
        uint8_t status;
    } cases[] = {
        {[] {
             platform::ScsiResult r;
             r.ok = true;
             return r;
         }(),
         AtaDirectResult::Done, 0},
        {scsiFailure(0x0B, 0x00, 0x00, registers), AtaDirectResult::DeviceError, 0x51},
        {scsiFailure(0x0B, 0x00, 0x00), AtaDirectResult::DeviceError, 0},
        {scsiFailure(0x05, 0x24, 0x00), AtaDirectResult::RequestFailed, 0},
        {transportFailure(), AtaDirectResult::RequestFailed, 0},
    };
    const AtaPassThroughRequest request =
        BuildAtaPassThrough(AtaCommand{0x25, 0, 0, 1, kDataIn, 0, 0xE0});
    for (const auto& c : cases) {
        FakeStorageDevice dev;
        dev.onScsi = [&](const platform::ScsiRequest&, size_t) { return c.result; };
        uint8_t sector[512];
        const AtaDirectResult r = SendAtaDirect(&dev, request, sector);
        EXPECT_EQ(r.kind, c.want);
        EXPECT_EQ(r.status, c.status);
    }
}

}  // namespace sealcore
