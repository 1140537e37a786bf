// The product's drive laid out by another tool than the formatter, on the
// real kernel: a GPT written by sfdisk with an exFAT partition, and exFAT
// over the whole disk with no partition table. The device library lists the
// drive with its volume, and the formatter lays its own table and volume
// over what was there, leaving nothing of it that the kernel or udev find.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "device/format/format_disk.h"
#include "real_kernel.h"

namespace {

using devicetest::ParseJson;

struct Layout {
    const char* name;
    // Lays the layout on the disk (/dev/sdX); answers the device of its volume.
    std::string (*lay)(const std::string& disk);
};

std::string GptFromSfdisk(const std::string& disk) {
    // One partition over the disk, of the type Windows gives exFAT.
    const auto written = vmtest::runWithInput(
        {"sfdisk", "-q", disk}, "label: gpt\n,,EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n");
    EXPECT_EQ(written.exitCode, 0) << written.output;
    vmtest::run({"udevadm", "settle"});
    const auto made = vmtest::run({"mkfs.exfat", "-L", "Gpt", disk + "1"});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return disk + "1";
}

std::string WholeDiskExfat(const std::string& disk) {
    const auto made = vmtest::run({"mkfs.exfat", "-L", "Whole", disk});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return disk;
}

const Layout kLayouts[] = {{"GPT from sfdisk", GptFromSfdisk},
                           {"exFAT over the whole disk", WholeDiskExfat}};

class ForeignLayout : public RealKernel {
  protected:
    void ListAndFormat(const Layout& layout);
};

// A fresh drive for each layout, one after the other in the same machine.
TEST_F(ForeignLayout, IsListedWithItsVolumeAndFormatted) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        ListAndFormat(layout);
        pullAndRemove();
    }
}

void ForeignLayout::ListAndFormat(const Layout& layout) {
    auto s = spec();
    s.capacityBytes = 64ull << 20;
    make(s);
    const auto units = plug();
    const std::string disk = "/dev/" + units.disk;
    const std::string device = layout.lay(disk);
    vmtest::run({"udevadm", "settle"});
    const std::string volume = mountAsDesktop(device, "Foreign");

    sealcore::DiskMagican m;
    const Json::Value d = listAndSelect(m, units.driveNumber);
    ASSERT_EQ(d["data"].size(), 1u) << d;
    EXPECT_EQ(d["data"][0]["letter"].asString(), volume + "/");
    EXPECT_EQ(d["data"][0]["FSType"].asString(), "exFAT");

    std::string root;
    sealcore::CFormatDisk formatter;
    formatter.SetSleeper([](std::chrono::milliseconds) {});
    formatter.SetTask(units.driveNumber, &root, 0, std::string("exFAT"), std::string("Formatted"));
    const platform::Status formatted = formatter.Start();
    EXPECT_TRUE(formatted.ok()) << formatted.message;
    vmtest::run({"udevadm", "settle"});
    EXPECT_EQ(udevProperty(units.disk, "ID_PART_TABLE_TYPE"), "dos");
    EXPECT_EQ(udevProperty(units.disk, "ID_FS_TYPE"), "");
    EXPECT_EQ(udevProperty(units.disk + "1", "ID_FS_TYPE"), "exfat");
    EXPECT_EQ(udevProperty(units.disk + "1", "ID_FS_LABEL"), "Formatted");
    unmountAll();
    const auto checked = vmtest::run({"fsck.exfat", "-n", disk + "1"});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

}  // namespace
