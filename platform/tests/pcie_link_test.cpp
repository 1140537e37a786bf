// The PCIe link of a disk on a made-up sysfs tree, and the speed texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "discovery/enumeration_linux.h"
#include "discovery/linux_scan.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

class PcieTree : public ::testing::Test {
  protected:
    void put(const fs::path& relative, const std::string& content) {
        const fs::path p = root_.path() / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // A disk's entry of the block class, pointing into the device tree.
    void disk(const std::string& name, const fs::path& deviceDir) {
        fs::create_directories(root_.path() / "sys/devices" / deviceDir);
        fs::create_directories(root_.path() / "sys/class/block");
        fs::create_directory_symlink(fs::path("../../devices") / deviceDir,
                                     root_.path() / "sys/class/block" / name);
    }
    void link(const fs::path& device, const std::string& cur, const std::string& curWidth,
              const std::string& max, const std::string& maxWidth) {
        put("sys/devices" / device / "current_link_speed", cur + "\n");
        put("sys/devices" / device / "current_link_width", curWidth + "\n");
        put("sys/devices" / device / "max_link_speed", max + "\n");
        put("sys/devices" / device / "max_link_width", maxWidth + "\n");
    }
    PcieLink read(const std::string& name) {
        linux_env::LinuxEnv env;
        env.sysRoot = root_.path() / "sys";
        return makeLinuxEnumeration(env)->pcieLink(name);
    }

    TestFolder root_;
};

TEST_F(PcieTree, TheLinkOfTheNearestPciDeviceAboveTheDisk) {
    const fs::path port = "pci0000:00/0000:00:1d.0";
    const fs::path endpoint = port / "0000:3d:00.0";
    link(port, "16.0 GT/s PCIe", "4", "16.0 GT/s PCIe", "4");
    link(endpoint, "8.0 GT/s PCIe", "2", "16.0 GT/s PCIe", "4");
    disk("nvme0n1", endpoint / "nvme/nvme0/nvme0n1");
    const auto l = read("nvme0n1");
    EXPECT_EQ(l.currentSpeed, 3);
    EXPECT_EQ(l.currentWidth, 2);
    EXPECT_EQ(l.maxSpeed, 4);
    EXPECT_EQ(l.maxWidth, 4);
}

TEST_F(PcieTree, AMissingOrDownLinkReadsZero) {
    // A disk with no PCI link on its way up, a name the tree lacks, names
    // that would leave the block class.
    disk("sda", "platform/ata1/host0/target0:0:0/0:0:0:0/block/sda");
    for (const std::string name : {"sda", "nvme9n1", "", "..", "../class/block/sda", "."}) {
        const auto l = read(name);
        EXPECT_EQ(l.currentSpeed + l.currentWidth + l.maxSpeed + l.maxWidth, 0) << name;
    }
    // A link that is down: the maximum stays known.
    const fs::path endpoint = "pci0000:00/0000:00:1c.4/0000:02:00.0";
    link(endpoint, "Unknown", "0", "8.0 GT/s PCIe", "4");
    disk("nvme1n1", endpoint / "nvme/nvme1/nvme1n1");
    const auto down = read("nvme1n1");
    EXPECT_EQ(down.currentSpeed, 0);
    EXPECT_EQ(down.currentWidth, 0);
    EXPECT_EQ(down.maxSpeed, 3);
    EXPECT_EQ(down.maxWidth, 4);
    // A block entry that points out of the device tree is not followed.
    put("elsewhere/current_link_speed", "8.0 GT/s PCIe\n");
    fs::create_directory_symlink(root_.path() / "elsewhere", root_.path() / "sys/class/block/sdz");
    EXPECT_EQ(read("sdz").currentSpeed, 0);
}

TEST(PcieSpeed, SysfsSpeedTextsAsGenerations) {
    const struct {
        const char* text;
        int generation;
    } cases[] = {{"2.5 GT/s PCIe", 1},  {"5.0 GT/s PCIe", 2},
                 {"8.0 GT/s PCIe", 3},  {"16.0 GT/s PCIe", 4},
                 {"32.0 GT/s PCIe", 5}, {"64.0 GT/s PCIe", 6},
                 {"5 GT/s", 2},         {"Unknown", 0},
                 {"Unknown speed", 0},  {"", 0},
                 {"25 GT/s", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(linux_scan::pcieGeneration(c.text), c.generation) << c.text;
    }
}

}  // namespace
