// The drive table filled by the identification from simulated drives: the
// route each bus gives, the brand's drives only, the family that accepts
// each, the volumes and the system-volume flag.
#include <gtest/gtest.h>

#include "controller_scene.h"
#include "device/tests/device_test_support.h"
#include "families/f1092/private_cmd_1092.h"
#include "families/f1120/private_cmd_1120.h"
#include "identify/disk_information.h"
#include "identify/drive_identify.h"
#include "table/device_table.h"

using namespace glimora;
using glimoratest::ControllerDrive;
using glimoratest::ControllerScene;

class IdentifyScene : public ControllerScene {
  protected:
    const glimora::DeviceEntry* Entry(const DeviceTable& table, int number) {
        return table.at(table.findByNumber(number)).get();
    }
};

TEST_F(IdentifyScene, ListsTheBrandsDrivesWithTheFamilyThatAcceptsEach) {
    auto sata = ControllerDrive(false, "1", "SA0000200");
    sata.controller.family = "f1120";
    sata.fileSystem = "exfat";
    sata.capacityBytes = 64ull << 30;
    const int sataNumber = create("sata", sata);
    const int nvmeNumber = create("nvme", ControllerDrive(true, "5", "NV0000200"));
    drivesim::DriveSpec usb;
    usb.model = "Tamrin Portable SSD";
    usb.serial = "KRE0000000200";
    const int usbNumber = create("usb", usb);
    create("other", drivesim::DriveSpec{});  // another maker's USB drive
    auto inWord = ControllerDrive(false, "1", "SA0000201");
    inWord.model = "TamrinX SA3 SSD";
    create("inword", inWord);

    DeviceTable table;
    EXPECT_EQ(LoadDiskInformation(table), 1);
    ASSERT_EQ(table.count(), 3);

    const glimora::DeviceEntry* s = Entry(table, sataNumber);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->commandPath, sealcore::kPathAtaDirect);
    EXPECT_EQ(s->valid, 1);
    EXPECT_NE(dynamic_cast<CPrivateCMD1120*>(s->family.get()), nullptr);
    EXPECT_EQ(s->controllerCode, 1);
    EXPECT_EQ(s->model, "Tamrin SA3 SSD 1TB");
    EXPECT_EQ(s->serialNumber, "SA0000200");
    EXPECT_EQ(s->totalSectors, (64ull << 30) / 512);
    EXPECT_EQ(s->holdsSystemVolume, 0);
    ASSERT_EQ(s->VolumeCount(), 1);
    EXPECT_EQ(s->volumes[0]->root, open("sata")->info().volume->mountPoint.string() + "/");

    const glimora::DeviceEntry* n = Entry(table, nvmeNumber);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->commandPath, sealcore::kPathNvmeStorage);
    EXPECT_EQ(n->valid, 1);
    EXPECT_NE(dynamic_cast<CPrivateCMD1092*>(n->family.get()), nullptr);
    EXPECT_EQ(n->controllerCode, 5);
    EXPECT_EQ(n->totalSectors, drivesim::kOneTerabyte / 512);
    // The PCIe link of a simulated disk is not found: zero speed and width.
    EXPECT_EQ(n->currentLink, L"PCIe 0.0 x0");
    EXPECT_EQ(n->VolumeCount(), 0);

    // The brand's USB drive stays listed though no family accepts it.
    const glimora::DeviceEntry* u = Entry(table, usbNumber);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->commandPath, sealcore::kPathSat);
    EXPECT_EQ(u->valid, 0);
    EXPECT_EQ(u->family, nullptr);
    EXPECT_EQ(u->serialNumber, "KRE0000000200");

    // Slots are filled in discovery order from 0.
    for (int slot = 0; slot < table.count(); ++slot) EXPECT_NE(table.at(slot), nullptr);

    // A second enumeration starts again from an empty table.
    EXPECT_EQ(LoadDiskInformation(table), 1);
    EXPECT_EQ(table.count(), 3);
}

TEST_F(IdentifyScene, TheDiskThatRunsTheSystemIsMarked) {
    auto sata = ControllerDrive(false, "1", "SA0000300");
    sata.fileSystem = "exfat";
    sata.systemDisk = true;
    const int number = create("system", sata);

    DeviceTable table;
    LoadDiskInformation(table);
    const glimora::DeviceEntry* e = Entry(table, number);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->holdsSystemVolume, 1);
    ASSERT_EQ(e->VolumeCount(), 1);
    EXPECT_EQ(e->volumes[0]->systemVolume, 1);
    // The generic controller of tag 1 is no 1120 part ("FW MODE" missing): no family.
    EXPECT_EQ(e->valid, 0);
}

TEST_F(IdentifyScene, AnAtaDiskThatFailsIdentifyOnItsRouteIsTriedOnTheOthers) {
    const int number = create("sata", ControllerDrive(false, "1", "SA0000400"));
    DriveAccess drive;
    drive.Reopen(sealcore::OpenPhysicalDrive(number));
    ASSERT_TRUE(drive.device);
    // A route that carries no ATA commands: the second try (route 0) answers.
    drive.handle.commandPath = sealcore::kPathNone;
    glimora::DeviceEntry entry;
    entry.physicalNumber = number;
    entry.commandPath = sealcore::kPathNone;
    ASSERT_TRUE(IdentifySataDisk(drive, entry));
    EXPECT_EQ(entry.commandPath, sealcore::kPathSat);
    EXPECT_EQ(drive.handle.commandPath, sealcore::kPathSat);
    EXPECT_EQ(entry.serialNumber, "SA0000400");
}

// Each failed IDENTIFY's trace line is followed by what the drive or the
// kernel said: the sense of the refusal, the errno of a drive that is gone.
TEST_F(IdentifyScene, EachFailedIdentifyIsTracedWithItsReason) {
    struct Case {
        const char* name;
        drivesim::Fault fault;  // every try on every route fails, or the drive is pulled
        const char* reason;
    };
    const Case cases[] = {
        {"sense of a refused IDENTIFY", {"identify", 100, {0x04, 0x44, 0x00}}, "sense 04/44/00"},
        {"errno of a drive pulled at IDENTIFY",
         {"identify", 0, {}, 0, -1, 0},
         "No such device (errno 19)"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "why" + std::to_string(++i);
        const int number =
            create(name, ControllerDrive(false, "1", "SA000050" + std::to_string(i)));
        DriveAccess drive;
        drive.Reopen(sealcore::OpenPhysicalDrive(number));
        ASSERT_TRUE(drive.device);
        drive.handle.commandPath = sealcore::kPathSat;
        glimora::DeviceEntry entry;
        entry.physicalNumber = number;
        entry.commandPath = sealcore::kPathSat;
        ASSERT_TRUE(open(name)->addFault(c.fault));
        std::string trace;
        platform::Status identified;
        {
            devicetest::TraceCapture capture;
            identified = IdentifySataDisk(drive, entry);
            trace = capture.text();
        }
        EXPECT_FALSE(identified);
        EXPECT_NE(identified.message.find(c.reason), std::string::npos) << identified.message;
        const std::string first = "IdentifySataDisk first " + std::to_string(number) + " error";
        const size_t at = trace.find(first);
        ASSERT_NE(at, std::string::npos) << trace;
        EXPECT_NE(trace.find("IdentifySataDisk: ", at), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.reason, at), std::string::npos) << trace;
    }
}

// NVMe drives behind the three USB bridges: told by INQUIRY, identified on the
// bridge's route (the 0xA1 bridge's first, then the others), and accepted by
// their family through vendor commands the bridge carries.
TEST_F(IdentifyScene, UsbBridgedNvmeDrivesAreFoundOnTheirBridgesRoutes) {
    struct Case {
        const char* bridge;
        uint8_t path;
    } cases[] = {{"jmicron", sealcore::kPathJMicron},
                 {"ea", sealcore::kPathBridgeEa},
                 {"realtek", sealcore::kPathRealtek}};
    std::vector<int> numbers;
    for (const auto& c : cases) {
        auto spec = ControllerDrive(true, "5", std::string("NVB") + c.bridge);
        spec.nvmeBridge = c.bridge;
        numbers.push_back(create(c.bridge, spec));
    }
    DeviceTable table;
    LoadDiskInformation(table);
    ASSERT_EQ(table.count(), 3);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].bridge);
        const glimora::DeviceEntry* e = Entry(table, numbers[i]);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->commandPath, cases[i].path);
        EXPECT_EQ(e->serialNumber, std::string("NVB") + cases[i].bridge);
        EXPECT_EQ(e->totalSectors, drivesim::kOneTerabyte / 512);
        EXPECT_EQ(e->valid, 1);
        EXPECT_NE(dynamic_cast<CPrivateCMD1092*>(e->family.get()), nullptr);
        EXPECT_EQ(e->controllerCode, 5);
        // The link texts belong to the PCIe routes only.
        EXPECT_TRUE(e->currentLink.empty());
    }
}

// The drive's volumes by the one rule of both libraries: a drive the kernel
// marks as a removable medium has its mounted volume listed as a fixed one's.
TEST_F(IdentifyScene, AFixedOrARemovableDrivesVolumeIsListed) {
    for (const bool removable : {false, true}) {
        SCOPED_TRACE(removable ? "removable" : "fixed");
        const std::string name = removable ? "removable" : "fixed";
        drivesim::DriveSpec usb;
        usb.model = "Tamrin Portable SSD";
        usb.serial = removable ? "KRE0000000601" : "KRE0000000600";
        usb.removableMedium = removable;
        const int number = create(name, usb);

        DeviceTable table;
        LoadDiskInformation(table);
        const glimora::DeviceEntry* e = Entry(table, number);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->VolumeCount(), 1);
        EXPECT_EQ(e->volumes[0]->root, open(name)->info().volume->mountPoint.string() + "/");
        EXPECT_EQ(e->volumes[0]->fileSystem, "exFAT");
        ASSERT_TRUE(open(name)->detach());
    }
}
