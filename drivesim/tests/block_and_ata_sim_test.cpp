// Standard SCSI commands and SAT ATA PASS-THROUGH against a simulated drive.
#include <cstring>

#include "sim_fixture.h"

namespace simtest {
namespace {

namespace sense = drivesim::sense;

// ATA IDENTIFY strings hold two characters per 16-bit word with the first in the high byte, so
// each pair is swapped. length is expected to be even.
std::string ataString(const Bytes& id, size_t offset, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; i += 2) {
        s += char(id[offset + i + 1]);
        s += char(id[offset + i]);
    }
    return s;
}

// Little-endian 16-bit word number w of IDENTIFY data. Words 100-103 hold the 48-bit sector count.
uint16_t word(const Bytes& d, int w) {
    return uint16_t(d[2 * w] | d[2 * w + 1] << 8);
}

TEST_F(SimDrive, TestUnitReadyAsTheHostSendsIt) {
    EXPECT_TRUE(none(Bytes(16, 0)).good());  // all zero, length 16
    EXPECT_TRUE(none(Bytes(6, 0)).good());
    // A nonzero byte after the opcode is refused.
    EXPECT_TRUE(isCheck(none(cdb16({{3, 1}})), sense::kInvalidFieldInCdb));
}

TEST_F(SimDrive, InquiryStandardAndSerialPage) {
    Bytes b(64, 0xEE);  // allocation length 64 in byte 4 of a 16-byte CDB
    auto r = in(cdb16({{0, 0x12}, {4, 64}}), b);
    ASSERT_TRUE(r.good());
    // The 96-byte standard data is cut to the 64-byte allocation.
    EXPECT_EQ(64u, r.transferred);
    EXPECT_EQ(0x00, b[0]);
    EXPECT_EQ("Belkara Veltro Astera   ", std::string(b.begin() + 8, b.begin() + 32));
    // The revision is the last four characters of the firmware "KRV10B07" that IDENTIFY reports
    // below.
    EXPECT_EQ("0B07", std::string(b.begin() + 32, b.begin() + 36));

    Bytes page(64);
    // EVPD set, page 80h: the unit serial number page.
    ASSERT_TRUE(in({0x12, 0x01, 0x80, 0, 64, 0}, page).good());
    EXPECT_EQ(0x80, page[1]);
    EXPECT_EQ(drive->info().serial, std::string(page.begin() + 4, page.begin() + 4 + page[3]));
    // Only pages 00h and 80h exist, so 83h is refused.
    EXPECT_TRUE(isCheck(in({0x12, 0x01, 0x83, 0, 64, 0}, page), sense::kInvalidFieldInCdb));

    Bytes cd(36);
    ASSERT_TRUE(in({0x12, 0, 0, 0, 36, 0}, cd, Lun::CdRom).good());
    EXPECT_EQ(0x05, cd[0]);
    // The CD unit always reports removable media.
    EXPECT_EQ(0x80, cd[1]);
}

TEST_F(SimDrive, ReadCapacityTenAndSixteen) {
    Bytes r(8);
    ASSERT_TRUE(in({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, r).good());
    EXPECT_EQ((Bytes{0x74, 0x70, 0x6D, 0xAF, 0x00, 0x00, 0x02, 0x00}), r);  // 1953525167, 512

    Bytes r16(12);
    // Service action 10h. Allocation 12 in byte 13 returns the last LBA and block length only.
    ASSERT_TRUE(in(cdb16({{0, 0x9E}, {1, 0x10}, {13, 12}}), r16).good());
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0x74, 0x70, 0x6D, 0xAF, 0, 0, 0x02, 0}), r16);

    Bytes cd(8);
    ASSERT_TRUE(in({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, cd, Lun::CdRom).good());
    // 256 MiB / 2048 = 131072 blocks, so the last LBA is 131071 (1FFFFh).
    EXPECT_EQ((Bytes{0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x08, 0x00}), cd);  // 256 MiB / 2048
}

class FourTerabyteDrive : public SimDrive {
  protected:
    drivesim::DriveSpec spec() override {
        drivesim::DriveSpec s;
        s.capacityBytes = 4000787030016ull;  // 7814037168 sectors
        return s;
    }
};

TEST_F(FourTerabyteDrive, ReadCapacityTenSaturatesAndSixteenTellsTheTruth) {
    Bytes r(8);
    ASSERT_TRUE(in({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, r).good());
    // The last LBA, 7814037167, needs more than 32 bits, so READ CAPACITY(10) saturates to
    // FFFFFFFFh.
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}), r);
    Bytes r16(12);
    ASSERT_TRUE(in(cdb16({{0, 0x9E}, {1, 0x10}, {13, 12}}), r16).good());
    EXPECT_EQ((Bytes{0, 0, 0, 1, 0xD1, 0xC0, 0xBE, 0xAF, 0, 0, 2, 0}), r16);
    // The last sector is reachable with READ(16).
    Bytes sector(512);
    // LBA bytes 5-9 give 1D1C0BEAFh, the last sector, with count 1 in byte 13.
    Bytes read16 = cdb16({{0, 0x88}, {5, 1}, {6, 0xD1}, {7, 0xC0}, {8, 0xBE}, {9, 0xAF}, {13, 1}});
    EXPECT_TRUE(in(read16, sector).good());
    // Now the LBA equals the sector count, one past the end.
    read16[9] = 0xB0;
    EXPECT_TRUE(isCheck(in(read16, sector), sense::kLbaOutOfRange));
}

TEST_F(SimDrive, SectorsReadBackWhatWasWritten) {
    Bytes data(8 * 512);
    // A pattern that varies from byte to byte, so misplaced or shifted data would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ (i >> 8));
    ASSERT_TRUE(write10(1234, data).good());
    Bytes back(8 * 512);
    auto r = read10(1234, back);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(data.size(), r.transferred);
    EXPECT_EQ(data, back);
    Bytes untouched(512, 0xEE);
    // The neighbouring sector was never written. The 0xEE fill shows that the read really
    // overwrote the buffer with zeros.
    ASSERT_TRUE(read10(1233, untouched).good());
    EXPECT_EQ(Bytes(512, 0), untouched);
}

TEST_F(SimDrive, TransferRefusals) {
    Bytes buf(1024);
    // Last LBA of the default drive, one less than its 1953525168 sectors.
    const uint32_t last = 1953525167;
    struct Case {
        const char* what;
        Bytes cdb;
        Direction dir;
        size_t length;
        Sense sense;
    } cases[] = {
        {"past the end", rw10(0x28, last, 2), Direction::In, 1024, sense::kLbaOutOfRange},
        {"length differs from count", rw10(0x28, 0, 3), Direction::In, 1024,
         sense::kInvalidFieldInCdb},
        {"write as data in", rw10(0x2A, 0, 2), Direction::In, 1024, sense::kInvalidFieldInCdb},
        {"protection information", Bytes{0x28, 0x20, 0, 0, 0, 0, 0, 0, 2, 0}, Direction::In, 1024,
         sense::kInvalidFieldInCdb},
        {"unknown opcode", Bytes{0xC7, 0, 0, 0, 0, 0}, Direction::None, 0, sense::kInvalidOpcode},
    };
    for (auto& c : cases) {
        // No buffer when the case carries no data.
        auto r = send(c.cdb, c.dir, c.length ? buf.data() : nullptr, c.length, Lun::Data);
        EXPECT_TRUE(isCheck(r, c.sense)) << c.what;
    }
    Bytes one(512);
    // The last LBA itself, with count 1, is still in range.
    EXPECT_TRUE(read10(last, one).good());
}

// IDENTIFY through ATA PASS-THROUGH(12), exactly as the tool sends it.
TEST_F(SimDrive, IdentifyThroughPassThroughTwelve) {
    Bytes id(512);
    // ATA command ECh in byte 9, which classifyScsi names "identify".
    ASSERT_TRUE(
        in({0xA1, 0x08, 0x0A, 0xD0, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00}, id).good());
    auto info = drive->info();
    // Serial number words 10-19. The field is space-padded, so only the serial's length is
    // compared.
    EXPECT_EQ(info.serial, ataString(id, 20, 20).substr(0, info.serial.size()));
    EXPECT_EQ("KRV10B07", ataString(id, 46, 8));
    // Model number words 27-46, space-padded to 40 characters.
    EXPECT_EQ("Belkara Veltro Portable SSD             ", ataString(id, 54, 40));
    uint64_t sectors = 0;
    for (int i = 0; i < 4; ++i) sectors |= uint64_t(word(id, 100 + i)) << (16 * i);
    EXPECT_EQ(1953525168u, sectors);
    EXPECT_EQ(1, word(id, 85) & 1);  // SMART enabled
    // IDENTIFY word 255: signature A5h in the low byte. The checksum byte makes the 512 bytes sum
    // to zero modulo 256.
    EXPECT_EQ(0xA5, id[510]);
    uint8_t sum = 0;
    for (uint8_t b : id) sum = uint8_t(sum + b);
    EXPECT_EQ(0, sum);
}

// IDENTIFY and SMART through ATA PASS-THROUGH(16), as the device library builds them.
TEST_F(SimDrive, SmartThroughPassThroughSixteen) {
    Bytes id(512);
    ASSERT_TRUE(
        in({0x85, 0x09, 0x0E, 0, 0xD0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xE0, 0xEC, 0}, id).good());

    Bytes enable(512, 0xEE);
    // Feature D8h is SMART ENABLE OPERATIONS, with LBA mid/high 4Fh/C2h in bytes 10 and 12.
    Bytes smartEnable = {0x85, 0x09, 0x0E, 0, 0xD8, 0,    0x01, 0,
                         0x00, 0,    0x4F, 0, 0xC2, 0xA0, 0xB0, 0};
    EXPECT_TRUE(in(smartEnable, enable).good());

    Bytes data(512);
    Bytes readData = {0x85, 0x09, 0x0E, 0, 0xD0, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0};
    ASSERT_TRUE(in(readData, data).good());
    // The attribute set the host recognises: these ids first, in this order.
    const uint8_t smi[] = {1, 5, 9, 12, 160, 161, 163, 164, 165, 166, 167, 148, 149, 150};
    // Attribute entries are 12 bytes from offset 2, with the id first. These are the first
    // fourteen ids of defaultSmartAttributes, in order.
    for (size_t i = 0; i < sizeof smi; ++i) EXPECT_EQ(smi[i], data[2 + 12 * i]) << i;
    auto entry = [&](uint8_t wanted) -> const uint8_t* {
        // The SMART data structure has room for 30 entries.
        for (int i = 0; i < 30; ++i) {
            if (data[2 + 12 * i] == wanted) return &data[2 + 12 * i];
        }
        return nullptr;
    };
    ASSERT_TRUE(entry(169));
    // The raw value starts at entry byte 5, least significant byte first.
    EXPECT_EQ(98, entry(169)[5]);  // life left
    ASSERT_TRUE(entry(194));
    // The default raw value packs 38 | 21 << 16 | 49 << 32, so its lowest byte is 38.
    EXPECT_EQ(38, entry(194)[5]);  // temperature, low 16 bits of the raw value
    uint8_t sum = 0;
    for (uint8_t b : data) sum = uint8_t(sum + b);
    EXPECT_EQ(0, sum);

    Bytes thresholds(512);
    Bytes readThresholds = readData;
    // Feature D1h reads thresholds. The first entry is id 1 with threshold 50, as in the first
    // default attribute.
    readThresholds[4] = 0xD1;
    ASSERT_TRUE(in(readThresholds, thresholds).good());
    EXPECT_EQ(1, thresholds[2]);
    EXPECT_EQ(50, thresholds[3]);

    // Without the SMART key in LBA mid/high the drive aborts.
    Bytes noKey = readData;
    // Clears LBA mid in byte 10.
    noKey[10] = 0;
    EXPECT_TRUE(isCheck(in(noKey, data), sense::kAtaAborted));
}

// CK_COND: the ending registers come back as sense data in descriptor
// format (RECOVERED ERROR, ATA PASS-THROUGH INFORMATION AVAILABLE), which is
// how an outside tool reads SMART RETURN STATUS: LBA mid/high 4Fh/C2h for a
// healthy drive, F4h/2Ch once a pre-failure attribute is at its threshold.
TEST_F(SimDrive, SmartReturnStatusAnswersWithTheEndingRegisters) {
    const Bytes returnStatus16 = {0x85, 0x07, 0x2C, 0, 0xDA, 0,    0,    0,
                                  0,    0,    0x4F, 0, 0xC2, 0xA0, 0xB0, 0};
    const Bytes returnStatus12 = {0xA1, 0x06, 0x2C, 0xDA, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0, 0, 0};
    Bytes plain = returnStatus16;
    plain[2] = 0x0C;  // no CK_COND
    auto failing = drivesim::defaultSmartAttributes();
    // Flag bit 0 marks pre-failure. A current value of 10 at a threshold of 10 is what trips the
    // failing status.
    failing[1].flags = 0x0033;  // reallocated sectors, pre-failure
    failing[1].current = 10;
    failing[1].threshold = 10;
    const struct {
        const char* what;
        Bytes cdb;
        bool failing;
        std::vector<uint8_t> descriptor;  // empty: the command just passes
    } cases[] = {
        {"healthy",
         returnStatus16,
         false,
         {0x09, 0x0C, 1, 0, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0x50}},
        {"a threshold reached",
         returnStatus16,
         true,
         {0x09, 0x0C, 1, 0, 0, 0, 0, 0, 0, 0xF4, 0, 0x2C, 0xA0, 0x50}},
        {"twelve-byte form",
         returnStatus12,
         false,
         {0x09, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0x50}},
        {"without CK_COND", plain, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset before each case, so the failing set does not carry over.
        ASSERT_TRUE(
            drive->setSmartAttributes(c.failing ? failing : drivesim::defaultSmartAttributes()));
        const auto r = disk->scsi(scsiRequest(c.cdb, platform::Direction::None, nullptr, 0));
        if (c.descriptor.empty()) {
            EXPECT_TRUE(r.ok);
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, 0x02);
        // The 8-byte header plus the 14-byte descriptor, as Sense::data builds it.
        ASSERT_EQ(r.sense.size(), 22u);
        EXPECT_EQ(Bytes(r.sense.begin(), r.sense.begin() + 8),
                  (Bytes{0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14}));
        // Descriptor byte 2 carries EXTEND: 1 for the 16-byte form and 0 for the 12-byte form.
        EXPECT_EQ(Bytes(r.sense.begin() + 8, r.sense.end()), c.descriptor);
    }
}

TEST_F(SimDrive, SmartDisabledAbortsReadsUntilEnabled) {
    Bytes disable = {0x85, 0x07, 0x04, 0, 0xD9, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0};
    // Feature D9h disables SMART; no data moves.
    ASSERT_TRUE(none(disable).good());
    Bytes id(512);
    ASSERT_TRUE(
        in({0xA1, 0x08, 0x0A, 0xD0, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00}, id).good());
    // IDENTIFY word 85 bit 0 follows the SMART enabled state.
    EXPECT_EQ(0, word(id, 85) & 1);
    Bytes data(512);
    Bytes readData = {0x85, 0x09, 0x0E, 0, 0xD0, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0};
    EXPECT_TRUE(isCheck(in(readData, data), sense::kAtaAborted));
    Bytes enable = disable;
    enable[4] = 0xD8;
    ASSERT_TRUE(none(enable).good());
    EXPECT_TRUE(in(readData, data).good());
}

class LockedIdentity : public SimDrive {
  protected:
    drivesim::DriveSpec spec() override {
        drivesim::DriveSpec s;
        // A password in the spec makes the drive start locked.
        s.password = "pw";
        return s;
    }
};

TEST_F(LockedIdentity, IdentitySmartAndCapacityStayReadableWhileLocked) {
    Bytes id(512), cap(8), sector(512);
    EXPECT_TRUE(
        in({0xA1, 0x08, 0x0A, 0xD0, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00}, id).good());
    EXPECT_TRUE(in({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, cap).good());
    // The lock refuses data-area sectors only. The CD unit, with its own LBA space, still reads.
    EXPECT_TRUE(isCheck(read10(0, sector), sense::kAccessDenied));
    Bytes cd(2048);
    EXPECT_TRUE(in({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, cd, Lun::CdRom).good());
}

TEST_F(SimDrive, CdRomUnitIsReadOnly) {
    Bytes block(2048);
    // The CD unit refuses writes, and ATA pass-through as well.
    EXPECT_TRUE(
        isCheck(out({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, block, Lun::CdRom), sense::kInvalidOpcode));
    EXPECT_TRUE(
        isCheck(in({0xA1, 0x08, 0x0A, 0xD0, 0x01, 0, 0, 0, 0xE0, 0xEC, 0, 0}, block, Lun::CdRom),
                sense::kInvalidOpcode));
}

}  // namespace
}  // namespace simtest
