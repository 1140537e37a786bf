// NVMe drives in USB enclosures on the real kernel: the gadget shows each as
// its bridge shows itself (the bridge's USB ids and texts, the data disk
// alone), and the older device library, loaded as its clients load it, lists,
// identifies, reads the health of and updates such a drive through the
// bridge's own commands, which the kernel passes through sg; the newer
// library, which serves the product's drives alone, lists none of them and
// sends them nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "device-legacy/include/interface_class.h"
#include "device/service/disk_magican.h"
#include "device/tests/device_test_support.h"
#include "platform/paths.h"
#include "real_drive.h"
#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;
using devicetest::ParseJson;

std::string Code(int code) {
    return "{\n   \"ErrorCode\" : " + std::to_string(code) + "\n}\n";
}

uint8_t OpcodeOf(const std::string& logLine) {
    // KIND LUN CDB-HEX ...
    const size_t cdb = logLine.find(' ', logLine.find(' ') + 1) + 1;
    return uint8_t(std::stoul(logLine.substr(cdb, 2), nullptr, 16));
}

// What the kernel asks of any disk on its own (sd, udev's probes of the
// partition table and file systems): no vendor command among them.
bool KernelsOwn(uint8_t opcode) {
    switch (opcode) {
        case 0x00:  // TEST UNIT READY
        case 0x12:  // INQUIRY
        case 0x1A:  // MODE SENSE (6)
        case 0x25:  // READ CAPACITY (10)
        case 0x28:  // READ (10)
        case 0x5A:  // MODE SENSE (10)
        case 0x88:  // READ (16)
        case 0x9E:  // READ CAPACITY (16)
        case 0xA0:  // REPORT LUNS
            return true;
    }
    return false;
}

// The older library as its clients have it: loaded with dlopen.
struct OlderLibrary {
    OlderLibrary() {
        handle = dlopen((vmtest::RealDrive::programFolder() + "/libGlimora.so").c_str(),
                        RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle) factory = reinterpret_cast<Factory>(dlsym(handle, "getInstance"));
    }
    ~OlderLibrary() {
        if (handle) dlclose(handle);
    }
    using Factory = glimora::InterfaceClass* (*)();
    void* handle = nullptr;
    Factory factory = nullptr;
};

struct Bridge {
    const char* name;
    const char* vendorId;  // as sysfs shows it
    const char* productId;
    const char* manufacturer;
    const char* product;
    std::vector<uint8_t> opcodes;  // its commands
};

const Bridge kBridges[] = {
    {"jmicron", "152d", "0583", "JMicron", "USB to PCIE Bridge", {0xA1}},
    {"ea", "1209", "0001", "General", "USB NVMe Bridge", {0xEA, 0xEB}},
    {"realtek", "0bda", "9210", "Realtek", "RTL9210", {0xE4, 0xE5}},
};

class Enclosure : public vmtest::RealDrive {
  protected:
    void SetUp() override {
        ASSERT_EQ(getenv("DRIVESIM_ROOT"), nullptr) << "this test is for the real backends";
        // The older library reads its SMART texts and the 5236 family's known
        // firmware versions beside the program.
        fs::copy_file(programFolder() + "/Smart.def", program_.path() / "Smart.def");
        std::ofstream(program_.path() / "verMagent.def") << "[5236]\n3.7.J.C1=1\n";
        platform::setProgramFolder(program_.path());
    }
    void TearDown() override { platform::setProgramFolder({}); }

    // A 5236-family NVMe drive of the brand in the enclosure.
    static drivesim::DriveSpec InEnclosure(const std::string& bridge) {
        drivesim::DriveSpec s;
        s.serial = "NVB" + bridge;
        s.model = "Tamrin NV3 SSD 1TB";
        s.firmwareVersion = "3.7.J.C1";
        s.capacityBytes = 256ull << 20;
        s.nvme = true;
        s.nvmeBridge = bridge;
        s.controller.family = "f5236";
        return s;
    }

    // A 5236 firmware image that makes the drive run version 3.7.J.C2.
    fs::path FirmwareImage() {
        std::vector<uint8_t> firmware(10000, 0x5A);
        std::memcpy(firmware.data(), "DRVSIMFW3.7.J.C2", 16);
        const fs::path image = program_.path() / "fw5236.bin";
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(firmware.data()),
                   std::streamsize(firmware.size()));
        return image;
    }

    // Plugs a drive of the brand in this bridge's enclosure and serves it.
    void ServeThroughBridge(const Bridge& b);

    // The drive's command log since the last look.
    std::vector<std::string> Sent() {
        auto drive = engine();
        auto log = drive->commandLog();
        drive->clearCommandLog();
        return log;
    }

  private:
    TestFolder program_;
};

// One drive after the other in the same machine, each in its enclosure.
TEST_F(Enclosure, TheOlderLibraryServesTheDriveThroughItsBridgeAndTheNewerOneLeavesItAlone) {
    for (const Bridge& b : kBridges) {
        SCOPED_TRACE(b.name);
        ServeThroughBridge(b);
        pullAndRemove();
    }
}

void Enclosure::ServeThroughBridge(const Bridge& b) {
    make(InEnclosure(b.name));
    const auto units = plug();
    ASSERT_GE(units.driveNumber, 0);
    // The USB device is the bridge's, with no CD-ROM unit (plug() waits for
    // exactly the drive's units).
    EXPECT_EQ(vmtest::usbAttribute(units.usbDevice, "idVendor"), b.vendorId);
    EXPECT_EQ(vmtest::usbAttribute(units.usbDevice, "idProduct"), b.productId);
    EXPECT_EQ(vmtest::usbAttribute(units.usbDevice, "manufacturer"), b.manufacturer);
    EXPECT_EQ(vmtest::usbAttribute(units.usbDevice, "product"), b.product);
    EXPECT_EQ(vmtest::usbAttribute(units.usbDevice, "serial"), std::string("NVB") + b.name);
    EXPECT_EQ(units.cdrom, "");
    for (const std::string& line : Sent()) {
        EXPECT_EQ(line.find(" cdrom "), std::string::npos)
            << "the kernel asked a second unit: " << line;
    }

    {
        sealcore::DiskMagican newer;
        EXPECT_EQ(newer.getLocalDiskInfo(), "null\n");  // no drive listed
    }
    for (const std::string& line : Sent()) {
        EXPECT_TRUE(KernelsOwn(OpcodeOf(line))) << "the newer library sent " << line;
    }

    OlderLibrary older;
    ASSERT_NE(older.factory, nullptr) << dlerror();
    std::unique_ptr<glimora::InterfaceClass> dev(older.factory());
    const Json::Value list = ParseJson(dev->getLocalDiskInfo());
    ASSERT_EQ(list.size(), 1u) << list;
    const Json::Value& d = list[0];
    EXPECT_EQ(d["PhysicalNumber"].asInt(), units.driveNumber);
    EXPECT_EQ(d["SerialNo"].asString(), std::string("NVB") + b.name);
    EXPECT_EQ(d["name"].asString(), "Tamrin NV3 SSD 1TB");
    EXPECT_EQ(d["FwVer"].asString(), "3.7.J.C1");
    EXPECT_EQ(d["Interface"].asString(), "USB(NVMe)");
    EXPECT_EQ(d["CapacityTotal"].asString(), "0.25 GB");
    EXPECT_EQ(d["HealthStatus"].asInt(), 1);
    EXPECT_EQ(d["Temperature"].asInt(), 38);

    ASSERT_TRUE(dev->setTargetPhysicalDisk(units.driveNumber));
    const Json::Value smart = ParseJson(dev->getSmartInfo());
    EXPECT_FALSE(smart.isMember("ErrorCode")) << smart;
    EXPECT_FALSE(smart["data"].empty()) << smart;

    EXPECT_EQ(dev->updateFw(FirmwareImage().string(), nullptr), Code(100102));
    EXPECT_EQ(engine()->info(false).firmwareVersion, "3.7.J.C2");

    // Through the bridge's own commands, none past it: the others' a bridge
    // refuses while the library finds which one it is.
    for (const std::string& line : Sent()) {
        const uint8_t opcode = OpcodeOf(line);
        EXPECT_TRUE(KernelsOwn(opcode) || std::count(b.opcodes.begin(), b.opcodes.end(), opcode) ||
                    line.find(" check ") != std::string::npos)
            << line;
    }
}

}  // namespace
