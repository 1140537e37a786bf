/*
 * Tests the firmware path through the simulated bridge. Each test creates a simulated drive
 * through the SimScene fixture, opens it and runs the bridge commands against it. A test then
 * reads back what the simulation kept, either its installed firmware file or its command log.
 * makeEncipheredImage builds the header and a payload that is enciphered from byte 2048 onward.
 * AuthorizeBridge must come before DownloadFirmware, or the download is refused and the update
 * result is nonzero.
 */
#include <cstring>
#include <fstream>

#include "bridge_sim_scene.h"
#include "device/bridge/bridge_commands.h"
#include "device/bridge/firmware_download.h"

namespace sealcore {

using bridgetest::SimScene;
using Bytes = std::vector<uint8_t>;

namespace {

// An image whose payload is enciphered from byte 2048 on under the text key.
struct Image {
    Bytes plainPayload;
    Bytes bytes;
};

// The payload byte at i is i*7+3 modulo 256, so byte 40 is 283 mod 256 = 27. The header holds
// kFirmwareHeaderSize zero bytes, with little-endian fields written at offsets 0, 12 and 36 and
// the version text at 16. Callers pass lengths above 2048.
Image makeEncipheredImage(uint32_t length) {
    Image im;
    im.plainPayload.resize(length);
    for (uint32_t i = 0; i < length; ++i) im.plainPayload[i] = static_cast<uint8_t>(i * 7 + 3);
    im.bytes.assign(kFirmwareHeaderSize, 0);
    bytes::putLe32(&im.bytes[0], kFirmwareImageMagic);
    bytes::putLe32(&im.bytes[12], kPayloadEnciphered);
    std::memcpy(&im.bytes[16], "V2.05.01", 8);  // the version the bridge will report
    bytes::putLe32(&im.bytes[36], length);
    Bytes enciphered = im.plainPayload;
    // The first 2048 payload bytes stay plain, so a 40000-byte payload has 37952 enciphered bytes.
    bytes::teaEncrypt(enciphered.data() + 2048, length - 2048, bridgetest::textKey());
    im.bytes.insert(im.bytes.end(), enciphered.begin(), enciphered.end());
    return im;
}

Bytes readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

using BridgeTransferSim = SimScene;

TEST_F(BridgeTransferSim, FirmwareReachesBothKindsOfBridge) {
    // The same steps run on a drive whose bridge deciphers the payload and on one where the host
    // must.
    for (bool bridgeDeciphers : {true, false}) {
        SCOPED_TRACE(bridgeDeciphers ? "bridge deciphers" : "host deciphers");
        drivesim::DriveSpec spec;
        spec.bridgeDeciphers = bridgeDeciphers;
        // A different name per pass gives each pass its own simulated drive and firmware file.
        const std::string name = bridgeDeciphers ? "z" : "plain";
        const int n = create(name, spec);
        auto drive = OpenPhysicalDrive(n);
        ASSERT_TRUE(drive);

        BridgeInfoBlock info{};
        ASSERT_TRUE(ReadBridgeInfo(drive.get(), kBridgeInfoFirmware, info));
        EXPECT_EQ(BridgeDeciphersPayloads(info), bridgeDeciphers);

        const Image image = makeEncipheredImage(40000);
        ASSERT_TRUE(AuthorizeBridge(drive.get()));
        // The last argument asks the host to decipher only when the info block says the bridge
        // won't.
        ASSERT_TRUE(DownloadFirmware(drive.get(), image.bytes.data(), image.bytes.size(),
                                     !BridgeDeciphersPayloads(info)));
        // The first byte starts at 0xFF, so a zero read back shows that ReadUpdateResult wrote it.
        uint8_t result[16] = {0xFF};
        ASSERT_TRUE(ReadUpdateResult(drive.get(), result));
        EXPECT_EQ(bytes::le32(result), 0u);

        // What the bridge installed: the header with the tag cleared, the plain payload.
        const Bytes installed = readFile(open(name)->folder() / "firmware.bin");
        // Whichever side deciphered, the installed payload must match the plain one.
        ASSERT_EQ(installed.size(), kFirmwareHeaderSize + image.plainPayload.size());
        EXPECT_EQ(bytes::le32(&installed[12]), 0u);
        EXPECT_EQ(Bytes(installed.begin() + kFirmwareHeaderSize, installed.end()),
                  image.plainPayload);
        ASSERT_TRUE(ReadBridgeInfo(drive.get(), kBridgeInfoFirmware, info));
        EXPECT_EQ(BridgeFirmwareVersion(info), "V2.05.01");
    }
}

// There is no AuthorizeBridge call here, so the download must fail and the update result must hold
// a nonzero code.
TEST_F(BridgeTransferSim, DownloadWithoutTheHandshakeIsRefused) {
    const int n = create("a");
    auto drive = OpenPhysicalDrive(n);
    const Image image = makeEncipheredImage(4096);
    EXPECT_FALSE(DownloadFirmware(drive.get(), image.bytes.data(), image.bytes.size(), false));
    uint8_t result[16] = {};
    ASSERT_TRUE(ReadUpdateResult(drive.get(), result));
    EXPECT_NE(bytes::le32(result), 0u);
}

TEST_F(BridgeTransferSim, BridgeErase) {
    const int n = create("a");
    auto drive = OpenPhysicalDrive(n);
    EXPECT_TRUE(EraseBridge(drive.get()));
    const auto log = open("a")->commandLog();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("acd9"), std::string::npos) << log.back();
}

}  // namespace sealcore
