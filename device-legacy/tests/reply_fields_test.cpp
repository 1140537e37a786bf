// The named fields of the drives' replies, read from replies laid out as the
// simulated controllers answer them.
#include "wire/reply_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "bytes/order.h"

using namespace glimora;

namespace {

using Reply = std::array<uint8_t, 4096>;

// The text is copied without a terminator or padding. Since every Reply starts zeroed, the bytes
// after it stay zero.
void putText(uint8_t* at, const std::string& text) {
    std::memcpy(at, text.data(), text.size());
}

// An ATA text field: each pair of characters swapped, as IDENTIFY holds it.
void putAtaText(uint8_t* at, std::string text, size_t bytes) {
    // The text is padded with spaces to the field width, so the loop swaps whole pairs. For
    // example, "Ma" is stored as 'a' then 'M'. The width must be even or the last pair reads past
    // the text.
    text.resize(bytes, ' ');
    for (size_t i = 0; i < bytes; i += 2) {
        at[i] = uint8_t(text[i + 1]);
        at[i + 1] = uint8_t(text[i]);
    }
}

}  // namespace

TEST(ReplyFields, IdentifyFields) {
    Reply ata{};
    // Byte 54 and 40 bytes are the model field of ATA IDENTIFY (words 27 to 46). The model must
    // come back with its padding trimmed.
    putAtaText(ata.data() + 54, "Maxiotek GDP", 40);
    bytes::putLe16(ata.data() + 472, 0x8003);
    EXPECT_EQ(AtaModel(ata.data()), "Maxiotek GDP");
    // VendorModeWord and VendorModeText read the same byte 472, one as a little-endian word and
    // one as text.
    EXPECT_EQ(VendorModeWord(ata.data()), 0x8003);

    Reply mode{};
    putText(mode.data() + 472, "FW MODE");
    EXPECT_EQ(VendorModeText(mode.data()), "FW MODE");

    Reply nvme{};
    // The revision is the 8 bytes at 64. Text at 72 shows the read stops there, and the second
    // case shows trailing spaces and NULs trimmed.
    putText(nvme.data() + 64, "3.7.J.CO");
    putText(nvme.data() + 72, "NEXTFIELD");
    EXPECT_EQ(NvmeFirmwareRevision(nvme.data()), "3.7.J.CO");
    putText(nvme.data() + 64, std::string("V1.2  \0\0", 8));
    EXPECT_EQ(NvmeFirmwareRevision(nvme.data()), "V1.2");
}

TEST(ReplyFields, FirmwareInformationOf5216) {
    Reply info{};
    // The version is read from 12 with its trailing spaces dropped.
    putText(info.data() + 12, "V1.20.00    ");
    const uint8_t flash[] = {2, 3, 1, 0};
    std::memcpy(info.data() + 93, flash, 4);
    bytes::putLe16(info.data() + 64, 40);
    bytes::putLe32(info.data() + 76, 1024);
    bytes::putLe32(info.data() + 80, 256);
    bytes::putLe16(info.data() + 84, 4096);
    bytes::putLe16(info.data() + 86, 16);

    EXPECT_EQ(FirmwareVersion5216(info.data()), "V1.20.00");
    // The bytes at 93 give ch 2, ce 3 and lun 1, and Total is 6 for them.
    const FlashGeometry g = FlashGeometry5216(info.data());
    EXPECT_EQ(g.ch, 2);
    EXPECT_EQ(g.ce, 3);
    EXPECT_EQ(g.lun, 1);
    EXPECT_EQ(g.Total(), 6);
    RecoveryGeometry r;
    // The fields are blocks (16-bit) at 64, tlcAus at 76, slcAus at 80, the AU size at 84 and
    // sample at 86. SectorsPerAu is 4096 / 512 = 8.
    ASSERT_TRUE(RecoveryGeometryOf(info.data(), r));
    EXPECT_EQ(r.blocks, 40);
    EXPECT_EQ(r.tlcAus, 1024u);
    EXPECT_EQ(r.slcAus, 256u);
    EXPECT_EQ(r.SectorsPerAu(), 8u);
    EXPECT_EQ(r.sample, 16);
    // 1000 is not a multiple of 512, so RecoveryGeometryOf refuses.
    bytes::putLe16(info.data() + 84, 1000);  // not whole sectors
    EXPECT_FALSE(RecoveryGeometryOf(info.data(), r));
}

TEST(ReplyFields, ControllerInformationOf9343) {
    Reply info{};
    putText(info.data(), "TQ9343-rest");
    for (int i = 0; i < 16; ++i) info[128 + i] = uint8_t(0xA0 + i);
    // The tag keeps only the first six characters, so "-rest" is cut.
    EXPECT_EQ(ControllerInfoTag(info.data()), "TQ9343");
    EXPECT_EQ(ControllerInfoKey(info.data())[0], 0xA0);
    EXPECT_EQ(ControllerInfoKey(info.data())[15], 0xAF);
    // The 16-byte key sits at 128, and the flag byte after it at 144 decides authorisation: 0 is
    // no, 1 is yes.
    EXPECT_FALSE(ControllerInfoAuthorised(info.data()));
    info[144] = 1;
    EXPECT_TRUE(ControllerInfoAuthorised(info.data()));
}

TEST(ReplyFields, FlashIdAndParametersOf1120) {
    Reply flashId{};
    bytes::putLe32(flashId.data() + 16, 0x9A3C982C);
    bytes::putLe32(flashId.data() + 20, 0x00000004);
    // Chip 1 takes its low word from 16 and its high word from 20. Chip 0 reads bytes this test
    // left zero.
    const FlashChipId chip = FlashChipIdAt(flashId.data(), 1);
    EXPECT_EQ(chip.low, 0x9A3C982Cu);
    EXPECT_EQ(chip.high, 4u);
    EXPECT_EQ(FlashChipIdAt(flashId.data(), 0).low, 0u);

    struct Case {
        const char* name;
        uint8_t layout;  // byte 32: also the newer SATA layout's chip enables
        bool sata, tag2;
        FlashGeometry geometry;
        PrivateAuLayout au;
    };
    // Geometry comes from bytes 31-34 on the newer SATA layout, 23-25 (extCe 0) on the older one,
    // and 35-38 on NVMe. The AU size is a word times the step. Newer layout: 20 * 2. Older: 12 *
    // 6. Tag 2: 24 * 6.
    const Case cases[] = {
        {"SATA, newer layout", 2, true, false, {1, 2, 3, 4}, {20 * 2, 2, true}},
        {"SATA, older layout", 0, true, false, {7, 8, 9, 0}, {12 * 6, 6, false}},
        {"NVMe", 2, false, false, {5, 6, 7, 8}, {20 * 2, 2, true}},
        {"NVMe of tag 2", 2, false, true, {5, 6, 7, 8}, {24 * 6, 6, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply p{};
        // Only the tag-2 case overwrites bytes 24-25. That case reads geometry from 35-38, so the
        // older SATA values there do not matter.
        p[23] = 7, p[24] = 8, p[25] = 9;
        p[31] = 1, p[32] = c.layout, p[33] = 3, p[34] = 4;
        p[35] = 5, p[36] = 6, p[37] = 7, p[38] = 8;
        bytes::putLe16(p.data() + 2, 2);
        bytes::putLe16(p.data() + 6, 6);
        bytes::putLe16(p.data() + 12, 12);
        bytes::putLe16(p.data() + 20, 20);
        // Bytes 24-25 hold the AU size of tag 2's layout, chip enables and
        // units of the older SATA one.
        if (c.tag2) bytes::putLe16(p.data() + 24, 24);
        const FlashGeometry g = FlashParametersGeometry(p.data(), c.sata);
        EXPECT_EQ(g.ch, c.geometry.ch);
        EXPECT_EQ(g.ce, c.geometry.ce);
        EXPECT_EQ(g.lun, c.geometry.lun);
        EXPECT_EQ(g.extCe, c.geometry.extCe);
        const PrivateAuLayout au = PrivateAuLayoutOf(p.data(), c.tag2);
        EXPECT_EQ(au.auBytes, c.au.auBytes);
        EXPECT_EQ(au.step, c.au.step);
        EXPECT_EQ(au.formA, c.au.formA);
    }
}

TEST(ReplyFields, PrivateAreaAndDataOf1120) {
    std::vector<uint8_t> area(16856);
    bytes::putLe32(area.data() + 4, kPrivateAreaMagic);
    // PrivateDataBlockSata reads byte 4497 while the word at 24 is 0 and byte 16785 once it is 4.
    // Tag 2 reads byte 421.
    area[4497] = 11, area[16785] = 22, area[421] = 33;
    EXPECT_EQ(PrivateAreaMagic(area.data()), kPrivateAreaMagic);
    EXPECT_EQ(PrivateDataBlockSata(area.data()), 11);
    bytes::putLe16(area.data() + 24, 4);
    EXPECT_EQ(PrivateDataBlockSata(area.data()), 22);
    EXPECT_EQ(PrivateDataBlockTag2(area.data()), 33);

    std::vector<uint8_t> data(8192);
    bytes::putLe32(data.data(), kPrivateDataMagic);
    bytes::putLe32(data.data() + 6168, kPrivateDataCheck);
    // The word at 16 is made to differ from the check, so the false layout must read 16 and not
    // 6168.
    bytes::putLe32(data.data() + 16, kPrivateDataCheck ^ 1);
    EXPECT_EQ(PrivateDataMagic(data.data()), kPrivateDataMagic);
    EXPECT_EQ(PrivateDataCheckWord(data.data(), true), kPrivateDataCheck);
    EXPECT_NE(PrivateDataCheckWord(data.data(), false), kPrivateDataCheck);
    // In both layouts the path sits 48 bytes after the check word: 6168 + 48 = 6216 and 16 + 48 =
    // 64.
    EXPECT_EQ(PrivateDataPathAt(true), 6216u);
    EXPECT_EQ(PrivateDataPathAt(false), 64u);
}

TEST(ReplyFields, AuDescriptorsInBothLayouts) {
    std::array<uint8_t, 24> d{};
    // 5216: unit at 4, type and counter in the word at 8, status at 20.
    bytes::putLe32(d.data() + 4, 77);
    // The top bits of the word give the type, 2. The low bits give the counter, 1234.
    bytes::putLe64(d.data() + 8, uint64_t(2) << 60 | 1234);
    bytes::putLe32(d.data() + 20, 5);
    AuDescriptor a = ParseAuDescriptor(d.data(), false);
    EXPECT_EQ(a.unit, 77u);
    EXPECT_EQ(a.type, 2);
    EXPECT_EQ(a.counter, 1234u);
    EXPECT_EQ(a.status, 5u);
    EXPECT_EQ(std::memcmp(a.record.data(), d.data(), 16), 0);
    // 5220: type and counter in the word at 0, unit at 8.
    d = {};
    // Here the counter starts at bit 16, so 99 << 16 reads back as 99.
    bytes::putLe64(d.data(), uint64_t(1) << 60 | uint64_t(99) << 16);
    bytes::putLe32(d.data() + 8, 12);
    a = ParseAuDescriptor(d.data(), true);
    EXPECT_EQ(a.unit, 12u);
    EXPECT_EQ(a.type, 1);
    EXPECT_EQ(a.counter, 99u);
}

TEST(ReplyFields, RecoveryRepliesOf9343) {
    Reply seq{};
    bytes::putLe32(seq.data() + 4, 41);
    EXPECT_EQ(SequenceCounter(seq.data()), 41u);

    std::vector<uint8_t> sub(4096);
    bytes::putLe16(sub.data() + 8, 3);
    bytes::putLe16(sub.data() + 10, 9);
    bytes::putLe16(sub.data() + 12, 0x55AA);
    bytes::putLe16(sub.data() + 14, 4);
    EXPECT_EQ(SubInfoStatus(sub.data()), 0u);
    // The block list stops at the 0x55AA word, leaving out the 4 at 14. With a length of 12 the
    // buffer ends at the same place, and the result is the same.
    EXPECT_EQ(SubInfoBlocks(sub.data(), sub.size()), (std::vector<uint16_t>{3, 9}));
    EXPECT_EQ(SubInfoBlocks(sub.data(), 12), (std::vector<uint16_t>{3, 9}));

    std::vector<uint8_t> node(32768);
    node[0] = 17;
    bytes::putLe16(node.data() + 8, 0x0120);
    PutMapNode(node.data() + kNodeHeaderBytes, {5, 6, 7});
    // A node holding this three-word pattern reports Ends.
    PutMapNode(node.data() + kNodeHeaderBytes + kNodeBytes, {0x55AA55AA, 0xAA55AA55, 0x55AA55AA});
    EXPECT_EQ(NodeBufferState(node.data()), 17);
    EXPECT_EQ(NodeBufferPageEnd(node.data()), 0x0120);
    const MapNode n = MapNodeAt(node.data() + kNodeHeaderBytes);
    EXPECT_EQ(n.laa, 5u);
    EXPECT_EQ(n.faa, 6u);
    EXPECT_EQ(n.sn, 7u);
    EXPECT_FALSE(n.Ends());
    EXPECT_TRUE(MapNodeAt(node.data() + kNodeHeaderBytes + kNodeBytes).Ends());

    std::vector<uint8_t> data(3 * kDataBufferUnitBytes);
    data[0] = 0, data[1] = 2, data[9] = 4;
    data[2 * kDataBufferUnitBytes] = 0xDD;
    EXPECT_EQ(DataBufferStatus(data.data()), 0);
    EXPECT_EQ(DataBufferCount(data.data()), 2);
    // Byte 9 is unit 1's state, and unit 1's data starts at 2 * kDataBufferUnitBytes.
    EXPECT_EQ(DataBufferUnitState(data.data(), 1), 4);
    EXPECT_EQ(DataBufferUnit(data.data(), 1)[0], 0xDD);

    Reply status{};
    status[0] = 18;
    EXPECT_EQ(SourceStatus(status.data()), 18);
}
