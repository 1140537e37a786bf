// Mutated firmware update packages and firmware images: the reader, the
// image checks and the send layout either refuse them cleanly or hand out
// results that stay inside the file, and a refused package never reaches
// the drive. Fixed seeds: every run sees the same cases.
#include <gtest/gtest.h>

#include "bridge_test_keys.h"
#include "byte_mutator.h"
#include "device/bridge/firmware_download.h"
#include "device/firmware/package_file.h"
#include "device/operations/firmware_update.h"
#include "device/transport/device_sleep.h"
#include "device/wire/update_package.h"
#include "fake_storage_device.h"
#include "scripted_bridge.h"
#include "testsupport/test_folder.h"
#include "update_package_builder.h"

namespace sealcore {

namespace {

using mutate::Bytes;
using mutate::Rng;

// A small valid package: three entries, an 8 KiB image (whole 1024-byte
// units), the image header right after the entries.
pkgtest::PackageSpec smallPackage() {
    pkgtest::PackageSpec s;
    s.image = pkgtest::makeFirmwareImage(7 * 1024);
    s.entries = {{"V1.00.00", "V2.04.03"}, {"V2.04.04"}, {"v2.04.05", "V2.04.06", "V2.04.07"}};
    return s;
}

size_t roundUpToSector(size_t n) {
    return (n + kPackageSectorSize - 1) / kPackageSectorSize * kPackageSectorSize;
}

// Offsets of the fields a crafted file would aim at.
std::vector<size_t> packageFields(size_t entries) {
    std::vector<size_t> f = {0, 4, 8, 12};
    for (size_t e = 0; e < entries; ++e)
        f.push_back(kPackageHeaderSize + e * kPackageEntrySize + 684);
    const size_t image = kPackageHeaderSize + entries * kPackageEntrySize;
    for (size_t at : {0, 12, 32, 36}) f.push_back(image + at);
    return f;
}

// What the parse of a deciphered file may hand out, checked against the file.
void expectBounded(const Bytes& padded, const UpdatePackage& p) {
    const size_t read = std::min<size_t>(p.declaredEntries, kMaxPackageEntries);
    ASSERT_EQ(p.entries.size(), read);
    const size_t tableSectors = roundUpToSector(kPackageHeaderSize + read * kPackageEntrySize);
    ASSERT_LT(tableSectors, padded.size());
    ASSERT_EQ(p.image.size(), padded.size() - tableSectors);
    const size_t imageStart = kPackageHeaderSize + read * kPackageEntrySize;
    EXPECT_TRUE(std::equal(p.image.begin(), p.image.end(), padded.begin() + long(imageStart)));
}

// The image checks and the send layout of an image, with and without host
// deciphering: a refusal leaves send alone, an acceptance lays out exactly
// the payload the header names, then the header.
void expectImageHandled(const uint8_t* image, size_t length) {
    for (bool hostDecipher : {false, true}) {
        Bytes send = {0xEE};
        const FirmwareImageFault fault = PrepareFirmwareSend(image, length, hostDecipher, send);
        if (fault != FirmwareImageFault::None) {
            EXPECT_EQ(send, Bytes{0xEE});
            continue;
        }
        ASSERT_GE(length, kFirmwareHeaderSize);
        const uint64_t distance = bytes::le32(image + 32);
        const uint64_t payload = bytes::le32(image + 36);
        ASSERT_LE(kFirmwareHeaderSize + distance + payload, length);
        ASSERT_EQ(send.size(), payload + kFirmwareHeaderSize);
        const auto chunks = PlanFirmwareChunks(send.size());
        ASSERT_FALSE(chunks.empty());
        uint64_t covered = 0;
        for (const FirmwareChunk& c : chunks) {
            ASSERT_EQ(c.offset, covered);
            ASSERT_LE(c.length, kFirmwareChunkSize);
            covered += c.length;
        }
        ASSERT_EQ(covered, send.size());
        // First and last transfers, where short chunks and trailers meet the end.
        EXPECT_EQ(BuildChunkTransfer(send.data(), chunks.front()).size(),
                  chunks.front().transferLength());
        EXPECT_EQ(BuildChunkTransfer(send.data(), chunks.back()).size(),
                  chunks.back().transferLength());
    }
}

class PackageMutations : public ::testing::Test {
  protected:
    bridgetest::KeysFile keys_;  // host deciphering needs BridgeTextKey
    TestFolder folder_;
};

TEST_F(PackageMutations, ParsedPackagesStayInsideTheFile) {
    const Bytes base = pkgtest::buildPlainPackage(smallPackage());
    const auto fields = packageFields(3);
    size_t accepted = 0;
    for (uint64_t seed = 1; seed <= 2000; ++seed) {
        Rng rng(seed);
        Bytes file = base;
        mutate::mutate(rng, file, fields, 64 * 1024);
        // Most cases get a consistent header, so the parse goes past its
        // first checks and into the entries and the image.
        if (file.size() >= 20 && rng.chance(70)) {
            if (rng.chance(80)) mutate::putLe32(file, 12, uint32_t(file.size()));
            if (rng.chance(50)) {
                mutate::putLe32(file, 4, 0);
            } else {
                file[16] = 0;
                uint8_t x = 0;
                for (uint8_t b : file) x ^= b;
                file[16] = x;
            }
        }
        Bytes padded = file;
        padded.resize(roundUpToSector(file.size()), 0);
        UpdatePackage out;
        out.declaredEntries = 0xABCD;
        const UpdatePackageFault fault = ParseUpdatePackage(padded, file.size(), out);
        SCOPED_TRACE("seed " + std::to_string(seed));
        if (fault != UpdatePackageFault::None) {
            EXPECT_EQ(out.declaredEntries, 0xABCDu);  // untouched
            EXPECT_TRUE(out.entries.empty() && out.image.empty());
            continue;
        }
        ++accepted;
        ASSERT_NO_FATAL_FAILURE(expectBounded(padded, out));
        PackageListsVersion(out, "V2.04.03");
        PackageListsVersion(out, "");
        CustomerCodeMatches(out.image, "KRV10B07");
        CustomerCodeMatches(out.image, "");
        ASSERT_NO_FATAL_FAILURE(expectImageHandled(out.image.data(), out.image.size()));
    }
    // The mutations must reach past the header checks, or this proves little.
    EXPECT_GT(accepted, 200u);
}

TEST_F(PackageMutations, MutatedImageHeadersAreRefusedOrLaidOutWithinTheImage) {
    Bytes base = pkgtest::makeFirmwareImage(5 * 1024);
    const std::vector<size_t> fields = {0, 12, 32, 36};
    for (uint64_t seed = 1; seed <= 3000; ++seed) {
        Rng rng(seed * 7919);
        Bytes image = base;
        if (rng.chance(40)) mutate::putLe32(image, 12, kPayloadEnciphered);
        mutate::mutate(rng, image, fields, 32 * 1024);
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The exact length on the heap: a read past it is a sanitizer report.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size() + 1]);
        std::copy(image.begin(), image.end(), exact.get());
        ASSERT_NO_FATAL_FAILURE(expectImageHandled(exact.get(), image.size()));
    }
}

TEST_F(PackageMutations, EncipheredFilesFromDiskAreRefusedOrBounded) {
    const Bytes base = pkgtest::buildPackage(smallPackage());
    const auto path = folder_.path() / "fw.pkg";
    for (uint64_t seed = 1; seed <= 150; ++seed) {
        Rng rng(seed * 104729);
        Bytes file = base;
        mutate::mutate(rng, file, {}, 64 * 1024);
        pkgtest::writeFile(path, file);
        UpdatePackage out;
        const UpdatePackageFault fault = ReadUpdatePackage(path, out);
        SCOPED_TRACE("seed " + std::to_string(seed));
        if (file.empty()) {
            EXPECT_EQ(fault, UpdatePackageFault::TooShort);
        }
        if (fault != UpdatePackageFault::None) continue;
        Bytes padded = file;
        padded.resize(roundUpToSector(file.size()), 0);
        DecipherUpdateImage(padded.data(), padded.size(), pkgtest::kDefaultPackageKey);
        ASSERT_NO_FATAL_FAILURE(expectBounded(padded, out));
    }
}

// The whole update against a drive that answers as our bridge: a package
// refused for what it is costs the drive no command, and "written" is only
// reported for a package that names the drive's version and customer code.
TEST_F(PackageMutations, RefusedPackagesNeverReachTheDrive) {
    platform::Sleeper previous = SetDeviceSleeper([](std::chrono::milliseconds) {});
    // An image long enough to carry the customer code.
    pkgtest::PackageSpec layout = smallPackage();
    layout.image = pkgtest::makeFirmwareImage();
    const Bytes base = pkgtest::buildPlainPackage(layout);
    const auto path = folder_.path() / "fw.pkg";
    const auto fields = packageFields(3);
    int written = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        Rng rng(seed * 15485863);
        Bytes file = base;
        mutate::mutate(rng, file, fields, 16 * 1024);
        if (file.size() >= 20) {
            mutate::putLe32(file, 12, uint32_t(file.size()));
            mutate::putLe32(file, 4, 0);
        }
        pkgtest::writeFile(path, pkgtest::encipher(file));

        FakeStorageDevice dev;
        dev.onScsi = [](const platform::ScsiRequest& r, size_t) {
            auto* data = static_cast<uint8_t*>(r.data);
            if (bridgetest::isInfoRequest(r)) {
                const Bytes page = bridgetest::bridgeInfoPage();
                std::memcpy(data, page.data(), page.size());
            } else if (r.direction == platform::Direction::FromDevice && data) {
                std::memset(data, 0, r.length);
            }
            return bridgetest::acceptedWhole(r);
        };
        const uint8_t result = UpdateBridgeFirmware(&dev, path, "KRV10B07", {});
        SCOPED_TRACE("seed " + std::to_string(seed));
        UpdatePackage package;
        const bool readable = ReadUpdatePackage(path, package) == UpdatePackageFault::None;
        if (!readable) {
            EXPECT_EQ(result, kFirmwareUpdatePackageRefused);
            EXPECT_TRUE(dev.scsiSent.empty());
            continue;
        }
        if (result == kFirmwareUpdateDone) {
            ++written;
            EXPECT_TRUE(PackageListsVersion(package, "V2.04.03"));
            EXPECT_TRUE(CustomerCodeMatches(package.image, "KRV10B07"));
        }
    }
    EXPECT_GT(written, 0);
    SetDeviceSleeper(previous);
}

// A valid package against a bridge whose information and verdict replies are
// mutated: "written" only when the bridge named our firmware, a version the
// package lists, an accepted handshake and a zero verdict.
TEST_F(PackageMutations, MutatedBridgeRepliesDuringAnUpdate) {
    platform::Sleeper previous = SetDeviceSleeper([](std::chrono::milliseconds) {});
    pkgtest::PackageSpec layout = smallPackage();
    layout.image = pkgtest::makeFirmwareImage();
    const auto path = folder_.path() / "fw.pkg";
    pkgtest::writeFile(path, pkgtest::buildPackage(layout));
    UpdatePackage package;
    ASSERT_EQ(ReadUpdatePackage(path, package), UpdatePackageFault::None);

    const Bytes info = bridgetest::bridgeInfoPage();
    int written = 0;
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        Rng rng(seed * 2654435761u);
        Bytes reply = info;
        if (rng.chance(80)) mutate::mutate(rng, reply, {0, 8, 13, 17, 144, 508}, 512);
        reply.resize(512, 0);
        Bytes verdict(16, 0);
        if (rng.chance(30)) mutate::mutate(rng, verdict, {0}, 16);
        verdict.resize(16, 0);
        const size_t verdictBytes = rng.chance(20) ? rng.below(16) : 16;

        FakeStorageDevice dev;
        dev.onScsi = [&](const platform::ScsiRequest& r, size_t) {
            platform::ScsiResult ok = bridgetest::acceptedWhole(r);
            auto* data = static_cast<uint8_t*>(r.data);
            if (bridgetest::isInfoRequest(r)) {
                std::memcpy(data, reply.data(), 512);
            } else if (bridgetest::isVerdictRequest(r)) {
                std::memcpy(data, verdict.data(), verdictBytes);
                ok.transferred = verdictBytes;
            }
            return ok;
        };
        const uint8_t result = UpdateBridgeFirmware(&dev, path, "KRV10B07", {});
        SCOPED_TRACE("seed " + std::to_string(seed));
        BridgeInfoBlock block;
        std::memcpy(&block, reply.data(), sizeof block);
        bool chunksSent = false;
        for (const auto& s : dev.scsiSent)
            chunksSent = chunksSent || (s.cdb[0] == 0xAC && s.cdb[1] == 0xB0);
        if (!HasFirmwareInfoText(block) ||
            !PackageListsVersion(package, BridgeFirmwareVersion(block))) {
            EXPECT_FALSE(chunksSent);
        }
        if (result != kFirmwareUpdateDone) continue;
        ++written;
        EXPECT_TRUE(HasFirmwareInfoText(block));
        EXPECT_TRUE(PackageListsVersion(package, BridgeFirmwareVersion(block)));
        EXPECT_NE(AuthorizationState(block), 0u);
        EXPECT_EQ(verdictBytes, 16u);
        EXPECT_EQ(bytes::le32(verdict.data()), 0u);
    }
    EXPECT_GT(written, 0);
    SetDeviceSleeper(previous);
}

}  // namespace

}  // namespace sealcore
