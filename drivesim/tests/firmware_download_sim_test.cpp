// Firmware download as the bridge receives it: chunks of 16384 bytes plus
// their DwordSum, the header last; the result read afterwards.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "sim_fixture.h"

namespace simtest {
namespace {

namespace sense = drivesim::sense;

// Sends a firmware download to the bridge through the SimDrive fixture. makeImage builds a
// 1024-byte header and a patterned payload, and send splits the payload followed by the header
// into 16384-byte chunks, each with its DwordSum, issued as 0xAC/0xB0 CDBs. updateResult reads the
// outcome word with 0xAC/0xB1, and installed reads firmware.bin back so tests can compare it with
// the image and with the info() fields. A download needs a handshake first; refusals leave
// firmware.bin absent and the bridge version unchanged. PlainBridge overrides spec() to build a
// bridge with bridgeDeciphers false.
struct Image {
    // The header starts as 1024 zero bytes; makeImage fills the first word, the tag at offset 12,
    // the 8-byte version at 16 and the payload length at 36.
    Bytes header = Bytes(1024, 0);
    Bytes payload;
};

// Payload byte i is i*131+7 cut to 8 bits, so a chunk placed wrongly changes both the checksum and
// the installed bytes. version, when given, must point at 8 bytes.
Image makeImage(size_t payloadLength, uint32_t tag = 0, const char* version = nullptr) {
    Image im;
    putLe32(im.header.data(), 0x65486946);
    putLe32(im.header.data() + 12, tag);
    putLe32(im.header.data() + 36, uint32_t(payloadLength));
    if (version) std::memcpy(im.header.data() + 16, version, 8);
    im.payload.resize(payloadLength);
    for (size_t i = 0; i < payloadLength; ++i) im.payload[i] = uint8_t(i * 131 + 7);
    return im;
}

// The digest is written in lower-case hex, high nibble first, the form that
// info().firmwareImageSha256 is compared in.
std::string sha256Hex(const Bytes& bytes) {
    unsigned char digest[32];
    unsigned int digestLength = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &digestLength, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned char c : digest)
        hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    return hex;
}

// Keeps each CDB with its result so tests can check the chunk fields the host sent.
struct Sent {
    Bytes cdb;
    CommandResult result;
};

class FirmwareDownload : public SimDrive {
  protected:
    // What the host sends: the payload, then the header, in 16384-byte
    // chunks each followed by its DwordSum and zeros up to chunk + 1024.
    std::vector<Sent> send(const Image& im, bool stopAtFailure = true,
                           const std::function<void(size_t, Bytes&)>& spoil = {}) {
        Bytes all = im.payload;
        all.insert(all.end(), im.header.begin(), im.header.end());
        std::vector<Sent> sent;
        size_t total = all.size();
        // Chunk k starts at byte 16384*k. A 40000-byte payload plus the header totals 41024 bytes,
        // giving chunks of 16384, 16384 and 8256.
        for (size_t k = 0; 16384 * k < total; ++k) {
            size_t chunk = std::min<size_t>(16384, total - 16384 * k);
            Bytes transfer(chunk + 1024, 0);
            std::memcpy(transfer.data(), all.data() + 16384 * k, chunk);
            // The sum covers chunk/4 little-endian words placed right after the data, so every
            // chunk size used here must be a multiple of 4.
            putLe32(transfer.data() + chunk, bytes::sumLe32(transfer.data(), chunk / 4));
            if (spoil) spoil(k, transfer);
            // Byte 2 is the transfer length in 512-byte blocks (17408/512 = 34, and 9280/512 is
            // cut to 18). Bytes 4 and 5 carry the offset in 512-byte units, low byte first, 32 per
            // chunk. Byte 6 is 0x80 on a chunk shorter than 16384, marking it as last.
            Bytes c = cdb16({{0, 0xAC},
                             {1, 0xB0},
                             {2, uint8_t((chunk + 1024) / 512)},
                             {4, uint8_t(32 * k)},
                             {5, uint8_t((32 * k) >> 8)},
                             {6, uint8_t(chunk < 16384 ? 0x80 : 0)}});
            sent.push_back({c, out(c, transfer)});
            if (stopAtFailure && !sent.back().result.good()) break;
        }
        return sent;
    }

    // The buffer is filled with 0xEE first, so a reply that wrote nothing does not read as 0.
    // Results seen in these tests are 1 before any download, 0 on success, 2 for an out-of-order
    // chunk, 3 for a bad sum or padding, 4 for a bad header and 5 for an unfinished download.
    uint32_t updateResult() {
        Bytes r(16, 0xEE);
        EXPECT_TRUE(in(cdb16({{0, 0xAC}, {1, 0xB1}, {14, 0x10}}), r).good());
        return le32(r.data());
    }

    // When firmware.bin is absent the stream reads nothing, and the result is empty.
    Bytes installed() {
        std::ifstream in(drive->folder() / "firmware.bin", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string t = s.str();
        return Bytes(t.begin(), t.end());
    }
};

TEST_F(FirmwareDownload, ChunksOfA40000BytePayloadAndTheResult) {
    EXPECT_EQ(1u, updateResult());  // nothing downloaded since power-on
    ASSERT_TRUE(handshake(0).good());
    Image im = makeImage(40000, 0, "V2.05.01");
    auto sent = send(im);
    ASSERT_EQ(3u, sent.size());
    // For each chunk: the block count in byte 2, the offset bytes 4 and 5, and the last-chunk flag
    // in byte 6.
    const uint8_t expect[3][4] = {{34, 0, 0, 0}, {34, 32, 0, 0}, {18, 64, 0, 0x80}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(sent[k].result.good()) << k;
        EXPECT_EQ(expect[k][0], sent[k].cdb[2]);
        EXPECT_EQ(expect[k][1], sent[k].cdb[4]);
        EXPECT_EQ(expect[k][2], sent[k].cdb[5]);
        EXPECT_EQ(expect[k][3], sent[k].cdb[6]);
    }
    EXPECT_EQ(0u, updateResult());
    Bytes fw = installed();
    ASSERT_EQ(1024u + 40000u, fw.size());
    EXPECT_TRUE(std::equal(im.header.begin(), im.header.end(), fw.begin()));
    EXPECT_TRUE(std::equal(im.payload.begin(), im.payload.end(), fw.begin() + 1024));
    EXPECT_EQ("V2.05.01", drive->info().bridgeVersion);
    EXPECT_EQ(fw.size(), drive->info().firmwareImageBytes);
    EXPECT_EQ(sha256Hex(fw), drive->info().firmwareImageSha256);
    // The bridge restarted into the new firmware: the handshake is gone.
    EXPECT_EQ(0u, le32(&info(0)[144]));
}

// Two images of one size installed within one tick of the file clock: the
// file's size and time are the same, its digest is not.
TEST_F(FirmwareDownload, TheDigestFollowsEachImageEvenWhenItsFileTimeStaysTheSame) {
    const std::string file = (drive->folder() / "firmware.bin").string();
    ASSERT_TRUE(handshake(0).good());
    Image first = makeImage(20000, 0, "V2.05.01");
    ASSERT_FALSE(send(first).empty());
    EXPECT_EQ(sha256Hex(installed()), drive->info().firmwareImageSha256);
    struct stat then {};
    ASSERT_EQ(0, stat(file.c_str(), &then));

    ASSERT_TRUE(handshake(0).good());
    Image second = makeImage(20000, 0, "V2.05.02");
    ASSERT_FALSE(send(second).empty());
    // Giving the file back the first image's access and modification times makes its size and time
    // match the first install, so only a digest taken from the contents can tell the two apart.
    const timespec times[2] = {then.st_atim, then.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
    const Bytes now = installed();
    ASSERT_TRUE(std::equal(second.header.begin(), second.header.end(), now.begin()));
    EXPECT_EQ(sha256Hex(now), drive->info().firmwareImageSha256);
}

TEST_F(FirmwareDownload, ATotalOfWholeChunksEndsWithoutTheLastChunkFlag) {
    ASSERT_TRUE(handshake(0).good());
    // 31744 payload bytes plus the header come to exactly 32768, two full chunks, so neither
    // carries 0x80 and the download still completes.
    Image im = makeImage(2 * 16384 - 1024);
    auto sent = send(im);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(0, sent[1].cdb[6]);
    EXPECT_TRUE(sent[1].result.good());
    EXPECT_EQ(0u, updateResult());
    EXPECT_EQ("V2.04.03", drive->info().bridgeVersion);  // the header names no version
}

TEST_F(FirmwareDownload, EncipheredPayloadIsDecipheredByABridgeThatSaysZ) {
    ASSERT_TRUE(handshake(0).good());
    Image plain = makeImage(20000, 90);
    Image sentImage = plain;
    // Tag 90 marks the payload as enciphered from byte 2048 onward; the bridge deciphers it with
    // textKey() and stores the header with the tag set to 0.
    drivesim::teaEncrypt(sentImage.payload.data() + 2048, 20000 - 2048, textKey());
    send(sentImage);
    EXPECT_EQ(0u, updateResult());
    Bytes fw = installed();
    ASSERT_EQ(1024u + 20000u, fw.size());
    EXPECT_EQ(0u, le32(fw.data() + 12));  // stored deciphered
    EXPECT_TRUE(std::equal(plain.payload.begin(), plain.payload.end(), fw.begin() + 1024));
}

class PlainBridge : public FirmwareDownload {
  protected:
    drivesim::DriveSpec spec() override {
        drivesim::DriveSpec s;
        s.bridgeDeciphers = false;
        return s;
    }
};

TEST_F(PlainBridge, RefusesAnImageStillTaggedEnciphered) {
    // On this bridge, byte 511 of the page 0 info reply reads 0.
    EXPECT_EQ(0, info(0)[511]);
    ASSERT_TRUE(handshake(0).good());
    auto sent = send(makeImage(20000, 90));
    EXPECT_TRUE(isCheck(sent.back().result, sense::kParameterValueInvalid));
    EXPECT_EQ(4u, updateResult());
    EXPECT_FALSE(std::filesystem::exists(drive->folder() / "firmware.bin"));
}

TEST_F(FirmwareDownload, RefusalsLeaveTheFirmwareAlone) {
    struct Case {
        const char* what;
        bool handshake;
        std::function<void(size_t, Bytes&)> spoil;
        Sense sense;
        uint32_t result;
    } cases[] = {
        {"no handshake", false, {}, sense::kCommandSequenceError, 1},
        {"bad checksum in chunk 1", true,
         [](size_t k, Bytes& t) {
             if (k == 1) t[100] ^= 0xFF;
         },
         sense::kParameterValueInvalid, 3},
        {"bytes after the checksum", true,
         [](size_t k, Bytes& t) {
             // Byte 16384+10 lies in chunk 0's padding after its sum, which must stay zero.
             if (k == 0) t[16384 + 10] = 1;
         },
         sense::kParameterValueInvalid, 3},
        {"header without FiHe", true,
         [](size_t k, Bytes& t) {
             // 8256 is the last chunk's length for a 40000-byte payload: 7232 payload bytes, then
             // the header starting at offset 7232.
             if (k == 2) {
                 t[8256 - 1024] ^= 1;  // first header byte, then fix the sum
                 putLe32(t.data() + 8256, bytes::sumLe32(t.data(), 8256 / 4));
             }
         },
         sense::kParameterValueInvalid, 4},
    };
    // Each case replugs the drive first, so no handshake or partial download carries over from the
    // case before it.
    for (auto& c : cases) {
        replug();
        if (c.handshake) {
            ASSERT_TRUE(handshake(0).good());
        }
        auto sent = send(makeImage(40000, 0, "V9.99.99"), true, c.spoil);
        EXPECT_TRUE(isCheck(sent.back().result, c.sense)) << c.what;
        EXPECT_EQ(c.result, updateResult()) << c.what;
        EXPECT_EQ("V2.04.03", drive->info().bridgeVersion) << c.what;
        EXPECT_FALSE(std::filesystem::exists(drive->folder() / "firmware.bin")) << c.what;
    }
}

TEST_F(FirmwareDownload, AChunkOutOfOrderAbandonsTheDownload) {
    ASSERT_TRUE(handshake(0).good());
    Image im = makeImage(40000);
    Bytes transfer(16384 + 1024, 0);
    // A zero-filled chunk has a sum of 0. Sent at offset 32 with no first chunk, it is refused
    // with result 2; a lone first chunk without the last-chunk flag then reads 5.
    putLe32(transfer.data() + 16384, bytes::sumLe32(transfer.data(), 4096));
    Bytes second = cdb16({{0, 0xAC}, {1, 0xB0}, {2, 34}, {4, 32}});
    EXPECT_TRUE(isCheck(out(second, transfer), sense::kCommandSequenceError));
    EXPECT_EQ(2u, updateResult());
    // A partial download reads as incomplete until its last chunk arrives.
    Bytes first = cdb16({{0, 0xAC}, {1, 0xB0}, {2, 34}});
    ASSERT_TRUE(out(first, transfer).good());
    EXPECT_EQ(5u, updateResult());
}

}  // namespace
}  // namespace simtest
