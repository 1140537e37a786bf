// MODE SENSE of both units and the CD-ROM unit's MMC commands, as the Linux
// kernel (sd, sr) and udev's cdrom_id send them to every drive that arrives.
#include "sim_fixture.h"

namespace simtest {
namespace {

namespace sense = drivesim::sense;

TEST_F(SimDrive, ModeSenseOfTheDataDiskIsItsCachingPageWithoutAWriteCache) {
    const Bytes caching = {0x08, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes six(192, 0xEE);  // the kernel's "all pages" of 192 bytes
    // Page 0x3F asks MODE SENSE(6) for all pages. The data disk answers with a 4-byte header and
    // its 20-byte caching page (code 0x08, length 0x12), 24 bytes in all, and leaves the rest of
    // the 0xEE-filled buffer untouched.
    auto r = in({0x1A, 0, 0x3F, 0, 192, 0}, six);
    ASSERT_TRUE(r.good());
    ASSERT_EQ(r.transferred, 24u);
    // The mode data length does not count itself, so 24 bytes sent minus 1 gives 23. The
    // device-specific byte 2 is 0.
    EXPECT_EQ(Bytes(six.begin(), six.begin() + 4), (Bytes{23, 0, 0, 0}));  // not write-protected
    EXPECT_EQ(Bytes(six.begin() + 4, six.begin() + 24), caching);

    Bytes ten(255);
    // MODE SENSE(10) for page 0x08 alone: an 8-byte header plus the same page gives 28 bytes, so
    // the two-byte length is 28 - 2 = 26.
    r = in({0x5A, 0, 0x08, 0, 0, 0, 0, 0, 255, 0}, ten);
    ASSERT_TRUE(r.good());
    ASSERT_EQ(r.transferred, 28u);
    EXPECT_EQ(Bytes(ten.begin(), ten.begin() + 8), (Bytes{0, 26, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(ten.begin() + 8, ten.begin() + 28), caching);

    Bytes cut(4);
    // An allocation length of 4 cuts the reply to the header alone, yet its length field still
    // tells the full 23.
    r = in({0x1A, 0, 0x3F, 0, 4, 0}, cut);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(cut, (Bytes{23, 0, 0, 0}));

    // Page 0x2A belongs to the CD unit, 0x1C and subpage 1 are not offered, and 0xFF in byte 2
    // carries page control 3 (saved values), which gets ASC 0x39 rather than an invalid field.
    const struct {
        Bytes cdb;
        Sense sense;
    } refused[] = {
        {{0x1A, 0, 0x2A, 0, 192, 0}, sense::kInvalidFieldInCdb},  // the CD unit's page
        {{0x1A, 0, 0x1C, 0, 192, 0}, sense::kInvalidFieldInCdb},
        {{0x1A, 0, 0x08, 1, 192, 0}, sense::kInvalidFieldInCdb},  // a subpage
        {{0x1A, 0, 0xFF, 0, 192, 0}, {0x05, 0x39, 0x00}},         // saved values
    };
    for (const auto& c : refused) {
        Bytes b(192);
        EXPECT_TRUE(isCheck(in(c.cdb, b), c.sense)) << int(c.cdb[2]);
    }
}

TEST_F(SimDrive, TheCdUnitsCapabilitiesPageTellsItsLock) {
    // Reads MODE SENSE(10) page 0x2A from the CD unit: the 8-byte header plus the 22-byte page
    // (length 0x14) is 30 bytes, and the lambda returns only the page.
    auto page = [&] {
        Bytes b(128);
        auto r = in({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}, b, Lun::CdRom);
        EXPECT_TRUE(r.good());
        EXPECT_EQ(r.transferred, 30u);
        return Bytes(b.begin() + 8, b.begin() + 30);
    };
    // Reads CD-ROM media at 24x, writes none; a tray it does not eject, lockable.
    const Bytes allowed = {0x2A, 0x14, 0, 0,    0,    0, 0x21, 0, 0x10, 0x8A, 0,
                           0,    0,    0, 0x10, 0x8A, 0, 0,    0, 0,    0,    0};
    EXPECT_EQ(page(), allowed);

    // PREVENT ALLOW MEDIUM REMOVAL with 1 in byte 4 prevents removal, and the page's byte 6 gains
    // bit 1 (0x21 becomes 0x23). With 0 it allows removal again.
    ASSERT_TRUE(none({0x1E, 0, 0, 0, 1, 0}, Lun::CdRom).good());
    Bytes prevented = allowed;
    prevented[6] = 0x23;
    EXPECT_EQ(page(), prevented);
    ASSERT_TRUE(none({0x1E, 0, 0, 0, 0, 0}, Lun::CdRom).good());
    EXPECT_EQ(page(), allowed);

    // A power cycle lets the disc go.
    ASSERT_TRUE(none({0x1E, 0, 0, 0, 1, 0}, Lun::CdRom).good());
    // replug() drops the prevent state. A value of 2 in byte 4 is then refused as an invalid
    // field.
    replug();
    EXPECT_EQ(page(), allowed);
    EXPECT_TRUE(isCheck(none({0x1E, 0, 0, 0, 2, 0}, Lun::CdRom), sense::kInvalidFieldInCdb));

    Bytes six(128);
    // MODE SENSE(6) for all pages on the CD unit returns only the capabilities page: 4 + 22 = 26
    // bytes, so the length byte is 25.
    ASSERT_TRUE(in({0x1A, 0, 0x3F, 0, 128, 0}, six, Lun::CdRom).good());
    EXPECT_EQ(six[0], 25);
    EXPECT_EQ(Bytes(six.begin() + 4, six.begin() + 26), allowed);
}

// One session with one data track from block 0 to the end of the CD area
// (256 MiB: 131072 blocks of 2048 bytes).
TEST_F(SimDrive, TheCdUnitsTableOfContents) {
    // READ TOC takes its format in byte 2, the start track in byte 6 and MSF in bit 1 of byte 1.
    // The lead-out at block 131072 plus 150 frames is 131222 frames at 75 per second, that is 1749
    // s and 47 frames, or 29:09:47.
    const struct {
        const char* what;
        Bytes cdb;
        Bytes answer;
    } cases[] = {
        {"toc", {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, {0, 18, 1, 1,    0,    0x14, 1, 0, 0, 0,
                                                     0, 0,  0, 0x14, 0xAA, 0,    0, 2, 0, 0}},
        {"toc from track 1, cut at 12 bytes",
         {0x43, 0, 0, 0, 0, 0, 1, 0, 12, 0},
         {0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}},
        {"lead-out in MSF",
         {0x43, 0x02, 0, 0, 0, 0, 0xAA, 0, 12, 0},
         {0, 10, 1, 1, 0, 0x14, 0xAA, 0, 0, 29, 9, 47}},
        {"session information",
         {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0},
         {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}},
        {"session information, the older form",
         {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0x40},
         {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}},
    };
    // Each buffer is as long as the allocation length in byte 8 (12), and the expected answer is
    // cut to what came back, so the 20-byte TOC compares on its first 12 bytes.
    for (const auto& c : cases) {
        Bytes b(c.cdb[8]);
        auto r = in(c.cdb, b, Lun::CdRom);
        ASSERT_TRUE(r.good()) << c.what;
        b.resize(r.transferred);
        Bytes want = c.answer;
        want.resize(std::min(want.size(), b.size()));
        EXPECT_EQ(b, want) << c.what;
    }
    // Track 2 does not exist, and format 2 is not offered.
    Bytes b(12);
    EXPECT_TRUE(
        isCheck(in({0x43, 0, 0, 0, 0, 0, 2, 0, 12, 0}, b, Lun::CdRom), sense::kInvalidFieldInCdb));
    EXPECT_TRUE(
        isCheck(in({0x43, 0, 2, 0, 0, 0, 0, 0, 12, 0}, b, Lun::CdRom), sense::kInvalidFieldInCdb));
}

TEST_F(SimDrive, TheCdUnitsDiscAndTrackInformationConfigurationAndEvents) {
    Bytes disc(34);
    // READ DISC INFORMATION: a data type of 1 in byte 1 is refused.
    ASSERT_TRUE(in({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, disc, Lun::CdRom).good());
    EXPECT_EQ(Bytes(disc.begin(), disc.begin() + 9), (Bytes{0, 32, 0x0E, 1, 1, 1, 1, 0, 0}));
    EXPECT_TRUE(isCheck(in({0x51, 1, 0, 0, 0, 0, 0, 0, 34, 0}, disc, Lun::CdRom),
                        sense::kInvalidFieldInCdb));

    // The one track, by its number, its session or a block in it.
    const Bytes track = {0, 34, 1, 1, 0, 0x04, 0x01, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0,
                         0, 0,  0, 0, 0, 0,    0,    2, 0, 0, 0, 1, 0xFF, 0xFF, 0, 0, 0, 0};
    // READ TRACK INFORMATION by track 1 (type 1), session 1 (type 2) and block 0x0001FFFF (type 0)
    // all give the one track, whose size at bytes 24-27 is 0x00020000 = 131072 blocks.
    for (const Bytes& cdb :
         {Bytes{0x52, 1, 0, 0, 0, 1, 0, 0, 36, 0}, Bytes{0x52, 2, 0, 0, 0, 1, 0, 0, 36, 0},
          Bytes{0x52, 0, 0, 1, 0xFF, 0xFF, 0, 0, 36, 0}}) {
        Bytes b(36);
        ASSERT_TRUE(in(cdb, b, Lun::CdRom).good()) << int(cdb[1]);
        EXPECT_EQ(b, track) << int(cdb[1]);
    }
    // Session 2 is invalid. Block 0x00020000 is one past the end, so the answer is LBA out of
    // range.
    Bytes b(36);
    EXPECT_TRUE(
        isCheck(in({0x52, 1, 0, 0, 0, 2, 0, 0, 36, 0}, b, Lun::CdRom), sense::kInvalidFieldInCdb));
    EXPECT_TRUE(
        isCheck(in({0x52, 0, 0, 2, 0, 0, 0, 0, 36, 0}, b, Lun::CdRom), sense::kLbaOutOfRange));

    // The header first (data length, current profile CD-ROM), then the rest.
    Bytes head(8);
    // In GET CONFIGURATION the data length 48 means 52 bytes in all, and bytes 6-7 hold profile
    // 0x0008.
    ASSERT_TRUE(in({0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, head, Lun::CdRom).good());
    EXPECT_EQ(head, (Bytes{0, 0, 0, 48, 0, 0, 0, 0x08}));
    Bytes all(52);
    ASSERT_TRUE(in({0x46, 0, 0, 0, 0, 0, 0, 0, 52, 0}, all, Lun::CdRom).good());
    // The first descriptor is feature 0 with 4 bytes of data: profile 0x0008, flagged current.
    EXPECT_EQ(Bytes(all.begin() + 8, all.begin() + 16), (Bytes{0, 0, 3, 4, 0, 8, 1, 0}));
    // One feature asked for: CD read there, MRW and random writing not.
    Bytes one(16, 0xEE);
    // RT 2 in byte 1 asks for only the feature named in bytes 2-3 (0x1E). The header and its
    // 8-byte descriptor give 16 bytes, so the length is 12.
    auto r = in({0x46, 2, 0, 0x1E, 0, 0, 0, 0, 16, 0}, one, Lun::CdRom);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.transferred, 16u);
    EXPECT_EQ(one, (Bytes{0, 0, 0, 12, 0, 0, 0, 8, 0, 0x1E, 3, 4, 0, 0, 0, 0}));
    for (uint8_t feature : {0x20, 0x28}) {
        Bytes none(16, 0xEE);
        // For an absent feature only the 8-byte header returns, with length 4.
        r = in({0x46, 0, 0, feature, 0, 0, 0, 0, 16, 0}, none, Lun::CdRom);
        ASSERT_TRUE(r.good());
        EXPECT_EQ(r.transferred, 8u);
        EXPECT_EQ(Bytes(none.begin(), none.begin() + 8), (Bytes{0, 0, 0, 4, 0, 0, 0, 8}));
    }

    // Media events, polled: no change, a disc present.
    Bytes event(8);
    // Polled bit set and class mask 0x10 (media): event length 6, class 4, supported classes 0x10.
    ASSERT_TRUE(in({0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, event, Lun::CdRom).good());
    EXPECT_EQ(event, (Bytes{0, 6, 4, 0x10, 0, 2, 0, 0}));
    Bytes nothing(8);
    // Asking only for class bit 0x02 gets the 4-byte header with the no-event bit 0x80 and the
    // supported mask 0x10.
    r = in({0x4A, 1, 0, 0, 0x02, 0, 0, 0, 8, 0}, nothing, Lun::CdRom);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.transferred, 4u);
    EXPECT_EQ(Bytes(nothing.begin(), nothing.begin() + 4), (Bytes{0, 2, 0x80, 0x10}));
    // Without the polled bit in byte 1 the command is refused.
    EXPECT_TRUE(isCheck(in({0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0}, event, Lun::CdRom),
                        sense::kInvalidFieldInCdb));
}

}  // namespace
}  // namespace simtest
