// Byte tables of the vendor commands, the information block, the family tags
// and the firmware capabilities, without a drive.
#include "wire/vendor_blocks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bytes/order.h"
#include "bytes/tea.h"
#include "commands/vendor_commands.h"
#include "controller_scene.h"
#include "device/wire/firmware_capabilities.h"
#include "device/wire/intel_fw_block.h"
#include "wire/family_tags.h"

using namespace glimora;

namespace {

// Copies the text without its terminator into a zeroed 512-byte block, so every byte after the
// text reads as 0.
std::array<uint8_t, 512> BlockWith(const char* text) {
    std::array<uint8_t, 512> b{};
    std::memcpy(b.data(), text, std::strlen(text));
    return b;
}

}  // namespace

TEST(VendorBlocks, SectorsOfAVendorCommand) {
    // Byte counts round up to whole 512-byte sectors: 512 and 132 take one sector, and 513 takes
    // two.
    EXPECT_EQ(VendorSectors(vendor::kReadFirmwareInfo, 512), 1u);
    EXPECT_EQ(VendorSectors(vendor::kSetFwRever, 132), 1u);
    EXPECT_EQ(VendorSectors(vendor::kReadSpiCode, 513), 2u);
    // The private area: 16,856 bytes are 33 sectors, read as 40.
    EXPECT_EQ(VendorSectors(vendor::kReadPrivateArea, vendor::kPrivateAreaBytes), 40u);
}

TEST(VendorBlocks, ExchangeRequestsAndTheirFirstSector) {
    // The request's kind says which way data flows; a code write sends data out.
    const ExchangeRequest write = WriteCodeRequest(exchange::kWriteCodeAddress, 2, 7);
    EXPECT_EQ(write.kind, exchange::kDataOut);
    const auto sector = ExchangeSector(write);
    // Byte 0 differs by request (0x20 here; 0x23, 0x01 and 0x05 below), and bytes 1 and 2 carry
    // the 2 and 7 passed in. The loop then checks that every byte up to 511 is zero.
    const uint8_t head[8] = {0x20, 2, 7, 0, 0x00, 0x00, 0x04, 0x90};
    EXPECT_EQ(std::memcmp(sector.data(), head, sizeof head), 0);
    for (size_t i = 8; i < 512; ++i) ASSERT_EQ(sector[i], 0) << i;

    const ExchangeRequest status = ReadUpdateStatusRequest(1);
    EXPECT_EQ(status.kind, exchange::kDataIn);
    // The status request puts its argument 1 in byte 1.
    EXPECT_EQ(ExchangeSector(status)[0], 0x23);
    EXPECT_EQ(ExchangeSector(status)[1], 1);
    EXPECT_EQ(ExchangeSector(ReadFlashIdRequest())[0], 0x01);
    EXPECT_EQ(ExchangeSector(ReadFlashParametersRequest())[0], 0x05);

    // ReadAu: five context bytes from 25, the address from 30, running on
    // into the parameter word (sector bytes 16-23).
    AuAddressA a;
    a.block = 0x0102;
    a.auIndex = 0x03040506;
    a.auCount = 8;
    a.mode = {0, 1, 1, 1, 0, 0, 1, 0};
    const auto ra = ExchangeSector(ReadAuRequest({0, 0, 1, 0, 0}, a));
    // Traced layout: the five context bytes at 1-5, block 0x0102 little-endian at 6-7, auIndex
    // 0x03040506 at 8-11, auCount 8 as a 16-bit value at 12-13, and the eight mode bytes at 14-21.
    const uint8_t wantA[24] = {0x03, 0, 0, 1, 0, 0, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03,
                               0x08, 0, 0, 1, 1, 1, 0,    0,    1,    0,    0,    0};
    EXPECT_EQ(std::memcmp(ra.data(), wantA, sizeof wantA), 0);
    AuAddressB b;
    b.block = 0x0A0B;
    b.auIndex = 0x0C0D;
    b.auCount = 4;
    b.mode = {1, 1, 1, 0, 0, 0};
    const auto rb = ExchangeSector(ReadAuRequest({0, 0, 1, 0, 0}, b));
    // The B layout is narrower: a 16-bit auIndex at 8-9, the count at 10-11 and six mode bytes
    // from 12.
    const uint8_t wantB[18] = {0x03, 0, 0, 1, 0, 0, 0x0B, 0x0A, 0x0D, 0x0C, 4, 0, 1, 1, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(rb.data(), wantB, sizeof wantB), 0);
}

TEST(VendorBlocks, VendorNvmeCommandsAndBlocks) {
    const sealcore::NvmeCommand code = WriteCodeNvmeCommand(65536, 0x80, 1, true);
    EXPECT_EQ(code.opcode, 0xC1);
    // CDW10 counts dwords: 65536 / 4 = 16384.
    EXPECT_EQ(code.cdw10, 16384u);
    EXPECT_EQ(code.cdw12, 0x80000088u);
    EXPECT_EQ(code.cdw13, 0x80010080u);
    const sealcore::NvmeCommand dl = VcDownloadCodeCommand(4096, 8192);
    EXPECT_EQ(dl.opcode, 0xDD);
    // CDW10 is a zero-based dword count, 4096 / 4 - 1 = 1023, and CDW11 is the offset in dwords,
    // 8192 / 4 = 2048.
    EXPECT_EQ(dl.cdw10, 1023u);
    EXPECT_EQ(dl.cdw11, 2048u);
    const sealcore::NvmeCommand vc = VcCommandCommand(512, 0xFF, 1);
    // The 0xFF argument sits in the low byte of CDW14 under 0x1234, the count 1 goes in CDW15, and
    // the namespace stays 0.
    EXPECT_EQ(vc.cdw14, 0x1234FFu);
    EXPECT_EQ(vc.cdw15, 1u);
    EXPECT_EQ(vc.nsid, 0u);

    const VendorBlock download = VcDownloadBlock(1023, 0x12345678);
    // After the three leading bytes, the count 1023 is stored big-endian at 5-6 and the value
    // 0x12345678 big-endian at 7-10.
    const uint8_t wantDownload[11] = {0xFF, 0xE5, 0x44, 0, 0, 0x03, 0xFF, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(std::memcmp(download.data(), wantDownload, sizeof wantDownload), 0);
    const VendorBlock commit = VcCommitBlock(1, 1);
    // The two arguments land in bytes 3 and 4; the rest of the first 16 bytes stays zero.
    const uint8_t wantCommit[16] = {0xFF, 0xE5, 0x45, 1, 1};
    EXPECT_EQ(std::memcmp(commit.data(), wantCommit, sizeof wantCommit), 0);
}

TEST(VendorBlocks, InformationIsUnscrambledByControllerCode) {
    // The controller enciphers bytes 0-63 and one further range under the key
    // at 128-143; which range, and whether at all, goes by the code.
    struct Case {
        uint8_t code;
        uint8_t flag156;
        size_t range;  // 0: nothing enciphered
    } cases[] = {{5, 0, fwinfo::kRange5},
                 {10, 0, fwinfo::kName},
                 {11, 0, fwinfo::kName},
                 {12, 0, fwinfo::kName},
                 {14, 0, fwinfo::kName},
                 {2, 1, fwinfo::kName},
                 {6, 1, fwinfo::kName},
                 {2, 0, 0},
                 {0, 0, 0}};
    // Each block is built in the clear and then enciphered as the controller would: bytes 0-63 and
    // the 32 bytes at the case's range, under the 16-byte key copied from the block itself.
    // Unscrambling must return the plain block exactly, key and flag bytes included.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        auto plain = BlockWith("TNVME2____V1.0.0.0");
        std::memcpy(plain.data() + fwinfo::kName, "FIRMWARE-NAME", 13);
        std::memcpy(plain.data() + fwinfo::kRange5, "OTHER-NAME", 10);
        // A key pattern that is not all zero, so enciphering really changes the bytes.
        for (size_t i = 0; i < 16; ++i) plain[fwinfo::kKey + i] = uint8_t(0x31 * i + 7);
        plain[fwinfo::kScrambled] = c.flag156;
        auto sent = plain;
        if (c.range) {
            bytes::TeaKey key;
            std::memcpy(key.data(), plain.data() + fwinfo::kKey, 16);
            bytes::teaEncrypt(sent.data(), 64, key);
            bytes::teaEncrypt(sent.data() + c.range, 32, key);
        }
        // With range 0 nothing was enciphered, and the block must come through untouched.
        UnscrambleFirmwareInfo(sent.data(), c.code);
        EXPECT_EQ(sent, plain);
    }
}

TEST(VendorBlocks, EveryControllerCodeUnscramblesItsOwnRanges) {
    // The 1092 controller (5) always enciphers 176-207, the 5216 and 5220
    // ones (10, 11, 12, 14) always 400-431, every other code 400-431 only
    // when byte 156 says so. A code read with another's ranges garbles the
    // family tag and the firmware name the families match packages by.
    for (int code = 0; code < 256; ++code) {
        // All 256 codes are tried with the flag both clear and set, 512 blocks in all, and each is
        // expected back in the clear.
        for (uint8_t flag : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "code " << code << ", flag " << int(flag));
            // Mirrors the rule above: the flag selects 400-431, the four named codes force that
            // range, and code 5 overrides both with 176-207.
            size_t range = flag ? fwinfo::kName : 0;
            if (code == 10 || code == 11 || code == 12 || code == 14) range = fwinfo::kName;
            if (code == 5) range = fwinfo::kRange5;
            auto plain = BlockWith("TNVME2____V1.0.0.0");
            std::memcpy(plain.data() + fwinfo::kName, "FIRMWARE-NAME", 13);
            std::memcpy(plain.data() + fwinfo::kRange5, "OTHER-NAME", 10);
            for (size_t i = 0; i < 16; ++i) plain[fwinfo::kKey + i] = uint8_t(0x31 * i + 7);
            plain[fwinfo::kScrambled] = flag;
            auto sent = plain;
            if (range) {
                bytes::TeaKey key;
                std::memcpy(key.data(), plain.data() + fwinfo::kKey, 16);
                bytes::teaEncrypt(sent.data(), 64, key);
                bytes::teaEncrypt(sent.data() + range, 32, key);
            }
            UnscrambleFirmwareInfo(sent.data(), uint8_t(code));
            EXPECT_EQ(sent, plain);
        }
    }
}

TEST(FamilyTags, TestsByRouteAndTheKeyTheyChoose) {
    const ControllerTexts texts = glimoratest::TestTexts();
    struct Case {
        uint8_t path;
        const char* block;
        bool passes;
        const char* key;  // nullptr: none
    } cases[] = {
        {0, "TSATA1____V", true, "Test-Auth-One"},
        {1, "tsata1____V", true, "Test-Auth-One"},  // case ignored
        {1, "TNVME2____V", false, nullptr},         // an NVMe tag on an ATA route
        {2, "TNVME2____V", true, "Test-Auth-Two"},
        {3, "TNV5-10CHR_V", true, "Test-Auth-Five"},
        {4, "TNV5-10CHX_V", false, "Test-Fallback"},  // tag 5 compares 10 characters
        {6, "TNVME6-8___V", true, "Test-Auth-Six"},
        {7, "TQ5216XY___V", true, "Test-Auth-Ten"},  // tag 12 takes tag 10's key
        {8, "TQ5216_____V", true, "Test-Auth-Ten"},
        {2, "TR5216_____V", true, "Test-Auth-Eleven"},
        {2, "TS5220_____V", true, "Test-Auth-5220"},
        {2, "TSATA1____V", false, "Test-Fallback"},  // no NVMe tag
        {5, "TNVME2____V", true, "Test-Fallback"},   // no route: no test, the fallback key
        {9, "anything", true, "Test-Fallback"},
    };
    // Both calls take the command set of the case's route. Routes 5 and 9 have no tag test, so
    // they pass and get the fallback key.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.path) + " " + c.block);
        const auto block = BlockWith(c.block);
        EXPECT_EQ(FamilyTestPasses(texts, CommandSetOf(sealcore::RouteFor(c.path)), block.data(),
                                   block.size()),
                  c.passes);
        const auto key =
            AuthKeyFor(texts, CommandSetOf(sealcore::RouteFor(c.path)), block.data(), block.size());
        if (!c.key) {
            EXPECT_FALSE(key);
            continue;
        }
        ASSERT_TRUE(key);
        std::string want = c.key;
        // A key is compared as 16 bytes, with blanks padding the shorter text.
        want.resize(16, ' ');
        EXPECT_EQ(std::string(key->begin(), key->end()), want);
    }
}

TEST(FamilyTags, UnknownTextsMatchNothing) {
    ControllerTexts texts;  // nothing in the keys file: no built-in tag or key
    const auto block = BlockWith("TSATA1____V");
    EXPECT_FALSE(FamilyTestPasses(texts, CommandSet::Ata, block.data(), block.size()));
    EXPECT_FALSE(AuthKeyFor(texts, CommandSet::Nvme, block.data(), block.size()));
    // A stored tag is compared over 6 characters, so a shorter tag can never match.
    texts.SetTag(FamilyTag::Tag1, "TSAT");  // shorter than the 6 compared characters
    EXPECT_FALSE(texts.BeginsWith(block.data(), block.size(), FamilyTag::Tag1));
    // An authorisation key may be at most 16 characters: 17 are refused and 16 are taken.
    EXPECT_FALSE(texts.SetAuthKey(FamilyTag::Tag1, "seventeen-chars!!"));
    EXPECT_TRUE(texts.SetAuthKey(FamilyTag::Tag1, "sixteen-chars!!!"));
}

TEST(FamilyTags, ReadFromTheKeysFile) {
    TestFolder folder;
    // Points the keys file at a file in the test folder for this scope; before anything is written
    // it yields no tag.
    ScopedEnv env("OUR_KEYS_FILE", (folder.path() / "keys.ini").string());
    EXPECT_FALSE(ControllerTextsFromKeysFile().Tag(FamilyTag::Tag2));
    glimoratest::WriteTestTexts();
    // A key with blanks of its own keeps them when quoted.
    platform::keys::set("VendorAuthKey2", "\" spaced key \"");
    const ControllerTexts texts = ControllerTextsFromKeysFile();
    EXPECT_EQ(texts.Tag(FamilyTag::Tag5220), "TS5220");
    auto key = texts.AuthKey(FamilyTag::Tag2);
    ASSERT_TRUE(key);
    EXPECT_EQ(std::string(key->begin(), key->end()), " spaced key     ");
    EXPECT_TRUE(texts.FallbackAuthKey());
}

TEST(FirmwareCapabilities, AtaDownloadSupportAndChunk) {
    struct Case {
        uint16_t w83, w86, w119, w120, w234, w235;
        bool supported;
        int chunk;  // -1: none usable
    } cases[] = {
        {0x7401, 0x3401, 0x4010, 0x4010, 1, 64, true, 64},
        {0x7401, 0x3401, 0x4010, 0x4010, 1, 200, true, 32},  // above 128: 32
        {0x7401, 0x3401, 0x4010, 0x4010, 1, 128, true, 128},
        {0x7401, 0x3401, 0x4000, 0x4010, 1, 64, false, 64},  // word 119 bit 4 clear
        {0x7400, 0x3401, 0x4010, 0x4010, 1, 64, false, 64},
        {0x7401, 0x3400, 0x4010, 0x4010, 1, 64, false, 64},
        {0x7401, 0x3401, 0x4010, 0x4000, 1, 64, false, 64},
        {0x7401, 0x3401, 0x4010, 0x4010, 8, 0, true, 8},   // no maximum: the minimum
        {0x7401, 0x3401, 0x4010, 0x4010, 0, 0, true, -1},  // neither
        {0x7401, 0x3401, 0x4010, 0x4010, 300, 0, true, -1},
    };
    // Each case fills only six identify words, little-endian at byte 2 × word, and every other
    // byte stays zero. Clearing bit 0 of word 83 or 86, or bit 4 of word 119 or 120, turns support
    // off.
    for (const auto& c : cases) {
        uint8_t id[512] = {};
        auto set = [&id](int w, uint16_t v) { bytes::putLe16(id + 2 * w, v); };
        set(83, c.w83);
        set(86, c.w86);
        set(119, c.w119);
        set(120, c.w120);
        set(234, c.w234);
        set(235, c.w235);
        EXPECT_EQ(sealcore::AtaDownloadSupported(id), c.supported);
        // The chunk comes from words 234 and 235. A value of 64 or 128 in word 235 is used as is,
        // and 200 gives 32. With word 235 at 0, the 8 in word 234 is used, while 300, like 0,
        // gives no chunk.
        auto chunk = sealcore::AtaDownloadChunkSectors(id);
        EXPECT_EQ(chunk ? int(*chunk) : -1, c.chunk);
    }
}

TEST(FirmwareCapabilities, NvmeSlotsAndAlignment) {
    uint8_t id[4096] = {};
    // An all-zero identify reports no firmware upgrade.
    EXPECT_FALSE(sealcore::NvmeFirmwareInfoOf(id).upgradeSupport);
    // 0x0006 sets bit 2 of the word at 256, which turns upgrade support on.
    bytes::putLe16(id + 256, 0x0006);
    id[260] = 0x01 | 3 << 1 | 0x10;  // slot 1 read-only, 3 slots, activation without reset
    // Byte 319 counts 4 KiB units: 2 × 4096 = 8192. The 0xFF further down gives an alignment of 4
    // bytes.
    id[319] = 2;
    sealcore::NvmeFirmwareInfo info = sealcore::NvmeFirmwareInfoOf(id);
    EXPECT_TRUE(info.upgradeSupport);
    EXPECT_EQ(info.slotCount, 3);
    EXPECT_TRUE(info.firstSlotReadOnly);
    EXPECT_TRUE(info.activateWithoutReset);
    EXPECT_EQ(info.payloadAlignment, 8192u);
    // Slot 1 is read-only, so the first writable slot of the three is 2.
    EXPECT_EQ(sealcore::WritableSlot(info), 2);
    id[260] = 0x01 | 1 << 1;  // one slot, read-only: the first slot all the same
    id[319] = 0xFF;
    info = sealcore::NvmeFirmwareInfoOf(id);
    EXPECT_EQ(sealcore::WritableSlot(info), 1);
    EXPECT_EQ(info.payloadAlignment, 4u);

    // The count is zero-based in dwords, 0x20000 / 4 - 1 = 0x7FFF, and the offset is 0x40000 / 4 =
    // 0x10000.
    EXPECT_EQ(sealcore::FirmwareDownloadCommand(0x20000, 0x40000).cdw10, 0x7FFFu);
    EXPECT_EQ(sealcore::FirmwareDownloadCommand(0x20000, 0x40000).cdw11, 0x10000u);
    EXPECT_EQ(sealcore::FirmwareCommitCommand(sealcore::kCommitActivateNow).cdw10, 0x19u);
    // 0x19 is 011 001 in binary: slot 1 in bits 0-2 and action 3 in bits 3-5.
    EXPECT_EQ(sealcore::CommitSlot(0x19), 1);
    EXPECT_EQ(sealcore::CommitAction(0x19), 3);
}

TEST(IntelFwBlock, RequestsAndTheInformationReply) {
    const auto info = sealcore::intel_fw::InformationRequest();
    // The request is the data offset plus room for the information reply.
    ASSERT_EQ(info.size(), sealcore::intel_fw::kDataOffset + sealcore::intel_fw::kInformationBytes);
    // The first dword holds the 28-byte header length, and the dword at 24 holds the bytes after
    // the header, so the two add up to the whole size.
    EXPECT_EQ(bytes::le32(&info[0]), 28u);
    EXPECT_EQ(std::memcmp(&info[4], "IntelFw ", 8), 0);
    EXPECT_EQ(bytes::le32(&info[16]), sealcore::intel_fw::kControlCode);
    EXPECT_EQ(bytes::le32(&info[24]), info.size() - 28);
    EXPECT_EQ(bytes::le32(&info[28]), uint32_t(sealcore::intel_fw::kInformation));

    const uint8_t piece[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The download puts the piece length at 40, the two 64-bit values at 48 and 56, and the piece
    // itself from 64.
    const auto dl = sealcore::intel_fw::DownloadRequest(piece, 8, 0x4000, 0x5000);
    EXPECT_EQ(bytes::le32(&dl[28]), uint32_t(sealcore::intel_fw::kDownload));
    EXPECT_EQ(bytes::le32(&dl[40]), 8u);
    EXPECT_EQ(bytes::le64(&dl[48]), 0x4000u);
    EXPECT_EQ(bytes::le64(&dl[56]), 0x5000u);
    EXPECT_EQ(std::memcmp(&dl[64], piece, 8), 0);
    const auto act = sealcore::intel_fw::ActivateRequest(2);
    EXPECT_EQ(bytes::le32(&act[36]), 2u);

    // The reply reuses the request's buffer; the few bytes set are enough for upgrade support and
    // two slots, the first read-only and the second numbered 2.
    auto reply = sealcore::intel_fw::InformationRequest();
    reply[64] = 1;
    reply[65] = 2;
    reply[80] = 1;
    reply[81] = 1;
    reply[96] = 2;
    const auto parsed = sealcore::intel_fw::ParseInformation(reply);
    EXPECT_TRUE(parsed.upgradeSupport);
    ASSERT_EQ(parsed.slots.size(), 2u);
    EXPECT_TRUE(parsed.slots[0].readOnly);
    EXPECT_EQ(parsed.slots[1].number, 2);
    EXPECT_FALSE(parsed.slots[1].readOnly);
    // A 10-byte reply, too short to hold the information, gives no slots.
    EXPECT_TRUE(sealcore::intel_fw::ParseInformation(std::vector<uint8_t>(10)).slots.empty());
}
