#include "device/wire/bridge_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace sealcore {

using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytesOf(const void* p, size_t n) {
    auto b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

BridgeInfoBlock infoWithText(const char* text) {
    BridgeInfoBlock info{};
    std::memcpy(info.firmwareText, text, std::min<size_t>(strlen(text), 12));
    return info;
}

}  // namespace

TEST(BridgeInfoBlock, IdentificationTexts) {
    struct Case {
        const char* text;
        bool bridge;    // "SM2320" prefix, any case
        bool firmware;  // "SM2320-CFWXX", any case
    } cases[] = {
        {"SM2320-CFWXX", true, true},  {"sm2320-cfwxx", true, true}, {"Sm2320-CfWxX", true, true},
        {"SM2320-CFWXY", true, false}, {"sm2320", true, false},      {"SM2321-CFWXX", false, false},
        {"SM232", false, false},       {"", false, false},
    };
    for (const auto& c : cases) {
        const BridgeInfoBlock info = infoWithText(c.text);
        EXPECT_EQ(HasBridgeText(info), c.bridge) << c.text;
        EXPECT_EQ(HasFirmwareInfoText(info), c.firmware) << c.text;
    }
}

TEST(BridgeInfoBlock, FieldsAtTheirOffsets) {
    Bytes raw(512, 0);
    std::memcpy(&raw[0], "SM2320-CFWXX-V2.04.03", 21);
    raw[144] = 0x01;
    raw[147] = 0x80;
    raw[436] = '2';
    raw[511] = 'Z';
    for (int i = 0; i < 16; ++i) raw[308 + size_t(i)] = static_cast<uint8_t>(0xA0 + i);
    BridgeInfoBlock info;
    std::memcpy(&info, raw.data(), sizeof info);

    EXPECT_EQ(BridgeFirmwareVersion(info), "V2.04.03");
    EXPECT_EQ(AuthorizationState(info), 0x80000001u);
    EXPECT_STREQ(LinkGenerationSuffix(info), " Gen2x2");
    EXPECT_TRUE(BridgeDeciphersPayloads(info));
    EXPECT_EQ(info.sessionValue[0], 0xA0);
    EXPECT_EQ(info.sessionValue[15], 0xAF);

    info.firmwareVersion[3] = 0;  // a short version ends at its zero byte
    EXPECT_EQ(BridgeFirmwareVersion(info), "V2.");
    info.decipherTag = 'z';
    EXPECT_FALSE(BridgeDeciphersPayloads(info));
}

TEST(BridgeInfoBlock, LinkGenerationSuffixes) {
    const std::pair<uint8_t, const char*> cases[] = {
        {'0', " Gen1"}, {'1', " Gen2x1"}, {'2', " Gen2x2"}, {'3', ""}, {0, ""}, {2, ""}};
    for (auto [value, text] : cases) {
        BridgeInfoBlock info{};
        info.linkGeneration = value;
        EXPECT_STREQ(LinkGenerationSuffix(info), text) << int(value);
    }
}

TEST(BridgeAuthorizeBlock, ChallengeEncipheredThenZeros) {
    // Key words 01234567 12345678 23456789 3456789A, low byte first.
    const bytes::TeaKey key = {0x67, 0x45, 0x23, 0x01, 0x78, 0x56, 0x34, 0x12,
                               0x89, 0x67, 0x45, 0x23, 0x9A, 0x78, 0x56, 0x34};
    const uint8_t challenge[16] = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05};
    BridgeAuthorizeBlock block;
    std::memset(&block, 0xEE, sizeof block);
    BuildAuthorizeBlock(challenge, key, block);

    const Bytes want = {0x79, 0xC1, 0x3D, 0x77, 0xC0, 0x81, 0x8A, 0x87,
                        0xB0, 0x43, 0xE9, 0x34, 0xCB, 0x5D, 0x0F, 0x90};
    EXPECT_EQ(bytesOf(block.answer, 16), want);
    EXPECT_EQ(bytesOf(block.zero, sizeof block.zero), Bytes(4080, 0));
}

TEST(DriveStatusBlock, ParsesTheReply) {
    Bytes raw(80, 0);
    const uint8_t head[] = {0x00, 0xF4, 0x20, 0x23, 9, 9, 9, 9, 9, 0x01, 0x03};
    std::memcpy(raw.data(), head, sizeof head);
    const char16_t name[] = u"Data";
    for (size_t i = 0; i < 4; ++i) {
        raw[44 + 2 * i] = static_cast<uint8_t>(name[i]);
        raw[45 + 2 * i] = static_cast<uint8_t>(name[i] >> 8);
    }
    DriveStatusBlock s;
    std::memcpy(&s, raw.data(), sizeof s);
    EXPECT_TRUE(HasStatusMagic(s));
    EXPECT_EQ(s.passwordSet, 1);
    EXPECT_TRUE(StatusLocked(s));
    EXPECT_TRUE(StatusVerifyFailed(s));
    EXPECT_EQ(StatusDeviceName(s), u"Data");

    s.lockState = 0x02;
    EXPECT_FALSE(StatusLocked(s));
    s.magic[3] = 0x24;
    EXPECT_FALSE(HasStatusMagic(s));
}

TEST(DriveStatusBlock, NameWithoutTerminatorStopsAtTheField) {
    DriveStatusBlock s;
    std::memset(&s, 0x41, sizeof s);  // 'A' 'A' -> U+4141 everywhere, no terminator
    EXPECT_EQ(StatusDeviceName(s).size(), 18u);
}

TEST(DriveCommandBlock, GoldenBytes) {
    // Unlock with a 16-byte digest.
    uint8_t digest[20];
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(0x10 + i);
    SecurePayload p = BuildDriveCommand(kDriveUnlock, digest, 16, nullptr, 0, nullptr, 0);
    Bytes want(512, 0);
    const uint8_t head[] = {0x01, 0xF4, 0x20, 0x23, 0x00, 0, 0, 0};
    std::memcpy(want.data(), head, sizeof head);
    std::memcpy(want.data() + 8, digest, 16);
    EXPECT_EQ(Bytes(p.begin(), p.end()), want);

    // A longer digest is cut at 16 bytes; a shorter one zero-padded.
    p = BuildDriveCommand(kDriveVerifyPassword, digest, 20, nullptr, 0, nullptr, 0);
    want[4] = 0x03;
    EXPECT_EQ(Bytes(p.begin(), p.end()), want);
    p = BuildDriveCommand(kDriveVerifyPassword, digest, 5, nullptr, 0, nullptr, 0);
    std::memset(want.data() + 13, 0, 11);
    EXPECT_EQ(Bytes(p.begin(), p.end()), want);
}

TEST(DriveCommandBlock, NameOfTwentyCharactersTravelsAsItsFirstSixteen) {
    const std::u16string name = u"ABCDEFGHIJKLMNOPQRST";
    Bytes utf16;
    for (char16_t c : name) {
        utf16.push_back(static_cast<uint8_t>(c));
        utf16.push_back(static_cast<uint8_t>(c >> 8));
    }
    const SecurePayload p =
        BuildDriveCommand(kDriveSetName, nullptr, 0, nullptr, 0, utf16.data(), utf16.size());
    Bytes want(512, 0);
    const uint8_t head[] = {0x01, 0xF4, 0x20, 0x23, 0x02};
    std::memcpy(want.data(), head, sizeof head);
    std::memcpy(want.data() + 56, utf16.data(), 32);  // "A".."P", no terminator
    EXPECT_EQ(Bytes(p.begin(), p.end()), want);

    const uint8_t first[40] = {1, 2, 3};
    const SecurePayload q = BuildDriveCommand(kDriveSetName, nullptr, 0, first, 40, nullptr, 0);
    EXPECT_EQ(q[24], 1);
    EXPECT_EQ(q[26], 3);
    EXPECT_EQ(Bytes(q.begin() + 56, q.end()),
              Bytes(512 - 56, 0));  // the first field stays in its 32
}

}  // namespace sealcore
