#include "device/bridge/bridge_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bridge_test_keys.h"
#include "device/bridge/bridge_keys.h"
#include "fake_storage_device.h"

namespace sealcore {

using Bytes = std::vector<uint8_t>;

namespace {

Bytes cdbOf(std::initializer_list<std::pair<int, uint8_t>> bytes) {
    Bytes c(16, 0);
    for (auto [i, v] : bytes) c[size_t(i)] = v;
    return c;
}

Bytes toBytes(const Cdb16& c) {
    return Bytes(c.begin(), c.end());
}

platform::ScsiResult good(const platform::ScsiRequest& r) {
    platform::ScsiResult ok;
    ok.ok = true;
    ok.transferred = r.length;
    return ok;
}

const uint8_t kChallenge[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

// A bridge that answers the information read and accepts or refuses the
// handshake answer by checking it, as the firmware does.
struct FakeBridge {
    FakeStorageDevice dev;
    std::string text = "SM2320-CFWXX";
    bool authorized = false;
    bool failInfo = false;

    FakeBridge() {
        dev.onScsi = [this](const platform::ScsiRequest& r, size_t) {
            const uint8_t op = r.cdb[0];
            if (op == 0xA1) {
                if (failInfo) return transportFailure();
                auto* b = static_cast<uint8_t*>(r.data);
                std::memset(b, 0, r.length);
                std::memcpy(b, text.data(), std::min<size_t>(text.size(), 12));
                std::memcpy(b + 128, kChallenge, 16);
                b[144] = authorized ? 1 : 0;
                return good(r);
            }
            if (op == 0xA5) {
                uint8_t want[16];
                std::memcpy(want, kChallenge, 16);
                bytes::teaEncrypt(want, 16, bridgetest::textKey());
                if (std::memcmp(want, r.data, 16) != 0) return scsiFailure(0x05, 0x26, 0x00);
                authorized = true;
                return good(r);
            }
            return good(r);
        };
    }
    std::vector<uint8_t> opcodes() const {
        std::vector<uint8_t> ops;
        for (const auto& s : dev.scsiSent) ops.push_back(s.cdb[0]);
        return ops;
    }
};

}  // namespace

TEST(BridgeCdb, Layouts) {
    EXPECT_EQ(toBytes(ReadBridgeInfoCdb(0)), cdbOf({{0, 0xA1}, {15, 0x02}}));
    EXPECT_EQ(toBytes(ReadBridgeInfoCdb(8)), cdbOf({{0, 0xA1}, {13, 0x08}, {15, 0x02}}));
    EXPECT_EQ(toBytes(WriteBridgeDataCdb(kHandshakeLibrary)), cdbOf({{0, 0xA5}, {15, 0x10}}));
    EXPECT_EQ(toBytes(WriteBridgeDataCdb(kHandshakeTool)),
              cdbOf({{0, 0xA5}, {1, 0x01}, {15, 0x10}}));
    EXPECT_EQ(toBytes(FirmwareChunkCdb(17408, 32, false)),
              cdbOf({{0, 0xAC}, {1, 0xB0}, {2, 34}, {4, 32}}));
    EXPECT_EQ(toBytes(FirmwareChunkCdb(9280, 0x0140, true)),
              cdbOf({{0, 0xAC}, {1, 0xB0}, {2, 18}, {4, 0x40}, {5, 0x01}, {6, 0x80}}));
    EXPECT_EQ(toBytes(UpdateResultCdb()), cdbOf({{0, 0xAC}, {1, 0xB1}, {14, 0x10}}));
    EXPECT_EQ(toBytes(EraseBridgeCdb()), cdbOf({{0, 0xAC}, {1, 0xD9}, {15, 0x02}}));
    EXPECT_EQ(toBytes(SecureCommandCdb(kSecurePasswordCommand, 512)),
              cdbOf({{0, 0xF4}, {1, 0x01}, {15, 0x02}}));
    EXPECT_EQ(toBytes(SecureCommandCdb(kSecureStatusRead, 0x1234)),
              cdbOf({{0, 0xF4}, {14, 0x34}, {15, 0x12}}));
}

TEST(ReadBridgeInfo, CopiesAtMostTheBlock) {
    FakeBridge bridge;
    Bytes out(600, 0xEE);
    ASSERT_TRUE(ReadBridgeInfo(&bridge.dev, 0, out.data(), 600));
    EXPECT_EQ(0, std::memcmp(out.data(), "SM2320-CFWXX", 12));
    EXPECT_EQ(Bytes(out.begin() + 512, out.end()), Bytes(88, 0xEE));
    const auto& sent = bridge.dev.scsiSent.at(0);
    EXPECT_EQ(sent.direction, platform::Direction::FromDevice);
    EXPECT_EQ(sent.length, 512u);
    EXPECT_EQ(sent.timeout, 10u);

    Bytes shortOut(20, 0xEE);
    ASSERT_TRUE(ReadBridgeInfo(&bridge.dev, 8, shortOut.data(), 12));
    EXPECT_EQ(shortOut[12], 0xEE);
    EXPECT_TRUE(ReadBridgeInfo(&bridge.dev, 0, nullptr, 512));  // no buffer: a probe

    bridge.failInfo = true;
    Bytes untouched(512, 0xEE);
    EXPECT_FALSE(ReadBridgeInfo(&bridge.dev, 0, untouched.data(), 512));
    EXPECT_EQ(untouched, Bytes(512, 0xEE));
    EXPECT_EQ(bridge.dev.scsiSent.size(), 4u);  // one try each
}

TEST(AuthorizeBridge, AnswersTheChallengeUnderTheTextKey) {
    bridgetest::KeysFile keys;
    FakeBridge bridge;
    bridge.text = "sm2320-any";  // the handshake wants only the prefix, in any case
    EXPECT_TRUE(AuthorizeBridge(&bridge.dev));
    EXPECT_EQ(bridge.opcodes(), (std::vector<uint8_t>{0xA1, 0xA5, 0xA1}));
    const auto& answer = bridge.dev.scsiSent.at(1);
    EXPECT_EQ(answer.cdb, cdbOf({{0, 0xA5}, {15, 0x10}}));
    EXPECT_EQ(answer.direction, platform::Direction::ToDevice);
    ASSERT_EQ(answer.dataOut.size(), 4096u);
    EXPECT_EQ(Bytes(answer.dataOut.begin() + 16, answer.dataOut.end()), Bytes(4080, 0));
}

TEST(AuthorizeBridge, RefusalsSendNoMoreThanNeeded) {
    struct Case {
        const char* what;
        bool textKey;
        const char* text;
        bool failInfo;
        std::vector<uint8_t> sent;
    } cases[] = {
        {"no text key", false, "SM2320-CFWXX", false, {}},
        {"foreign bridge", true, "JMS583", false, {0xA1}},
        {"information read fails", true, "SM2320-CFWXX", true, {0xA1}},
    };
    for (const auto& c : cases) {
        bridgetest::KeysFile keys(c.textKey, true);
        FakeBridge bridge;
        bridge.text = c.text;
        bridge.failInfo = c.failInfo;
        EXPECT_FALSE(AuthorizeBridge(&bridge.dev)) << c.what;
        EXPECT_EQ(bridge.opcodes(), c.sent) << c.what;
    }
}

TEST(AuthorizeBridge, WrongKeyIsRefusedByTheBridge) {
    bridgetest::KeysFile keys;
    platform::keys::set(platform::keys::kBridgeTextKey, "Not-The-Key-0000");
    FakeBridge bridge;
    EXPECT_FALSE(AuthorizeBridge(&bridge.dev));
    // A refused answer is tried four times, then nothing follows.
    EXPECT_EQ(bridge.opcodes(), (std::vector<uint8_t>{0xA1, 0xA5, 0xA5, 0xA5, 0xA5}));
}

TEST(SendSecureCommand, EnciphersOutAndDeciphersIn) {
    bridgetest::KeysFile keys;
    uint8_t session[16];
    for (int i = 0; i < 16; ++i) session[i] = static_cast<uint8_t>(0x30 + i);
    bytes::TeaKey key = bridgetest::channelMask();
    for (int i = 0; i < 16; ++i) key[size_t(i)] ^= session[i];

    FakeStorageDevice dev;
    Bytes plain(512);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
    Bytes payload = plain;
    ASSERT_TRUE(
        SendSecureCommand(&dev, true, kSecurePasswordCommand, session, payload.data(), 512));
    const auto& out = dev.scsiSent.at(0);
    EXPECT_EQ(out.cdb, cdbOf({{0, 0xF4}, {1, 0x01}, {15, 0x02}}));
    Bytes expected = plain;
    bytes::teaEncrypt(expected.data(), expected.size(), key);
    EXPECT_EQ(out.dataOut, expected);
    EXPECT_EQ(payload, expected);  // the caller's buffer stays enciphered

    dev.onScsi = [&](const platform::ScsiRequest& r, size_t) {
        std::memcpy(r.data, expected.data(), r.length);
        return good(r);
    };
    Bytes in(512, 0);
    ASSERT_TRUE(SendSecureCommand(&dev, false, kSecureStatusRead, session, in.data(), 512));
    EXPECT_EQ(dev.scsiSent.back().cdb, cdbOf({{0, 0xF4}, {15, 0x02}}));
    EXPECT_EQ(in, plain);
}

TEST(SendSecureCommand, FailedReceiveIsNotDeciphered) {
    bridgetest::KeysFile keys;
    const uint8_t session[16] = {};
    FakeStorageDevice dev;
    dev.onScsi = [](const platform::ScsiRequest& r, size_t) {
        std::memset(r.data, 0x77, r.length);  // partial data, then the failure
        return scsiFailure(0x04, 0x44, 0x00);
    };
    Bytes in(512, 0);
    EXPECT_FALSE(SendSecureCommand(&dev, false, kSecureStatusRead, session, in.data(), 512));
    EXPECT_EQ(in, Bytes(512, 0x77));
    EXPECT_EQ(dev.scsiSent.size(), 1u);
}

TEST(SendSecureCommand, WithoutTheMaskNothingIsSent) {
    bridgetest::KeysFile keys(true, false);
    const uint8_t session[16] = {};
    FakeStorageDevice dev;
    Bytes payload(512, 0x5A);
    EXPECT_FALSE(
        SendSecureCommand(&dev, true, kSecurePasswordCommand, session, payload.data(), 512));
    EXPECT_TRUE(dev.scsiSent.empty());
    EXPECT_EQ(payload, Bytes(512, 0x5A));
    EXPECT_EQ(MissingBridgeKeys(), "SecureChannelMask");
}

TEST(BridgeKeys, MalformedValuesCountAsMissing) {
    struct Case {
        const char* text;
        const char* mask;
        const char* missing;
    } cases[] = {
        {"Bridge-Test-Key!", "c3a1579e2f04b86d1e93a75c08f6d24b", ""},
        {"short", "c3a1579e2f04b86d1e93a75c08f6d24b", "BridgeTextKey"},
        {"Bridge-Test-Key!", "c3a1579e2f04b86d1e93a75c08f6d2", "SecureChannelMask"},
        {"Bridge-Test-Key!", "x3a1579e2f04b86d1e93a75c08f6d24b", "SecureChannelMask"},
        {"seventeen-chars!!", "", "BridgeTextKey, SecureChannelMask"},
    };
    for (const auto& c : cases) {
        bridgetest::KeysFile keys(false, false);
        platform::keys::set(platform::keys::kBridgeTextKey, c.text);
        platform::keys::set(platform::keys::kSecureChannelMask, c.mask);
        EXPECT_EQ(MissingBridgeKeys(), c.missing) << c.text << " / " << c.mask;
    }
    bridgetest::KeysFile keys;
    EXPECT_EQ(LoadBridgeTextKey(), bridgetest::textKey());
    EXPECT_EQ(LoadSecureChannelMask(), bridgetest::channelMask());
}

TEST(ReadUpdateResult, SixteenBytesInFourTries) {
    FakeStorageDevice dev;
    dev.onScsi = [](const platform::ScsiRequest& r, size_t i) {
        if (i < 3) return transportFailure();
        std::memset(r.data, 0, r.length);
        static_cast<uint8_t*>(r.data)[0] = 7;
        return good(r);
    };
    uint8_t out[16] = {};
    ASSERT_TRUE(ReadUpdateResult(&dev, out));
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(dev.scsiSent.size(), 4u);
    EXPECT_EQ(dev.scsiSent[0].cdb, cdbOf({{0, 0xAC}, {1, 0xB1}, {14, 0x10}}));
    EXPECT_EQ(dev.scsiSent[0].length, 16u);
}

TEST(EraseBridge, EraseFollowsOnlyAnAcceptedHandshake) {
    bridgetest::KeysFile keys;
    FakeBridge bridge;
    EXPECT_TRUE(EraseBridge(&bridge.dev));
    EXPECT_EQ(bridge.opcodes(), (std::vector<uint8_t>{0xA1, 0xA5, 0xA1, 0xAC}));
    EXPECT_EQ(bridge.dev.scsiSent.back().cdb, cdbOf({{0, 0xAC}, {1, 0xD9}, {15, 0x02}}));
    EXPECT_EQ(bridge.dev.scsiSent.back().length, 512u);

    FakeBridge foreign;
    foreign.text = "ASM1153";
    EXPECT_FALSE(EraseBridge(&foreign.dev));
    EXPECT_EQ(foreign.opcodes(), (std::vector<uint8_t>{0xA1}));
}

}  // namespace sealcore
