// The bridge firmware update end to end on simulated drives: built packages,
// the real command bytes, and what the drive holds afterwards.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "bridge_test_keys.h"
#include "device/operations/firmware_update.h"
#include "device/transport/device_sleep.h"
#include "device/transport/scsi_pass_through.h"
#include "drivesim/drive.h"
#include "operation_sim_scene.h"
#include "testsupport/test_folder.h"
#include "update_package_builder.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;
using pkgtest::Bytes;

// Hashes the bytes with SHA-256 through OpenSSL's one-shot EVP_Digest and writes the 32-byte
// digest as 64 lowercase hex digits, so it can be compared with the drive's firmwareImageSha256
// text.
std::string sha256Hex(const Bytes& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned char c : digest) {
        // Each byte gives two characters, high nibble first: for 0x3c, c >> 4 is 3 and c & 15 is
        // 12, giving "3c".
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
    }
    return hex;
}

// The command kinds of a drive's log, in order ("bridge-info", "firmware", ...).
std::vector<std::string> kindsOf(const std::vector<std::string>& log) {
    std::vector<std::string> kinds;
    // A line with no space is kept whole, because find returns npos and substr(0, npos) takes the
    // rest of the string.
    for (const auto& line : log) kinds.push_back(line.substr(0, line.find(' ')));
    return kinds;
}

// Fixture around one simulated drive named "d" in a test folder, with the device sleeper replaced
// so that waits are added up instead of taken.
class FirmwareUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root());
        // The previous sleeper is kept so TearDown can put it back; with this one, the update's
        // delays cost no time and are summed into slept_.
        previousSleeper_ = SetDeviceSleeper([this](std::chrono::milliseconds d) { slept_ += d; });
    }
    void TearDown() override { SetDeviceSleeper(previousSleeper_); }

    fs::path root() const { return folder_.path() / "drives"; }

    // Failures are EXPECTs, not ASSERTs, so a null drive can come back. The name is always "d", so
    // a test that needs a second drive must remove the first before calling this again.
    std::unique_ptr<drivesim::Drive> create(drivesim::DriveSpec spec = {}) {
        std::string error;
        EXPECT_TRUE(drivesim::createDrive(root(), "d", spec, &error)) << error;
        auto drive = drivesim::Drive::open(root(), "d", &error);
        EXPECT_TRUE(drive) << error;
        return drive;
    }

    fs::path writePackage(const Bytes& file, const std::string& name = "fw.pkg") {
        const fs::path path = folder_.path() / name;
        pkgtest::writeFile(path, file);
        return path;
    }

    // Opens the drive by its physical number and runs the library update, recording every progress
    // value and checking that the total is 100 on each call.
    uint8_t update(drivesim::Drive& drive, const fs::path& package,
                   const std::string& driveFirmware = "KRV10B07") {
        auto disk = OpenPhysicalDrive(drive.info().number);
        EXPECT_TRUE(disk);
        // 0xEE stands in as a result when the drive cannot be opened, so the caller's code
        // comparison fails instead of passing a null device on.
        if (!disk) return 0xEE;
        return UpdateBridgeFirmware(disk.get(), package, driveFirmware,
                                    [this](int total, int done) {
                                        EXPECT_EQ(total, 100);
                                        progress_.push_back(done);
                                    });
    }

    bridgetest::KeysFile keys_;
    TestFolder folder_;
    // Members are built in declaration order, so folder_ exists before DRIVESIM_ROOT is set to the
    // same drives folder that root() returns.
    ScopedEnv rootEnv_{"DRIVESIM_ROOT", (folder_.path() / "drives").string()};
    platform::Sleeper previousSleeper_;
    std::chrono::milliseconds slept_{0};
    std::vector<int> progress_;
};

// A full update: the progress steps, 4000 ms of requested waits in total, and the image size, hash
// and bridge version the drive holds afterwards.
TEST_F(FirmwareUpdate, BuiltPackageReachesTheDriveWhole) {
    auto drive = create();
    pkgtest::PackageSpec spec;
    spec.entries = {{"V1.00.00"}, {"V2.00.00", "v2.04.03"}};
    const fs::path package = writePackage(pkgtest::buildPackage(spec));

    EXPECT_EQ(update(*drive, package), kFirmwareUpdateDone);
    EXPECT_EQ(progress_, (std::vector<int>{0, 40, 90, 100}));
    EXPECT_EQ(slept_, std::chrono::milliseconds(4000));
    const auto info = drive->info();
    EXPECT_EQ(info.firmwareImageBytes, spec.image.size());
    EXPECT_EQ(info.firmwareImageSha256, sha256Hex(spec.image));
    EXPECT_EQ(info.bridgeVersion, "V2.05.00");

    // Information, handshake, seven chunks (103424 bytes: six whole and a
    // short one), the verdict.
    const auto kinds = kindsOf(drive->commandLog());
    // The information page is read twice before the handshake and once after it, then come the
    // chunks and a single verdict read.
    std::vector<std::string> want = {"bridge-info", "bridge-info", "handshake", "bridge-info"};
    want.insert(want.end(), 7, "firmware");
    want.push_back("update-result");
    EXPECT_EQ(kinds, want);
    // Done maps to 100102 here as well as in the unit tests.
    EXPECT_EQ(FirmwareUpdateErrorCode(kFirmwareUpdateDone), 100102);
}

// When the bridge does not decipher, the host must send the payload already deciphered; the stored
// hash shows which bytes arrived.
TEST_F(FirmwareUpdate, HostDeciphersForABridgeThatDoesNot) {
    drivesim::DriveSpec driveSpec;
    driveSpec.bridgeDeciphers = false;
    auto drive = create(driveSpec);
    pkgtest::PackageSpec spec;
    // The payload enciphered under the bridge text key from byte 2048 on; the
    // customer code stays readable where the check looks for it.
    bytes::putLe32(&spec.image[12], kPayloadEnciphered);
    // Enciphering starts kHostDecipherStart bytes past the header, so the header itself stays
    // plain.
    const size_t cipherStart = kFirmwareHeaderSize + kHostDecipherStart;
    bytes::teaEncrypt(spec.image.data() + cipherStart, spec.image.size() - cipherStart,
                      bridgetest::textKey());
    // Copied in after enciphering, so these eight bytes read as the customer code in the package
    // whatever the cipher produced there.
    std::memcpy(&spec.image[kCustomerCodeOffset], "KRV10\0\0\0", 8);
    // The expected drive contents: the same range deciphered with the same key, and the tag word
    // cleared.
    Bytes plain = spec.image;
    bytes::teaDecrypt(plain.data() + cipherStart, plain.size() - cipherStart,
                      bridgetest::textKey());
    bytes::putLe32(&plain[12], 0);
    // ASSERT, so the hash is only checked once the update has finished.
    ASSERT_EQ(update(*drive, writePackage(pkgtest::buildPackage(spec))), kFirmwareUpdateDone);
    // The bridge got the payload deciphered and the header's tag cleared.
    EXPECT_EQ(drive->info().firmwareImageSha256, sha256Hex(plain));
}

TEST_F(FirmwareUpdate, EveryBrokenPackageIsRefusedBeforeAnythingIsSent) {
    auto drive = create();
    for (const auto& broken : pkgtest::brokenPackages()) {
        // The log and progress are cleared for each package so that a command from one case cannot
        // count against the next.
        drive->clearCommandLog();
        progress_.clear();
        EXPECT_EQ(update(*drive, writePackage(broken.file)), kFirmwareUpdatePackageRefused)
            << broken.what;
        EXPECT_TRUE(drive->commandLog().empty()) << broken.what;
        EXPECT_TRUE(progress_.empty()) << broken.what;
        EXPECT_EQ(FirmwareUpdateErrorCode(kFirmwareUpdatePackageRefused), 200126);
    }
    drive->clearCommandLog();
    // A path that does not exist is refused the same way, with no commands sent.
    EXPECT_EQ(update(*drive, folder_.path() / "no such package"), kFirmwareUpdatePackageRefused);
    EXPECT_TRUE(drive->commandLog().empty());
    // None of the refused packages left an image on the drive.
    EXPECT_TRUE(drive->info().firmwareImageSha256.empty());
}

TEST_F(FirmwareUpdate, PackageOfAnotherCustomerSendsNothing) {
    auto drive = create();
    pkgtest::PackageSpec spec;
    // A 100 KiB image built with the customer code "KRX20", while the drive firmware passed to the
    // update is "KRV10B07".
    spec.image = pkgtest::makeFirmwareImage(100 * 1024, "KRX20");
    EXPECT_EQ(update(*drive, writePackage(pkgtest::buildPackage(spec))),
              kFirmwareUpdatePackageRefused);
    // Only the opening 0 is reported and no command reaches the drive, so this refusal comes
    // before the bridge is asked anything.
    EXPECT_EQ(progress_, std::vector<int>{0});
    EXPECT_TRUE(drive->commandLog().empty());
}

TEST_F(FirmwareUpdate, CurrentVersionNotListedEndsAfterTheInformationRead) {
    auto drive = create();
    pkgtest::PackageSpec spec;
    // Only "V1.00.00" is listed, so the bridge's current version is not there: one information
    // read, progress from 0 straight to 100, and nothing written.
    spec.entries = {{"V1.00.00"}};
    EXPECT_EQ(update(*drive, writePackage(pkgtest::buildPackage(spec))),
              kFirmwareUpdatePackageRefused);
    EXPECT_EQ(progress_, (std::vector<int>{0, 100}));
    EXPECT_EQ(kindsOf(drive->commandLog()), std::vector<std::string>{"bridge-info"});
}

// Each case injects failures of one command kind and checks the result code, the progress reached,
// and whether an image was stored.
TEST_F(FirmwareUpdate, BridgeFailuresAnswerTheirCodes) {
    struct Case {
        const char* what;
        drivesim::Fault fault;
        uint8_t want;
        std::vector<int> progress;
        bool installed;  // the download itself went through
    };
    // A fault that fails the next count commands of the given kind.
    auto failNext = [](const char* kind, int count = 1) {
        drivesim::Fault f;
        f.kind = kind;
        f.failCount = count;
        return f;
    };
    // A single failed information read already ends the update, while the handshake, chunk and
    // verdict cases fail their command four times in a row. Only the verdict case stores an image,
    // because the download finished before the verdict read failed.
    const Case cases[] = {
        {"information read", failNext("bridge-info"), kFirmwareUpdateNoBridgeInfo, {0}, false},
        {"handshake", failNext("handshake", 4), kFirmwareUpdateBridgeFailed, {0, 40, 100}, false},
        {"a chunk, after its tries",
         failNext("firmware", 4),
         kFirmwareUpdateBridgeFailed,
         {0, 40, 100},
         false},
        {"the verdict read",
         failNext("update-result", 4),
         kFirmwareUpdateBridgeFailed,
         {0, 40, 90, 100},
         true},
    };
    // One package with the default spec serves all cases; each case gets a fresh drive, which is
    // removed at the end so create() can make "d" again.
    const fs::path package = writePackage(pkgtest::buildPackage({}));
    for (const Case& c : cases) {
        auto drive = create();
        ASSERT_TRUE(drive->addFault(c.fault)) << c.what;
        progress_.clear();
        EXPECT_EQ(update(*drive, package), c.want) << c.what;
        EXPECT_EQ(progress_, c.progress) << c.what;
        // An empty hash means no image was stored, and installed says whether one is expected.
        EXPECT_EQ(drive->info().firmwareImageSha256.empty(), !c.installed) << c.what;
        ASSERT_TRUE(drivesim::removeDrive(root(), "d"));
    }
}

TEST_F(FirmwareUpdate, FirmwareTextInLowerCaseIsAccepted) {
    drivesim::DriveSpec driveSpec;
    // The lower-case form of the bridge text is accepted.
    driveSpec.bridgeText = "sm2320-cfwxx";
    auto drive = create(driveSpec);
    EXPECT_EQ(update(*drive, writePackage(pkgtest::buildPackage({}))), kFirmwareUpdateDone);

    // A different bridge text ends the update after its one information read with NoBridgeInfo.
    driveSpec.bridgeText = "SM2320-OTHER";
    // Removed first, because create() always uses the name "d".
    ASSERT_TRUE(drivesim::removeDrive(root(), "d"));
    auto other = create(driveSpec);
    progress_.clear();
    EXPECT_EQ(update(*other, writePackage(pkgtest::buildPackage({}))), kFirmwareUpdateNoBridgeInfo);
    EXPECT_EQ(kindsOf(other->commandLog()), std::vector<std::string>{"bridge-info"});
}

}  // namespace

// updateFw of the service object: the selected drive's command object does
// the update; the answer is the library's code.

namespace {

// Scene fixture for the service object; package() always writes scratch()/fw.pkg, replacing the
// previous file.
class UpdateFwSim : public optest::OperationScene {
  protected:
    fs::path package(const Bytes& file) {
        const fs::path path = scratch() / "fw.pkg";
        pkgtest::writeFile(path, file);
        return path;
    }
};

TEST_F(UpdateFwSim, BuiltPackageIsWrittenWithProgressAndBusyFlag) {
    const int n = create("d");
    select(n);
    pkgtest::PackageSpec spec;
    std::vector<int> progress;
    std::vector<bool> busy;
    const std::string answer =
        magican.updateFw(package(pkgtest::buildPackage(spec)).string(), [&](int total, int done) {
            EXPECT_EQ(total, 100);
            progress.push_back(done);
            // Sampled inside the callback, so the test can show that the busy flag is set at every
            // progress step and cleared once updateFw returns.
            busy.push_back(magican.isBusy());
        });
    // updateFw answers with the result text for kFirmwareWritten, not the library's own code.
    EXPECT_EQ(answer, ErrorCodeResult(kFirmwareWritten));
    EXPECT_EQ(progress, (std::vector<int>{0, 40, 90, 100}));
    EXPECT_EQ(busy, std::vector<bool>(4, true));
    EXPECT_FALSE(magican.isBusy());
    const auto info = open("d")->info();
    EXPECT_EQ(info.firmwareImageSha256, sha256Hex(spec.image));
    EXPECT_EQ(info.firmwareImageBytes, spec.image.size());
}

TEST_F(UpdateFwSim, RefusalsAnswer200126AndSendNothing) {
    const int n = create("d");
    select(n);
    for (const auto& broken : pkgtest::brokenPackages()) {
        open("d")->clearCommandLog();
        // Each refused package gives the failed result, no command reaches the drive, and the busy
        // flag is clear afterwards.
        EXPECT_EQ(magican.updateFw(package(broken.file).string(), nullptr),
                  ErrorCodeResult(kFirmwareUpdateFailed))
            << broken.what;
        EXPECT_TRUE(open("d")->commandLog().empty()) << broken.what;
    }
    EXPECT_FALSE(magican.isBusy());
}

// A drive pulled and another plugged in gets the same number before the list
// is read again: no firmware reaches the newcomer.
TEST_F(UpdateFwSim, AnotherDriveUnderTheSelectedNumberGetsNoFirmware) {
    const int n = create("a");
    select(n);
    ASSERT_TRUE(drivesim::removeDrive(root(), "a"));
    drivesim::DriveSpec newcomer;
    // The newcomer gets its own serial; the expected answer is kSelectDriveFailed.
    newcomer.serial = "KRE9999999999";
    // The test only means something if the newcomer takes the selected number, hence ASSERT.
    ASSERT_EQ(create("b", newcomer), n);
    open("b")->clearCommandLog();

    EXPECT_EQ(magican.updateFw(package(pkgtest::buildPackage({})).string(), nullptr),
              ErrorCodeResult(kSelectDriveFailed));
    EXPECT_FALSE(magican.isBusy());
    // Only identification and ATA commands may reach the newcomer; any kind from the firmware path
    // fails this check.
    for (const auto& kind : kindsOf(open("b")->commandLog()))
        EXPECT_TRUE(kind == "identify" || kind == "ata") << kind;
    EXPECT_TRUE(open("b")->info().firmwareImageSha256.empty());
}

TEST_F(UpdateFwSim, NoSelectionNoDriveNoCommandObject) {
    const int n = create("d");
    const fs::path pkg = package(pkgtest::buildPackage({}));
    // Without a selection, the answer is kNoDriveSelected.
    EXPECT_EQ(magican.updateFw(pkg.string(), nullptr), ErrorCodeResult(kNoDriveSelected));

    select(n);
    // With the selected drive detached, selection fails. It is attached again so the last case
    // finds the drive present.
    ASSERT_TRUE(open("d")->detach());
    EXPECT_EQ(magican.updateFw(pkg.string(), nullptr), ErrorCodeResult(kSelectDriveFailed));
    ASSERT_TRUE(open("d")->attach());

    // An entry without a command object: nothing can be written, and that
    // is not reported as written firmware.
    auto entry = std::make_shared<DeviceEntry>();
    // A hand-made entry with the drive's number, serial and firmware in a fresh service object.
    // Selection succeeds, as the serial check shows, but the entry has no command object.
    entry->valid = 1;
    entry->physicalNumber = n;
    entry->serialNumber = open("d")->info().serial;
    entry->firmwareVersion = "KRV10B07";
    DiskMagican bare;
    bare.installTable({entry});
    bare.setTargetPhysicalDisk(n);
    ASSERT_EQ(bare.getTargetSerialNumber(), entry->serialNumber);
    open("d")->clearCommandLog();
    // The answer is a failure, with no commands and no image on the drive.
    EXPECT_EQ(bare.updateFw(pkg.string(), nullptr), ErrorCodeResult(kFirmwareUpdateFailed));
    EXPECT_TRUE(open("d")->commandLog().empty());
    EXPECT_TRUE(open("d")->info().firmwareImageSha256.empty());
}

}  // namespace

}  // namespace sealcore
