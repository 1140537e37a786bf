/*
 * Tests the SCSI pass-through helpers and the commands built on them against FakeStorageDevice,
 * which records every request in scsiSent and answers through onScsi, called with the request and
 * its index. The cases cover bad arguments that send nothing, how the try count repeats a failed
 * command, which transfer size switches to the direct form, the byte layout of READ/WRITE(10) and
 * READ CAPACITY, how the 16-byte capacity command follows only when the 10-byte one overflows, how
 * sense data folds into one number, and how CleanDisk reports its steps.
 */
#include "device/transport/scsi_pass_through.h"

#include <gtest/gtest.h>

#include "device/report/debug_print.h"
#include "device/wire/scsi_commands.h"
#include "fake_storage_device.h"

namespace sealcore {

using Bytes = std::vector<uint8_t>;

// Each failing call has a null device, command block or data buffer with a non-zero length, and
// fails before any request reaches the device.
TEST(ScsiPassThrough, BadArgumentsSendNothing) {
    FakeStorageDevice dev;
    const uint8_t cdb[16] = {0x12};
    uint8_t data[8];
    EXPECT_FALSE(ScsiPassThroughIn(nullptr, cdb, 6, data, 8, 10, 1));
    EXPECT_FALSE(ScsiPassThroughOut(nullptr, cdb, 6, data, 8, 10, 1));
    EXPECT_FALSE(ScsiPassThroughIn(&dev, nullptr, 6, data, 8, 10, 1));
    EXPECT_FALSE(ScsiPassThroughIn(&dev, cdb, 6, nullptr, 8, 10, 1));
    EXPECT_FALSE(ScsiPassThroughDirectOut(&dev, cdb, 6, nullptr, 8, 10, 1));
    EXPECT_FALSE(ScsiPassThroughDirectIn(nullptr, cdb, 6, data, 8, 10, 1));
    EXPECT_TRUE(dev.scsiSent.empty());
    // With length 0 there is no data to move, so a null buffer is accepted.
    EXPECT_TRUE(ScsiPassThroughIn(&dev, cdb, 6, nullptr, 0, 10, 1));  // no data phase is fine
}

TEST(ScsiPassThrough, TriesAndSense) {
    struct Case {
        int tries;
        int failFirst;   // failing tries before a success
        bool senseOnly;  // the failure is sense data, not a transport error
        bool want;
        size_t sent;
    } cases[] = {
        {0, 0, false, true, 1},  // 0 counts as one try
        {0, 1, false, false, 1}, {4, 3, true, true, 4},
        {4, 4, true, false, 4},  {2, 1, false, true, 2},
    };
    // For tries 4 and failFirst 3, three requests fail and the fourth succeeds, so 4 are sent and
    // the call returns true; with failFirst 4 every try fails. Sense-only failures and transport
    // failures are both tried again, and tries 0 still sends one request.
    for (const auto& c : cases) {
        FakeStorageDevice dev;
        dev.onScsi = [&](const platform::ScsiRequest& r, size_t i) {
            if (static_cast<int>(i) < c.failFirst) {
                return c.senseOnly ? scsiFailure(0x06, 0x29, 0x00) : transportFailure();
            }
            // The fake fills the buffer only on success, so data[0] staying 0 after a failure
            // shows the caller's buffer is left as it was.
            std::memset(r.data, 0x5A, r.length);
            platform::ScsiResult ok;
            ok.ok = true;
            return ok;
        };
        const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
        Bytes data(36, 0);
        EXPECT_EQ(ScsiPassThroughIn(&dev, cdb, 6, data.data(), 36, 10, c.tries).ok(), c.want);
        EXPECT_EQ(dev.scsiSent.size(), c.sent);
        EXPECT_EQ(data[0], c.want ? 0x5A : 0x00);
        EXPECT_EQ(dev.scsiSent.back().direction, platform::Direction::FromDevice);
        EXPECT_EQ(dev.scsiSent.back().timeout, 10u);
    }
}

// The direct form's failed tries leave a line each in the debug output.
TEST(ScsiPassThrough, LargeTransfersUseTheDirectForm) {
    // Collects the debug output in lines so the exact text can be compared after the sink is
    // reset.
    std::string lines;
    SetDebugSink([&lines](std::string_view text) { lines += text; });
    FakeStorageDevice dev;
    dev.onScsi = [](const platform::ScsiRequest&, size_t) { return scsiFailure(0x03, 0x11, 0); };
    const uint8_t cdb[10] = {0x28};
    // 65536 bytes go through the buffered form and leave no line; 65537 bytes, one more, take the
    // direct form, whose failed tries each write a line: two tries give two "r1 retry 0" lines,
    // and the write with a transport failure gives "w1 retry 1".
    Bytes buffer(65537);
    EXPECT_FALSE(
        ScsiPassThroughIn(&dev, cdb, 10, buffer.data(), 65536, 10, 1));  // buffered: no line
    EXPECT_FALSE(
        ScsiPassThroughIn(&dev, cdb, 10, buffer.data(), 65537, 10, 2));  // direct: a line per try
    dev.onScsi = [](const platform::ScsiRequest&, size_t) { return transportFailure(); };
    EXPECT_FALSE(ScsiPassThroughOut(&dev, cdb, 10, buffer.data(), 65537, 10, 1));
    SetDebugSink({});
    EXPECT_EQ(lines, "r1 retry 0\nr1 retry 0\nw1 retry 1\n");
}

TEST(ScsiCommands, ReadWrite10Layout) {
    struct Case {
        Cdb10 cdb;
        Bytes want;
    } cases[] = {
        {BuildRead10(0x12345678, 0x0102), {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x01, 0x02, 0}},
        {BuildWrite10(0, 1), {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {BuildReadCapacity10(), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // READ(10) and WRITE(10) put the 32-bit block address big-endian in bytes 2 to 5 and the block
    // count big-endian in bytes 7 and 8, so 0x12345678 and 0x0102 land as shown. READ CAPACITY(16)
    // is opcode 0x9E with service action 0x10 and an allocation length of 32 in byte 13.
    for (const auto& c : cases) EXPECT_EQ(Bytes(c.cdb.begin(), c.cdb.end()), c.want);
    auto rc16 = BuildReadCapacity16();
    EXPECT_EQ(Bytes(rc16.begin(), rc16.end()),
              (Bytes{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}));
}

TEST(ScsiCommands, ReadWrite10ChooseTheFormBySize) {
    FakeStorageDevice dev;
    // 128 blocks of 512 bytes are 65536 bytes, the largest buffered size seen above; 129 blocks
    // are 66048. Block address 7 lands in byte 5 and the count in byte 8, and the write hands its
    // whole payload over in dataOut.
    Bytes buffer(129 * 512, 0xA5);
    EXPECT_TRUE(ScsiWrite10(&dev, 7, buffer.data(), 128, false, 20, 1));
    EXPECT_TRUE(ScsiRead10(&dev, 7, buffer.data(), 129, false, 20, 1));
    ASSERT_EQ(dev.scsiSent.size(), 2u);
    EXPECT_EQ(dev.scsiSent[0].length, 128u * 512);
    EXPECT_EQ(dev.scsiSent[0].dataOut.size(), 128u * 512);
    EXPECT_EQ(dev.scsiSent[0].cdb, (Bytes{0x2A, 0, 0, 0, 0, 7, 0, 0, 128, 0}));
    EXPECT_EQ(dev.scsiSent[1].cdb, (Bytes{0x28, 0, 0, 0, 0, 7, 0, 0, 129, 0}));
    EXPECT_EQ(dev.scsiSent[1].timeout, 20u);
}

TEST(ScsiCommands, ReadCapacityIs64Bit) {
    struct Case {
        Bytes rc10;
        Bytes rc16;  // empty: not asked
        uint64_t sectors;
        uint32_t block;
    } cases[] = {
        {{0x3B, 0x9E, 0x12, 0xAF, 0, 0, 2, 0}, {}, 0x3B9E12B0ull, 512},
        {{0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 2, 0}, {}, 0xFFFFFFFFull, 512},
        // 4 TB: the 10-byte form says "too large", the 16-byte form tells.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0},
         {0, 0, 0, 1, 0xD1, 0xC0, 0xBE, 0xAF, 0, 0, 2, 0},
         0x1D1C0BEB0ull,
         512},
    };
    for (const auto& c : cases) {
        FakeStorageDevice dev;
        // Request 0 gets the READ CAPACITY(10) reply and request 1 the 16-byte one. The reply
        // holds the last block address, so 0x3B9E12AF gives 0x3B9E12B0 sectors and 0xFFFFFFFE
        // gives 0xFFFFFFFF. 0xFFFFFFFF makes the 16-byte command follow, whose 8-byte address
        // 0x1D1C0BEAF plus one gives 0x1D1C0BEB0. Block bytes 0, 0, 2, 0 read as 512.
        dev.onScsi = [&](const platform::ScsiRequest& r, size_t i) {
            const Bytes& reply = i == 0 ? c.rc10 : c.rc16;
            std::memcpy(r.data, reply.data(), std::min(reply.size(), r.length));
            platform::ScsiResult ok;
            ok.ok = true;
            return ok;
        };
        uint64_t sectors = 0;
        uint32_t block = 0;
        EXPECT_TRUE(ScsiReadCapacity10(&dev, &sectors, &block));
        EXPECT_EQ(sectors, c.sectors);
        EXPECT_EQ(block, c.block);
        EXPECT_EQ(dev.scsiSent.size(), c.rc16.empty() ? 1u : 2u);
        EXPECT_EQ(dev.scsiSent[0].length, 8u);
    }
    FakeStorageDevice failing;
    failing.onScsi = [](const platform::ScsiRequest&, size_t) { return transportFailure(); };
    // The outputs start at 42 so the test can see that a failed read leaves them untouched.
    uint64_t sectors = 42;
    uint32_t block = 42;
    EXPECT_FALSE(ScsiReadCapacity10(&failing, &sectors, &block));
    EXPECT_EQ(failing.scsiSent.size(), 4u);  // four tries
    EXPECT_EQ(sectors, 42u);
    EXPECT_EQ(block, 42u);
}

TEST(ScsiCommands, TestUnitReadyIsSixteenZeroBytesOnce) {
    FakeStorageDevice dev;
    dev.onScsi = [](const platform::ScsiRequest&, size_t) { return scsiFailure(2, 0x3A, 0); };
    // A failed TEST UNIT READY is not tried again: one request, a command block of sixteen zero
    // bytes and no data phase.
    EXPECT_FALSE(ScsiTestUnitReady(&dev));
    ASSERT_EQ(dev.scsiSent.size(), 1u);
    EXPECT_EQ(dev.scsiSent[0].cdb, Bytes(16, 0));
    EXPECT_EQ(dev.scsiSent[0].direction, platform::Direction::None);
}

TEST(ScsiCommands, SenseValue) {
    struct Case {
        Bytes sense;
        uint32_t want;
    } cases[] = {
        {{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00}, 0x052400},
        {{0x70, 0, 0xF3, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x04}, 0x031104},  // flag bits dropped
        {{0x72, 0x0B, 0x00, 0x1D, 0, 0, 0, 0}, 0x0B001D},
        {{0x70, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0}, 0},
        {{}, 0},
    };
    // The value is key << 16 | ASC << 8 | ASCQ. Fixed-format sense (0x70) takes the key from the
    // low four bits of byte 2 and ASC and ASCQ from bytes 12 and 13, so 0xF3 gives key 3.
    // Descriptor format (0x72) takes them from bytes 1 to 3. All-zero or empty sense gives 0.
    for (const auto& c : cases) EXPECT_EQ(ScsiSenseCode(c.sense.data(), c.sense.size()), c.want);
}

// CleanDisk wipes and then rereads, once each, and returns 0 or the errno of the first step that
// failed; a failed wipe leaves the reread count at 1.
TEST(CleanDisk, ReportsTheErrorAndLeavesTheDeviceOpen) {
    FakeStorageDevice dev;
    EXPECT_EQ(CleanDisk(&dev), 0);
    EXPECT_EQ(dev.wipes, 1);
    EXPECT_EQ(dev.rereads, 1);
    dev.wipeStatus = platform::Status::failure(EACCES);
    EXPECT_EQ(CleanDisk(&dev), EACCES);
    EXPECT_EQ(dev.rereads, 1);  // stops at the failed step
    dev.wipeStatus = {};
    dev.rereadStatus = platform::Status::failure(EBUSY);
    EXPECT_EQ(CleanDisk(&dev), EBUSY);
    // Still usable: the caller owns it and closes it.
    EXPECT_TRUE(ScsiTestUnitReady(&dev));
    // A null device is answered with EBADF.
    EXPECT_EQ(CleanDisk(nullptr), EBADF);
}

}  // namespace sealcore
