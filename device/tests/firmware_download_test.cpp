/*
 * Tests how a firmware image is checked, split and sent to a bridge. PlanFirmwareChunks splits the
 * bytes to send into chunks of up to 16384 bytes, and FirmwareChunkCdb encodes each chunk into a
 * 16-byte command. BuildChunkTransfer appends a 32-bit sum and zero padding to a chunk.
 * PrepareFirmwareSend checks the header against the image and lays out the payload first and the
 * 1024-byte header last, deciphering when the host must. DownloadFirmware chains these steps
 * against FakeStorageDevice, and bridgetest::KeysFile supplies the keys for the deciphering cases.
 */
#include "device/bridge/firmware_download.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bridge_test_keys.h"
#include "device/bridge/bridge_commands.h"
#include "device/wire/bridge_blocks.h"
#include "fake_storage_device.h"

namespace sealcore {

using Bytes = std::vector<uint8_t>;

namespace {

// A firmware image: header, distance bytes of filler, the payload, slack.
Bytes makeImage(uint32_t payloadLength, uint32_t distance = 0, uint32_t tag = 0, size_t slack = 0) {
    // Filler and slack are 0xCC. The header is zeroed, then the magic is written at byte 0, the
    // tag at 12, the distance at 32 and the payload length at 36. Bytes from 40 to the end hold
    // their own index, so a misplaced header shows up.
    Bytes image(kFirmwareHeaderSize + distance + payloadLength + slack, 0xCC);
    std::memset(image.data(), 0, kFirmwareHeaderSize);
    bytes::putLe32(&image[0], kFirmwareImageMagic);
    bytes::putLe32(&image[12], tag);
    bytes::putLe32(&image[32], distance);
    bytes::putLe32(&image[36], payloadLength);
    for (size_t i = 40; i < kFirmwareHeaderSize; ++i) image[i] = static_cast<uint8_t>(i);
    for (uint32_t i = 0; i < payloadLength; ++i) {
        // The value shifts by one every 256 bytes, so chunks at different offsets carry different
        // bytes.
        image[kFirmwareHeaderSize + distance + i] = static_cast<uint8_t>(i * 13 + i / 256);
    }
    return image;
}

Bytes payloadOf(const Bytes& image) {
    const uint32_t distance = bytes::le32(&image[32]), length = bytes::le32(&image[36]);
    auto start = image.begin() + kFirmwareHeaderSize + distance;
    return Bytes(start, start + length);
}

}  // namespace

TEST(FirmwareChunks, FortyThousandBytePayload) {
    // A 40000-byte payload plus the 1024-byte header gives 41024 bytes: two full chunks and 8256
    // left over. Byte 4 is the offset in 512-byte units (16384 / 512 = 32), byte 2 is 34 for a
    // full chunk (34 × 512 = 17408, the chunk plus its 1024-byte trailer), and byte 6 is 0x80 only
    // on the short last chunk.
    const auto chunks = PlanFirmwareChunks(40000 + 1024);
    ASSERT_EQ(chunks.size(), 3u);
    const struct {
        uint32_t length;
        uint8_t byte2;
        uint8_t byte4;
        uint8_t byte5;
        uint8_t byte6;
    } want[] = {{16384, 34, 0, 0, 0}, {16384, 34, 32, 0, 0}, {8256, 18, 64, 0, 0x80}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(chunks[k].offset, k * 16384);
        EXPECT_EQ(chunks[k].length, want[k].length);
        const Cdb16 cdb = FirmwareChunkCdb(chunks[k].transferLength(), chunks[k].offsetUnits,
                                           chunks[k].shortChunk);
        EXPECT_EQ(cdb[0], 0xAC);
        EXPECT_EQ(cdb[1], 0xB0);
        EXPECT_EQ(cdb[2], want[k].byte2) << k;
        EXPECT_EQ(cdb[4], want[k].byte4) << k;
        EXPECT_EQ(cdb[5], want[k].byte5) << k;
        EXPECT_EQ(cdb[6], want[k].byte6) << k;
    }
}

// Only a last chunk under 16384 bytes is flagged short, including a header-only send. The limit is
// 2048 chunks: the last offset, 2047 × 32, is 0xFFE0, and a 2049th chunk would need 0x10000, which
// no longer fits in 16 bits.
TEST(FirmwareChunks, Edges) {
    struct Case {
        uint64_t total;
        size_t count;
        uint32_t lastLength;
        bool lastShort;
    } cases[] = {
        {0, 0, 0, false},
        {1024, 1, 1024, true},     // header only
        {16384, 1, 16384, false},  // exact multiple: no chunk is flagged
        {32768, 2, 16384, false},
        {16385, 2, 1, true},
        {uint64_t(2048) * 16384, 2048, 16384, false},  // the last offset the CDB can carry
        {uint64_t(2048) * 16384 + 1, 0, 0, false},     // one chunk more: refused
    };
    for (const auto& c : cases) {
        const auto chunks = PlanFirmwareChunks(c.total);
        ASSERT_EQ(chunks.size(), c.count) << c.total;
        if (chunks.empty()) continue;
        EXPECT_EQ(chunks.back().length, c.lastLength) << c.total;
        EXPECT_EQ(chunks.back().shortChunk, c.lastShort) << c.total;
        size_t flagged = 0;
        for (const auto& ch : chunks) flagged += ch.shortChunk ? 1 : 0;
        EXPECT_EQ(flagged, c.lastShort ? 1u : 0u);
    }
    EXPECT_EQ(PlanFirmwareChunks(uint64_t(2048) * 16384).back().offsetUnits, 0xFFE0);
}

TEST(FirmwareChunks, TransferCarriesTheSumAfterTheChunk) {
    // 16391 bytes: one full chunk and a 7-byte tail.
    Bytes send(16384 + 7);
    for (size_t i = 0; i < send.size(); ++i) send[i] = static_cast<uint8_t>(i * 31);
    const auto chunks = PlanFirmwareChunks(send.size());
    ASSERT_EQ(chunks.size(), 2u);

    const Bytes last = BuildChunkTransfer(send.data(), chunks[1]);
    ASSERT_EQ(last.size(), 7u + 1024);
    EXPECT_EQ(Bytes(last.begin(), last.begin() + 7), Bytes(send.begin() + 16384, send.end()));
    // Only the chunk's one whole word counts; the sum sits right after its 7 bytes.
    EXPECT_EQ(bytes::le32(&last[7]), bytes::le32(&send[16384]));
    EXPECT_EQ(Bytes(last.begin() + 11, last.end()), Bytes(1024 - 4, 0));

    const Bytes first = BuildChunkTransfer(send.data(), chunks[0]);
    ASSERT_EQ(first.size(), 16384u + 1024);
    // A full chunk's sum covers all of its 4096 words and sits right after them.
    EXPECT_EQ(bytes::le32(&first[16384]), DwordSum(send.data(), 4096));
}

TEST(FirmwareChunks, DwordSumWraps) {
    // 0xFFFFFFFF + 2 wraps to 1, adding 0x40302010 gives 0x40302011, and zero words sum to 0.
    const uint8_t words[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(DwordSum(words, 2), 1u);
    EXPECT_EQ(DwordSum(words, 3), 0x40302011u);
    EXPECT_EQ(DwordSum(words, 0), 0u);
}

TEST(FirmwareImage, HeaderIsCheckedAgainstTheImage) {
    bridgetest::KeysFile keys;
    struct Case {
        const char* what;
        Bytes image;
        bool hostDecipher;
        FirmwareImageFault want;
    } cases[] = {
        {"fits exactly", makeImage(4000, 100), false, FirmwareImageFault::None},
        {"slack after the payload", makeImage(4000, 0, 0, 3), false, FirmwareImageFault::None},
        {"header cut short", Bytes(1023, 0), false, FirmwareImageFault::NoHeader},
        {"no magic",
         [] {
             Bytes b = makeImage(4000);
             b[0] = 'f';
             return b;
         }(),
         false, FirmwareImageFault::BadMagic},
        {"payload one byte longer than the image",
         [] {
             Bytes b = makeImage(4000, 100);
             bytes::putLe32(&b[36], 4001);
             return b;
         }(),
         false, FirmwareImageFault::PayloadOutside},
        {"distance beyond the image",
         [] {
             Bytes b = makeImage(4000);
             bytes::putLe32(&b[32], 0xFFFFFFF0);
             return b;
         }(),
         false, FirmwareImageFault::PayloadOutside},
        {"length that wraps",
         [] {
             // Distance 8 plus length 0xFFFFFFFC wraps to 4 in 32 bits, a sum the bounds check
             // must not accept.
             Bytes b = makeImage(4000, 8);
             bytes::putLe32(&b[36], 0xFFFFFFFC);
             return b;
         }(),
         false, FirmwareImageFault::PayloadOutside},
        {"enciphered payload under 2048 to decipher", makeImage(2047, 0, kPayloadEnciphered), true,
         FirmwareImageFault::TooShortToDecipher},
        {"the same sent to a bridge that deciphers", makeImage(2047, 0, kPayloadEnciphered), false,
         FirmwareImageFault::None},
        {"2048 bytes: nothing to decipher", makeImage(2048, 0, kPayloadEnciphered), true,
         FirmwareImageFault::None},
    };
    for (auto& c : cases) {
        // Starting from {1, 2, 3} shows that every refusal leaves the output untouched.
        Bytes send = {1, 2, 3};
        EXPECT_EQ(PrepareFirmwareSend(c.image.data(), c.image.size(), c.hostDecipher, send), c.want)
            << c.what;
        if (c.want != FirmwareImageFault::None) {
            EXPECT_EQ(send, (Bytes{1, 2, 3})) << c.what;
        }
    }
}

TEST(FirmwareImage, TooLargeForTheCommand) {
    // The payload plus its header comes to one byte more than 2048 full chunks, the most that can
    // be planned.
    const Bytes image = makeImage(uint32_t(2048) * 16384 - 1024 + 1);
    Bytes send;
    EXPECT_EQ(PrepareFirmwareSend(image.data(), image.size(), false, send),
              FirmwareImageFault::TooLarge);
}

TEST(FirmwareImage, PayloadFirstHeaderLast) {
    // The 40 bytes of distance and 9 of slack must not appear in what is sent.
    const Bytes image = makeImage(5000, 40, 0, 9);
    Bytes send;
    ASSERT_EQ(PrepareFirmwareSend(image.data(), image.size(), true, send),
              FirmwareImageFault::None);
    ASSERT_EQ(send.size(), 5000u + 1024);
    EXPECT_EQ(Bytes(send.begin(), send.begin() + 5000), payloadOf(image));
    EXPECT_EQ(Bytes(send.begin() + 5000, send.end()),
              Bytes(image.begin(), image.begin() + kFirmwareHeaderSize));
}

TEST(FirmwareImage, EncipheredPayloadByBridgeKind) {
    bridgetest::KeysFile keys;
    const Bytes image = makeImage(6003, 0, kPayloadEnciphered);
    const Bytes payload = payloadOf(image);

    // A bridge that deciphers itself gets the payload as stored, tag kept.
    Bytes send;
    ASSERT_EQ(PrepareFirmwareSend(image.data(), image.size(), false, send),
              FirmwareImageFault::None);
    EXPECT_EQ(Bytes(send.begin(), send.begin() + 6003), payload);
    // The tag is at header byte 12, which here follows the 6003-byte payload.
    EXPECT_EQ(bytes::le32(&send[6003 + 12]), kPayloadEnciphered);

    // Otherwise the host deciphers from byte 2048 and clears the tag.
    ASSERT_EQ(PrepareFirmwareSend(image.data(), image.size(), true, send),
              FirmwareImageFault::None);
    Bytes want = payload;
    bytes::teaDecrypt(want.data() + 2048, want.size() - 2048, bridgetest::textKey());
    EXPECT_EQ(Bytes(send.begin(), send.begin() + 6003), want);
    EXPECT_EQ(Bytes(send.begin(), send.begin() + 2048),
              Bytes(payload.begin(), payload.begin() + 2048));
    EXPECT_EQ(bytes::le32(&send[6003 + 12]), 0u);
    // The header bytes from 40 onward pass through unchanged.
    EXPECT_EQ(Bytes(send.begin() + 6003 + 40, send.end()),
              Bytes(image.begin() + 40, image.begin() + kFirmwareHeaderSize));

    // Without the text key the host cannot decipher: refused.
    bridgetest::KeysFile noTextKey(false, true);
    EXPECT_EQ(PrepareFirmwareSend(image.data(), image.size(), true, send),
              FirmwareImageFault::NoTextKey);
}

TEST(DownloadFirmware, SendsEveryChunkInOrder) {
    // A 40000-byte payload and its header make three chunks, as in FortyThousandBytePayload.
    const Bytes image = makeImage(40000);
    FakeStorageDevice dev;
    ASSERT_TRUE(DownloadFirmware(&dev, image.data(), image.size(), false));
    ASSERT_EQ(dev.scsiSent.size(), 3u);
    Bytes joined;
    for (const auto& s : dev.scsiSent) {
        EXPECT_EQ(s.direction, platform::Direction::ToDevice);
        EXPECT_EQ(s.timeout, 10u);
        EXPECT_EQ(s.dataOut.size(), s.length);
        // Drops each transfer's 1024-byte trailer of sum and padding; joined, the chunks must give
        // the payload followed by the header.
        joined.insert(joined.end(), s.dataOut.begin(), s.dataOut.end() - 1024);
    }
    EXPECT_EQ(dev.scsiSent[2].dataOut.size(), 8256u + 1024);
    Bytes want = payloadOf(image);
    want.insert(want.end(), image.begin(), image.begin() + kFirmwareHeaderSize);
    EXPECT_EQ(joined, want);
}

TEST(DownloadFirmware, StopsAtTheFirstFailedChunk) {
    const Bytes image = makeImage(40000);
    FakeStorageDevice dev;
    // Fails every command whose byte 4 is 32, that is, the chunk at offset 16384.
    dev.onScsi = [](const platform::ScsiRequest& r, size_t) {
        if (r.cdb[4] == 32) return scsiFailure(0x04, 0x00, 0x00);
        platform::ScsiResult ok;
        ok.ok = true;
        return ok;
    };
    EXPECT_FALSE(DownloadFirmware(&dev, image.data(), image.size(), false));
    ASSERT_EQ(dev.scsiSent.size(), 5u);  // chunk 0, then chunk 1 four times; chunk 2 never
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(dev.scsiSent[i].cdb[4], 32);
}

TEST(DownloadFirmware, RefusedImageSendsNothing) {
    Bytes image = makeImage(40000);
    // A payload length of 50000 runs past the 41024-byte image, so the image is refused before any
    // command is sent.
    bytes::putLe32(&image[36], 50000);
    FakeStorageDevice dev;
    // Starting at None shows that DownloadFirmware writes the fault it found.
    FirmwareImageFault why = FirmwareImageFault::None;
    EXPECT_FALSE(DownloadFirmware(&dev, image.data(), image.size(), false, &why));
    EXPECT_EQ(why, FirmwareImageFault::PayloadOutside);
    EXPECT_TRUE(dev.scsiSent.empty());
}

}  // namespace sealcore
