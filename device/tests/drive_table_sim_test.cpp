/*
 * Runs LoadDiskInformation against SimScene drives and checks which drives become DeviceEntry rows
 * and what each row holds. A drive is kept only if it sits on USB, passes the bridge and key
 * checks, and has the product's serial and firmware prefixes. Drives that are skipped must not
 * hide later ones. The table keeps at most sixteen entries, in ascending physical number. The
 * keys-file cases also check that the reason no drive is recognised is reported once per case
 * across repeated scans, giving the file and the key names but no key value.
 */
#include <optional>

#include "bridge_sim_scene.h"
#include "device/bridge/drive_table.h"
#include "device/bridge/private_cmd_2320.h"
#include "device/report/trace_log.h"
#include "device_test_support.h"
#include "platform/atomic_file.h"
#include "platform/keys.h"

namespace sealcore {

using bridgetest::SimScene;

namespace {

// Reduces entries to their physical numbers so a whole table, order included, can be compared in
// one expectation.
std::vector<int> numbersOf(const std::vector<std::shared_ptr<DeviceEntry>>& entries) {
    std::vector<int> n;
    for (const auto& e : entries) n.push_back(e->physicalNumber);
    return n;
}

}  // namespace

using DriveTableSim = SimScene;

TEST_F(DriveTableSim, NoDrivesGiveAnEmptyTable) {
    std::vector<std::shared_ptr<DeviceEntry>> accepted;
    // A scan that finds no drives still returns true; an empty table is not an error.
    EXPECT_TRUE(LoadDiskInformation(accepted));
    EXPECT_TRUE(accepted.empty());
}

// Each identity field set in the spec is expected back unchanged in its DeviceEntry field.
TEST_F(DriveTableSim, ListsTheProductsDrivesWithIdentityAndVolumes) {
    drivesim::DriveSpec spec;
    spec.serial = "KRE2301000042";
    spec.model = "Belkara Veltro Portable SSD";
    spec.firmwareVersion = "KRV10B07";
    spec.bridgeVersion = "V2.04.03";
    spec.bcdUsb = 0x0320;
    spec.linkGeneration = '2';
    spec.usbManufacturer = "Belkara";
    spec.productId = 0x00C1;
    const int n = create("a", spec);

    std::vector<std::shared_ptr<DeviceEntry>> accepted;
    ASSERT_TRUE(LoadDiskInformation(accepted));
    ASSERT_EQ(accepted.size(), 1u);
    const DeviceEntry& e = *accepted[0];
    EXPECT_EQ(e.valid, 1u);
    EXPECT_EQ(e.physicalNumber, n);
    EXPECT_EQ(e.serialNumber, "KRE2301000042");
    EXPECT_EQ(e.firmwareVersion, "KRV10B07");
    EXPECT_EQ(e.model, "Belkara Veltro Portable SSD");
    // The capacity is reported in 512-byte sectors.
    EXPECT_EQ(e.sectorCount, drivesim::kOneTerabyte / 512);
    EXPECT_EQ(e.smartEnabled, 1u);
    EXPECT_EQ(e.controllerCode, 30);
    EXPECT_EQ(e.commandPath, 0);
    EXPECT_EQ(e.bridgeFirmwareVersion, "V2.04.03");
    // bcdUsb 0x0320 gives the "USB3.2" part, as UsbVersionText shows; the rest of the text goes
    // with the link generation set above.
    EXPECT_EQ(e.usbSpeedText, "USB3.2 Gen2x2");
    EXPECT_EQ(e.usbManufacturer, "Belkara");
    EXPECT_FALSE(e.systemVolume);

    ASSERT_EQ(e.volumes.size(), 1u);
    const DriveVolume& v = e.volumes[0];
    const auto info = open("a")->info();
    ASSERT_TRUE(info.volume);
    std::string root = info.volume->mountPoint.string();
    // The table stores volume roots ending in '/', so the expected mount point gets one added if
    // it lacks it.
    if (root.back() != '/') root += '/';
    EXPECT_EQ(v.root, root);
    EXPECT_EQ(v.fileSystem, "exFAT");
    EXPECT_EQ(v.bytesPerSector, 512u);
    EXPECT_EQ(v.totalSectors, info.volume->sizeBytes / 512);
    EXPECT_EQ(v.freeSectors, info.volume->freeBytes / 512);

    // The vendor-command object stays with the entry, its session open on the drive.
    auto* vendor = dynamic_cast<CPrivateCMD2320*>(e.vendorCommands.get());
    // The dynamic_cast checks that vendorCommands holds the concrete vendor-command class, not
    // just some other implementation of its base.
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->DriveFirmware(), "KRV10B07");
    EXPECT_EQ(vendor->Session().PhysicalNumber(), n);
    EXPECT_TRUE(vendor->Session().BridgeIdentified());
}

// Five drives that should be refused sit between two good ones, each failing a different check,
// and the table must still hold the first and the last.
TEST_F(DriveTableSim, ForeignDrivesAreSkippedWithoutHidingOthers) {
    drivesim::DriveSpec foreignUsb;
    foreignUsb.vendorId = 0x0781;
    drivesim::DriveSpec otherProduct;  // the same bridge, another maker's serial
    otherProduct.serial = "ZX9001";
    drivesim::DriveSpec otherFirmware;
    otherFirmware.firmwareVersion = "ABC10B07";
    drivesim::DriveSpec wrongProductId;
    wrongProductId.productId = 0x00C2;
    drivesim::DriveSpec foreignBridgeFirmware;
    foreignBridgeFirmware.bridgeText = "SM2320-OTHER";

    const int first = create("a1");
    create("b-foreign-usb", foreignUsb);
    create("c-other-serial", otherProduct);
    create("d-other-firmware", otherFirmware);
    create("e-wrong-pid", wrongProductId);
    create("f-bridge-firmware", foreignBridgeFirmware);
    const int last = create("g2");

    devicetest::TraceCapture trace;
    std::vector<std::shared_ptr<DeviceEntry>> accepted;
    ASSERT_TRUE(LoadDiskInformation(accepted));
    EXPECT_EQ(numbersOf(accepted), (std::vector<int>{first, last}));
    // The two of the same bridge but another product passed the bridge check
    // and were skipped by the serial and firmware test.
    const std::string text = trace.text();
    size_t skipped = 0;
    // Counts every occurrence of the skip message by restarting each search one character past the
    // previous hit.
    for (size_t at = 0; (at = text.find("is not the product's", at)) != std::string::npos; ++at) {
        ++skipped;
    }
    // Only the serial and firmware cases reach that test; the others are refused earlier and log
    // something else.
    EXPECT_EQ(skipped, 2u) << text;
}

TEST_F(DriveTableSim, ADiskNotOnUsbIsSkipped) {
    drivesim::DriveSpec inside;  // answers like the product, but sits on SATA
    inside.sata = true;
    // The bus is checked before any command is sent, so the SATA drive's log stays empty.
    create("a-sata", inside);
    const int usb = create("b-usb");
    std::vector<std::shared_ptr<DeviceEntry>> accepted;
    ASSERT_TRUE(LoadDiskInformation(accepted));
    EXPECT_EQ(numbersOf(accepted), (std::vector<int>{usb}));
    EXPECT_EQ(logSize("a-sata"), 0u);  // not a single command reached it
}

// The system flag is set both on the entry and on its one volume, while the other drive has both
// flags false.
TEST_F(DriveTableSim, TheDriveThatHoldsTheSystemIsMarked) {
    drivesim::DriveSpec system;
    system.systemDisk = true;
    const int sys = create("a-system", system);
    const int other = create("b-other");
    std::vector<std::shared_ptr<DeviceEntry>> accepted;
    ASSERT_TRUE(LoadDiskInformation(accepted));
    ASSERT_EQ(numbersOf(accepted), (std::vector<int>{sys, other}));
    EXPECT_TRUE(accepted[0]->systemVolume);
    ASSERT_EQ(accepted[0]->volumes.size(), 1u);
    EXPECT_TRUE(accepted[0]->volumes[0].systemVolume);
    EXPECT_FALSE(accepted[1]->systemVolume);
    EXPECT_FALSE(accepted[1]->volumes.at(0).systemVolume);
}

// A detached drive does not appear in the table at all, while a locked one is listed with an empty
// volume list.
TEST_F(DriveTableSim, DetachedAndLockedDrives) {
    drivesim::DriveSpec protectedSpec;
    protectedSpec.password = "s3cret";
    const int locked = create("a-locked", protectedSpec);
    drivesim::DriveSpec away;
    away.attached = false;
    create("b-away", away);

    std::vector<std::shared_ptr<DeviceEntry>> accepted;
    ASSERT_TRUE(LoadDiskInformation(accepted));
    ASSERT_EQ(numbersOf(accepted), (std::vector<int>{locked}));
    EXPECT_TRUE(accepted[0]->volumes.empty());  // a locked drive shows no volume
}

TEST_F(DriveTableSim, WithoutTheKeysNoDriveIsListedAndTheTraceSaysWhy) {
    create("a");
    // This KeysFile leaves both bridge keys out, so no drive passes the key check, yet the scan
    // still returns true.
    bridgetest::KeysFile none(false, false);
    devicetest::TraceCapture trace;
    std::vector<std::shared_ptr<DeviceEntry>> accepted;
    ASSERT_TRUE(LoadDiskInformation(accepted));
    EXPECT_TRUE(accepted.empty());
    const std::string text = trace.text();
    EXPECT_NE(text.find("BridgeTextKey, SecureChannelMask"), std::string::npos) << text;
}

namespace {
// Filled by the notice sink installed below and cleared before each case, so its size counts the
// notices of one case.
std::vector<std::string> g_notices;  // what the keys notice sink heard
}  // namespace

// Each way the keys file can leave the bridge's keys out is said once, on the
// standard error stream and in the log, with the file and the names, never a
// value; while both keys can be used nothing is said.
TEST_F(DriveTableSim, WhyNoDriveIsRecognisedIsSaidOnce) {
    create("a");
    const std::string mask = std::string("SecureChannelMask=") + bridgetest::kChannelMaskHex;
    const std::string text = std::string("BridgeTextKey=") + bridgetest::kTextKey;
    // Each case writes a keys file, or none, and gives the text expected after the file's name. An
    // empty text means both keys are usable and no notice may appear.
    const struct {
        const char* what;
        std::optional<std::string> file;  // nullopt: none there
        const char* said;                 // after the file's name; empty: nothing
    } cases[] = {
        {"no file", std::nullopt,
         " does not exist; the drive's bridge needs BridgeTextKey, SecureChannelMask there."},
        {"an empty file", "",
         " is empty; the drive's bridge needs BridgeTextKey, SecureChannelMask"},
        {"no [keys] section", "; " + text + "\n[other]\n" + mask + "\n",
         " has no [keys] section; the drive's bridge needs BridgeTextKey, SecureChannelMask"},
        {"no bridge text key", "[keys]\n" + mask + "\n",
         " has no BridgeTextKey value; the drive's bridge needs BridgeTextKey there."},
        {"an empty mask", "[keys]\n" + text + "\nSecureChannelMask=\n",
         " has no SecureChannelMask value; the drive's bridge needs SecureChannelMask there."},
        {"a mask that is no hex",
         "[keys]\n" + text + "\nSecureChannelMask=c3a1579e2f04b86d1e93a75c08f6d2zz\n",
         " has a SecureChannelMask that is not 32 hex digits;"},
        {"both wrong", "[keys]\nBridgeTextKey=short\nSecureChannelMask=c3a1\n",
         " has a BridgeTextKey that is not 16 printable ASCII characters, and has a "
         "SecureChannelMask that is not 32 hex digits; the drive's bridge needs BridgeTextKey, "
         "SecureChannelMask there."},
        {"both there", "[keys]\n" + text + "\n" + mask + "\n", ""},
    };
    // The sink receives each notice line, which is then compared with what reached standard error,
    // so both outlets must carry the same text.
    platform::keys::setNoticeSink([](const std::string& line) { g_notices.push_back(line); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case expects its own single notice, so the once-only rule cannot hold for the
        // whole process. Each case gets a fresh KeysFile.
        bridgetest::KeysFile keys(false, false);
        if (c.file) {
            ASSERT_TRUE(platform::writeFileAtomic(keys.path(), *c.file, 0600));
        }
        g_notices.clear();
        testing::internal::CaptureStderr();
        // Scanning three times per case would show up as extra lines if the notice were repeated
        // on every scan.
        for (int i = 0; i < 3; ++i) {
            std::vector<std::shared_ptr<DeviceEntry>> accepted;
            ASSERT_TRUE(LoadDiskInformation(accepted));
            // A case with a notice accepts no drive; only the case with both keys lists the one
            // drive.
            EXPECT_EQ(accepted.size(), *c.said ? 0u : 1u);
        }
        const std::string stderrText = testing::internal::GetCapturedStderr();
        if (!*c.said) {
            EXPECT_TRUE(g_notices.empty());
            EXPECT_EQ(stderrText, "");
            continue;
        }
        ASSERT_EQ(g_notices.size(), 1u) << stderrText;
        const std::string& line = g_notices[0];
        // Standard error must hold exactly the sink's line plus a newline, and nothing else.
        EXPECT_EQ(stderrText, line + "\n");
        const std::string start =
            "WARNING: no drive is recognised: the keys file " + keys.path().string();
        // rfind at position 0 succeeds only when the line starts with start.
        EXPECT_EQ(line.rfind(start, 0), 0u) << line;
        // The case's text is searched for only after the common start.
        EXPECT_NE(line.find(c.said, start.size()), std::string::npos) << line;
        // Neither key value, nor the short invalid mask from the "both wrong" case, may appear
        // anywhere in the notice.
        for (const char* value : {bridgetest::kTextKey, bridgetest::kChannelMaskHex, "c3a1"}) {
            EXPECT_EQ(line.find(value), std::string::npos) << line;
        }
    }
    // Removing the sink keeps later tests from writing into g_notices.
    platform::keys::setNoticeSink(nullptr);
}

TEST_F(DriveTableSim, WrongChannelMaskRefusesTheDrive) {
    drivesim::DriveSpec spec;
    // The drive's mask differs from the keys file's mask, so the drive is refused while the scan
    // as a whole still succeeds.
    spec.secureChannelMask = bridgetest::textKey();  // the drive expects another mask
    create("a", spec);
    std::vector<std::shared_ptr<DeviceEntry>> accepted;
    ASSERT_TRUE(LoadDiskInformation(accepted));
    EXPECT_TRUE(accepted.empty());
}

TEST_F(DriveTableSim, AtMostSixteenDrives) {
    std::vector<int> numbers;
    // Seventeen drives, one more than the table holds.
    for (int i = 0; i < 17; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%02d", i);
        drivesim::DriveSpec spec;
        spec.fileSystem.clear();  // no volume: keeps the scene small
        numbers.push_back(create(name, spec));
    }
    // Sorting and dropping the largest number leaves the sixteen lowest, which is exactly the
    // table the scan must return, in the same order.
    std::sort(numbers.begin(), numbers.end());
    numbers.pop_back();
    std::vector<std::shared_ptr<DeviceEntry>> accepted;
    ASSERT_TRUE(LoadDiskInformation(accepted));
    EXPECT_EQ(numbersOf(accepted), numbers);
}

}  // namespace sealcore
