// The firmware update's command sequence and verdict against a scripted
// bridge, and the codes updateFw reports for the update's results.
#include "device/operations/firmware_update.h"

#include <gtest/gtest.h>

#include "bridge_test_keys.h"
#include "device/transport/device_sleep.h"
#include "fake_storage_device.h"
#include "scripted_bridge.h"
#include "testsupport/test_folder.h"
#include "update_package_builder.h"

namespace sealcore {

namespace {

using pkgtest::Bytes;

// Answers as the scripted bridge; the verdict's first word is given.
void scriptBridge(FakeStorageDevice& dev, uint32_t verdict) {
    // Every SCSI request is accepted in full. Only information and verdict reads get data: the
    // info page is copied in, or 16 bytes are zeroed and the verdict is written as the first
    // little-endian word.
    dev.onScsi = [verdict](const platform::ScsiRequest& r, size_t) {
        auto* data = static_cast<uint8_t*>(r.data);
        if (bridgetest::isInfoRequest(r)) {
            const Bytes page = bridgetest::bridgeInfoPage();
            std::memcpy(data, page.data(), page.size());
        } else if (bridgetest::isVerdictRequest(r)) {
            std::memset(data, 0, 16);
            bytes::putLe32(data, verdict);
        }
        return bridgetest::acceptedWhole(r);
    };
}

class ScriptedBridge : public ::testing::Test {
  protected:
    // The sleeper becomes a no-op for this object's lifetime and is restored in the destructor;
    // the package is written once, from the default spec.
    ScriptedBridge() {
        previous_ = SetDeviceSleeper([](std::chrono::milliseconds) {});
        pkgtest::writeFile(package(), pkgtest::buildPackage({}));
    }
    ~ScriptedBridge() override { SetDeviceSleeper(previous_); }

    std::filesystem::path package() const { return folder_.path() / "fw.pkg"; }

    uint8_t run(FakeStorageDevice& dev) {
        return UpdateBridgeFirmware(&dev, package(), "KRV10B07",
                                    [this](int, int done) { progress_.push_back(done); });
    }

    bridgetest::KeysFile keys_;
    TestFolder folder_;
    platform::Sleeper previous_;
    std::vector<int> progress_;
};

TEST_F(ScriptedBridge, SequenceOfAWrittenImage) {
    FakeStorageDevice dev;
    scriptBridge(dev, 0);
    EXPECT_EQ(run(dev), kFirmwareUpdateDone);
    EXPECT_EQ(progress_, (std::vector<int>{0, 40, 90, 100}));
    std::vector<std::pair<uint8_t, uint8_t>> ops;
    // Only the first two CDB bytes of each request are compared, in the order sent.
    for (const auto& s : dev.scsiSent) ops.push_back({s.cdb[0], s.cdb[1]});
    std::vector<std::pair<uint8_t, uint8_t>> want = {
        {0xA1, 0x00}, {0xA1, 0x00}, {0xA5, 0x00}, {0xA1, 0x00}};
    // Seven chunk writes and then one verdict read, each with its own second byte.
    want.insert(want.end(), 7, {0xAC, 0xB0});
    want.push_back({0xAC, 0xB1});
    EXPECT_EQ(ops, want);
    // The last chunk carries the header: the image's first 1024 bytes.
    const auto& last = dev.scsiSent[dev.scsiSent.size() - 2];
    const Bytes image = pkgtest::makeFirmwareImage();
    EXPECT_EQ(last.cdb[6], 0x80);
    // dataOut ends with 1024 further bytes; the image's first 1024 bytes must sit just before
    // them.
    const size_t chunkLength = last.dataOut.size() - 1024;
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 1024,
                           last.dataOut.begin() + long(chunkLength) - 1024));
}

TEST_F(ScriptedBridge, NonZeroVerdictFailsAfterProgress100) {
    FakeStorageDevice dev;
    scriptBridge(dev, 7);
    EXPECT_EQ(run(dev), kFirmwareUpdateBridgeFailed);
    // A non-zero verdict still reports every progress step, because it is read after the download.
    EXPECT_EQ(progress_, (std::vector<int>{0, 40, 90, 100}));
    // A second run on the same scripted device fails the same way, and that result maps to 200126.
    EXPECT_EQ(FirmwareUpdateErrorCode(run(dev)), 200126);
}

TEST(FirmwareUpdateCodes, ResultsMapToDeviceCodes) {
    EXPECT_EQ(FirmwareUpdateErrorCode(kFirmwareUpdateDone), 100102);
    EXPECT_EQ(FirmwareUpdateErrorCode(kFirmwareUpdateNothingToDo), 0);
    // Sampled results other than done and nothing-to-do all map to 200126.
    for (uint8_t r : {1, 5, 6, 8, 254}) EXPECT_EQ(FirmwareUpdateErrorCode(r), 200126) << int(r);
}

}  // namespace

}  // namespace sealcore
