// The bridge's Bulk-Only Transport: wrappers in and out, and the sense data a
// failed command leaves for REQUEST SENSE, per logical unit.
#include "drivesim/gadget/bulk_only.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using drivesim::CommandResult;
using drivesim::Direction;
using drivesim::Lun;
using drivesim::Sense;
using drivesim::Status;
namespace bot = drivesim::bot;

// Builds a 31-byte Bulk-Only command wrapper. At most 16 CDB bytes are copied, but byte 14 records
// the full size, so a test can claim a longer CDB than the wrapper stores.
std::vector<uint8_t> wrapper(uint32_t length, uint8_t flags, uint8_t lun,
                             std::vector<uint8_t> cdb) {
    std::vector<uint8_t> w(31, 0);
    w[0] = 'U', w[1] = 'S', w[2] = 'B', w[3] = 'C';
    // The tag is stored little-endian, so these bytes read back as 0x12345678, the value the parse
    // test and the status test expect.
    w[4] = 0x78, w[5] = 0x56, w[6] = 0x34, w[7] = 0x12;
    w[8] = uint8_t(length), w[9] = uint8_t(length >> 8), w[10] = uint8_t(length >> 16);
    w[11] = uint8_t(length >> 24);
    w[12] = flags;
    w[13] = lun;
    w[14] = uint8_t(cdb.size());
    for (size_t i = 0; i < cdb.size() && i < 16; ++i) w[15 + i] = cdb[i];
    return w;
}

TEST(BulkOnly, ReadsACommandBlockWrapper) {
    // Flags 0x80 set the direction bit, so the parsed block is data-in. Byte 4 of the 6-byte CDB
    // carries the 36.
    auto w = wrapper(36, 0x80, 1, {0x12, 0, 0, 0, 36, 0});
    auto b = bot::parseCommandBlock(w.data(), w.size());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->tag, 0x12345678u);
    EXPECT_EQ(b->length, 36u);
    EXPECT_TRUE(b->in);
    EXPECT_EQ(b->lun, 1);
    EXPECT_EQ(b->cdbLength, 6);
    EXPECT_EQ(b->cdb[4], 36);
}

TEST(BulkOnly, RefusesWrappersThatAreNone) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Each case starts from a valid wrapper and spoils one field, so a refusal can only come from
    // that field.
    auto badSignature = wrapper(0, 0, 0, {0});
    badSignature[3] = 'S';
    auto longer = wrapper(0, 0, 0, {0});
    // A 32-byte buffer: the parser wants exactly 31 bytes, not at least 31.
    longer.push_back(0);
    const Case cases[] = {
        {"signature", badSignature},
        {"31 bytes", longer},
        {"reserved flag bits", wrapper(0, 0x40, 0, {0})},
        {"LUN field's reserved bits", wrapper(0, 0, 0x10, {0})},
        {"no CDB", wrapper(0, 0, 0, {})},
        {"CDB over 16 bytes",
         [] {
             auto w = wrapper(0, 0, 0, {0});
             // Only byte 14 is raised and the stored CDB byte stays, so the length alone is at
             // fault.
             w[14] = 17;
             return w;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(bot::parseCommandBlock(c.bytes.data(), c.bytes.size())) << c.what;
    }
}

TEST(BulkOnly, WritesTheStatusWrapper) {
    // The 13-byte status wrapper holds the tag and residue little-endian, so a residue of 0x200
    // lands as 00 02 00 00, and the failed status is byte 1.
    auto s = bot::statusBlock(0x12345678, 0x200, bot::kFailed);
    const std::array<uint8_t, 13> want = {'U',  'S',  'B',  'S',  0x78, 0x56, 0x34,
                                          0x12, 0x00, 0x02, 0x00, 0x00, 0x01};
    EXPECT_EQ(s, want);
}

class BulkOnlyTarget : public ::testing::Test {
  protected:
    CommandResult answer{Status::Good, {}, 0};
    std::vector<std::pair<Lun, Direction>> seen;
    // Stands in for the drive: it records each unit and direction it is handed and returns answer.
    // This lets a test tell which commands the bridge kept for itself.
    bot::Target::Engine engine = [this](Lun lun, const uint8_t*, size_t, Direction d, uint8_t*,
                                        size_t) {
        seen.emplace_back(lun, d);
        return answer;
    };
    bot::Target target{engine, bot::kWithCdRom};

    bot::Target::Outcome run(uint8_t lun, std::vector<uint8_t> cdb, uint32_t length, bool in,
                             uint8_t* data) {
        // The parse result is dereferenced unchecked, so lun and cdb must form a wrapper the
        // parser accepts.
        auto w = wrapper(length, in ? 0x80 : 0, lun, std::move(cdb));
        return target.run(*bot::parseCommandBlock(w.data(), w.size()), data);
    }

    Sense requestSense(uint8_t lun, uint8_t allocation = 18) {
        uint8_t s[18] = {};
        // Sense is read into an 18-byte buffer, so allocation must not exceed 18.
        auto o = run(lun, {0x03, 0, 0, 0, allocation, 0}, allocation, true, s);
        EXPECT_EQ(o.status, bot::kPassed);
        EXPECT_EQ(o.transferred, std::min<size_t>(allocation, 18));
        // Reads fixed-format sense: the key is the low nibble of byte 2, and ASC and ASCQ are
        // bytes 12 and 13.
        return Sense{uint8_t(s[2] & 0x0F), s[12], s[13]};
    }
};

TEST_F(BulkOnlyTarget, AFailedCommandLeavesItsSenseForRequestSenseOnItsUnitOnly) {
    answer = {Status::CheckCondition, Sense{0x07, 0x20, 0x02}, 0};
    uint8_t buffer[512];
    auto o = run(0, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, true, buffer);
    EXPECT_EQ(o.status, bot::kFailed);
    EXPECT_EQ(requestSense(1), Sense{});
    EXPECT_EQ(requestSense(0), (Sense{0x07, 0x20, 0x02}));
    // Collected once.
    EXPECT_EQ(requestSense(0), Sense{});
    // The engine never saw REQUEST SENSE: the bridge answers it.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(Lun::Data, Direction::In));
}

TEST_F(BulkOnlyTarget, AGoodCommandClearsWhatWasPending) {
    answer = {Status::CheckCondition, Sense{0x05, 0x20, 0x00}, 0};
    // Leaves sense pending on unit 1. The good command that follows on the same unit must clear
    // it.
    run(1, {0xA5, 0, 0, 0, 0, 0}, 0, false, nullptr);
    answer = {Status::Good, {}, 0};
    EXPECT_EQ(run(1, {0x00, 0, 0, 0, 0, 0}, 0, false, nullptr).status, bot::kPassed);
    EXPECT_EQ(requestSense(1), Sense{});
    // Unit 1 reaches the engine as the CD-ROM unit. Zero length with no flags means no data phase.
    EXPECT_EQ(seen.back(), std::make_pair(Lun::CdRom, Direction::None));
}

TEST_F(BulkOnlyTarget, RequestSenseGivesNoMoreThanTheHostAllows) {
    answer = {Status::CheckCondition, Sense{0x05, 0x24, 0x00}, 0};
    run(0, {0x12, 0x02, 0, 0, 36, 0}, 36, true, std::vector<uint8_t>(36).data());
    uint8_t s[18] = {};
    // The host allows 8 of the 18 sense bytes. Bytes 0 and 2 still arrive, so the data is cut
    // rather than refused.
    auto o = run(0, {0x03, 0, 0, 0, 8, 0}, 8, true, s);
    EXPECT_EQ(o.transferred, 8u);
    EXPECT_EQ(s[0], 0x70);
    EXPECT_EQ(s[2], 0x05);
}

TEST_F(BulkOnlyTarget, AnswersAShortTransferAndAGoneDrive) {
    // The engine moves 36 of the 96 bytes asked for. The bridge still passes and reports 36
    // transferred.
    answer = {Status::Good, {}, 36};
    std::vector<uint8_t> buffer(96);
    auto o = run(0, {0x12, 0, 0, 0, 96, 0}, 96, true, buffer.data());
    EXPECT_EQ(o.status, bot::kPassed);
    EXPECT_EQ(o.transferred, 36u);

    answer = {Status::NoDevice, {}, 0};
    EXPECT_EQ(run(0, {0x00, 0, 0, 0, 0, 0}, 0, false, nullptr).status, bot::kFailed);
    EXPECT_EQ(requestSense(0), (Sense{0x02, 0x3A, 0x00}));
}

// A drive in an enclosure has its data disk alone: the unit where the
// product's drive has its CD-ROM unit is none, as any beyond that is.
TEST_F(BulkOnlyTarget, AUnitBeyondTheDrivesOwnIsNotSupported) {
    const struct {
        const char* drive;
        uint8_t maxLun;
        uint8_t lun;
    } cases[] = {{"with a CD-ROM unit", bot::kWithCdRom, 2},
                 {"with the data disk alone", bot::kDataDiskOnly, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive);
        // Rebuilds the bridge with this case's highest unit, so no pending sense carries over from
        // the previous case.
        target = bot::Target(engine, c.maxLun);
        EXPECT_EQ(target.maxLun(), c.maxLun);
        // The unit one past maxLun fails without reaching the engine. Unit 0 passing afterwards
        // shows the data disk is still served.
        EXPECT_EQ(run(c.lun, {0x00, 0, 0, 0, 0, 0}, 0, false, nullptr).status, bot::kFailed);
        EXPECT_EQ(requestSense(c.lun), (Sense{0x05, 0x25, 0x00}));
        EXPECT_EQ(run(0, {0x00, 0, 0, 0, 0, 0}, 0, false, nullptr).status, bot::kPassed);
    }
    // Only the data disk's commands reached the drive.
    EXPECT_EQ(seen.size(), 2u);
}

// The ending ATA registers a host asked for with CK_COND leave in descriptor
// format (SMART RETURN STATUS: LBA mid 4Fh, high C2h), cut to what the host
// allows as any sense data.
TEST_F(BulkOnlyTarget, TheAtaRegistersLeaveInDescriptorFormat) {
    drivesim::AtaRegisters ending;
    ending.extend = true;
    ending.lba = 0xC24F00;
    ending.device = 0xA0;
    ending.status = 0x50;
    answer = {Status::CheckCondition, Sense{0x01, 0x00, 0x1D, ending}, 0};
    run(0, {0x85, 0x07, 0x2C, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}, 0, false,
        nullptr);
    // An 8-byte header with additional length 14, then one 14-byte descriptor, for 22 bytes in
    // all. The LBA 0xC24F00 splits into low 00, mid 4F and high C2, each after a zero high-order
    // byte.
    const std::vector<uint8_t> want = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0,    14, 0x09, 0x0C, 0x01,
                                       0x00, 0x00, 0x00, 0x00, 0, 0, 0x4F, 0,  0xC2, 0xA0, 0x50};
    std::vector<uint8_t> got(96);
    auto o = run(0, {0x03, 0, 0, 0, 96, 0}, 96, true, got.data());
    got.resize(o.transferred);
    EXPECT_EQ(got, want);

    // The first REQUEST SENSE collected the sense, so the command is sent again to leave it
    // pending for the 18-byte read.
    run(0, {0x85, 0x07, 0x2C, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}, 0, false,
        nullptr);
    got.assign(96, 0);
    o = run(0, {0x03, 0, 0, 0, 18, 0}, 18, true, got.data());
    got.resize(o.transferred);
    // With 18 bytes allowed, the descriptor block is cut like any other sense data.
    EXPECT_EQ(got, std::vector<uint8_t>(want.begin(), want.begin() + 18));
}

}  // namespace
