// The system facts provider on a made-up root folder.
#include "platform/system_facts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::FirmwareType;

class FactsRoot : public ::testing::Test {
  protected:
    // Creates the parent folders first, because the stream does not create them; binary mode keeps
    // bytes as given, including the NUL bytes of the FACP table. Putting a path again overwrites
    // it, which later tests use to change a file between reads.
    void put(const std::string& relative, const std::string& content) {
        const fs::path p = folder_.path() / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // Reads the whole fake root again on each call, so the facts reflect every file put so far.
    platform::SystemFacts read() { return platform::readSystemFacts(folder_.path()); }

    // A desktop as the firmware tables and procfs describe it.
    void desktop() {
        put("etc/os-release",
            "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
            "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
        put("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
        put("proc/sys/kernel/hostname", "bench-07\n");
        put("proc/cpuinfo",
            "processor\t: 0\nvendor_id\t: GenuineIntel\n"
            "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n\nprocessor\t: 1\n");
        // MemTotal is in kB: 16777216 × 1024 = 17179869184 bytes, which is the 16ull << 30 the
        // first test expects.
        put("proc/meminfo", "MemTotal:       16777216 kB\nMemFree:         1000 kB\n");
        put("sys/class/dmi/id/sys_vendor", "Dell Inc.\n");
        put("sys/class/dmi/id/product_sku", "0869\n");
        // Chassis 3 is expected to give systemType 1, as in the chassis table test.
        put("sys/class/dmi/id/chassis_type", "3\n");
        put("sys/class/dmi/id/bios_vendor", "Dell Inc.\n");
        put("sys/class/dmi/id/bios_version", "1.21.0\n");
        // Read as MM/DD/YYYY, so this becomes 20230512000000.000000+000.
        put("sys/class/dmi/id/bios_date", "05/12/2023\n");
        put("sys/class/dmi/id/board_vendor", "Dell Inc.\n");
        put("sys/class/dmi/id/board_name", "0NNNCT\n");
    }

    TestFolder folder_;
};

TEST_F(FactsRoot, ReadsEveryGroupOfADesktop) {
    desktop();
    // Any entry under sys/firmware/efi is expected to make the firmware Uefi; without one, as in
    // the empty root, it is Bios.
    put("sys/firmware/efi/efivars/.keep", "");
    const auto f = read();
    ASSERT_TRUE(f.operatingSystem);
    EXPECT_EQ(f.operatingSystem->caption, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(f.operatingSystem->version, "6.1.0-18-amd64");
    EXPECT_EQ(f.operatingSystem->hostName, "bench-07");
    ASSERT_TRUE(f.computer);
    EXPECT_EQ(f.computer->manufacturer, "Dell Inc.");
    EXPECT_EQ(f.computer->sku, "0869");
    EXPECT_EQ(f.computer->systemType, 1);
    ASSERT_TRUE(f.processor);
    EXPECT_EQ(f.processor->name, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    ASSERT_TRUE(f.bios);
    EXPECT_EQ(f.bios->manufacturer, "Dell Inc.");
    EXPECT_EQ(f.bios->name, "1.21.0");
    EXPECT_EQ(f.bios->releaseDate, "20230512000000.000000+000");
    ASSERT_TRUE(f.board);
    EXPECT_EQ(f.board->manufacturer, "Dell Inc.");
    EXPECT_EQ(f.board->product, "0NNNCT");
    EXPECT_EQ(f.totalMemoryBytes, 16ull << 30);
    EXPECT_EQ(f.firmware, FirmwareType::Uefi);
}

TEST_F(FactsRoot, ProcessorCountsVendorAndSerialsWhereReadable) {
    desktop();
    // Without the package lines each listed processor counts as a logical one.
    auto f = read();
    EXPECT_EQ(f.processor->manufacturer, "GenuineIntel");
    // The desktop's cpuinfo has no "cpu cores" or "siblings" lines, so cores stays absent and the
    // two "processor" entries give 2 logical processors.
    EXPECT_FALSE(f.processor->cores);
    EXPECT_EQ(f.processor->logicalProcessors, 2);
    // Serial numbers are root's to read: unreadable, they are absent.
    EXPECT_FALSE(f.bios->serialNumber);
    EXPECT_FALSE(f.board->serialNumber);

    // Counts and vendor are expected from the first processor block: siblings 16 and cpu cores 8.
    // The second block's Other, 3 and 1 are not used.
    put("proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 5800X\n"
        "siblings\t: 16\ncpu cores\t: 8\n\nprocessor\t: 1\nvendor_id\t: Other\n"
        "siblings\t: 3\ncpu cores\t: 1\n");
    put("sys/class/dmi/id/product_serial", "SVC1234\n");
    // Only the trailing newline is trimmed; the slashes stay in the serial.
    put("sys/class/dmi/id/board_serial", "/BRD5678/\n");
    f = read();
    EXPECT_EQ(f.processor->name, "AMD Ryzen 7 5800X");
    EXPECT_EQ(f.processor->manufacturer, "AuthenticAMD");
    EXPECT_EQ(f.processor->cores, 8);
    EXPECT_EQ(f.processor->logicalProcessors, 16);
    EXPECT_EQ(f.bios->serialNumber, "SVC1234");
    EXPECT_EQ(f.board->serialNumber, "/BRD5678/");
}

TEST_F(FactsRoot, AnEmptyRootGivesOnlyTheOperatingSystemGroupWithoutValues) {
    const auto f = read();
    ASSERT_TRUE(f.operatingSystem);  // there is always a system
    EXPECT_FALSE(f.operatingSystem->caption);
    EXPECT_FALSE(f.operatingSystem->version);  // uname() is only asked for the running system
    EXPECT_FALSE(f.computer);
    EXPECT_FALSE(f.processor);
    EXPECT_FALSE(f.bios);
    EXPECT_FALSE(f.board);
    EXPECT_EQ(f.totalMemoryBytes, 0u);
    EXPECT_EQ(f.firmware, FirmwareType::Bios);
}

TEST_F(FactsRoot, MissingPropertiesOfAPresentGroupAreLeftEmpty) {
    // One file of a group is enough for that group to be present; its other properties then stay
    // empty.
    put("sys/class/dmi/id/sys_vendor", "QEMU\n");
    put("proc/cpuinfo", "processor\t: 0\nCPU implementer\t: 0x41\n");
    const auto f = read();
    ASSERT_TRUE(f.computer);
    EXPECT_EQ(f.computer->manufacturer, "QEMU");
    EXPECT_FALSE(f.computer->sku);
    EXPECT_FALSE(f.computer->systemType);
    ASSERT_TRUE(f.processor);
    EXPECT_FALSE(f.processor->name);
    EXPECT_FALSE(f.bios);
    EXPECT_FALSE(f.board);
}

TEST_F(FactsRoot, OsReleaseFallbacks) {
    // With no etc/os-release, usr/lib/os-release is read. Without PRETTY_NAME, the caption joins
    // NAME and VERSION with a space, and single quotes are stripped like double ones.
    put("usr/lib/os-release", "NAME='Fedora Linux'\nVERSION=\"39 (Workstation Edition)\"\n");
    EXPECT_EQ(read().operatingSystem->caption, "Fedora Linux 39 (Workstation Edition)");
    // Once present, etc/os-release wins over the usr/lib one. Backslash escapes inside the quoted
    // value are undone.
    put("etc/os-release", "PRETTY_NAME=\"Say \\\"hi\\\"\"\n");
    EXPECT_EQ(read().operatingSystem->caption, "Say \"hi\"");
}

TEST_F(FactsRoot, TheAcpiProfileStatesTheRoleBeforeTheChassis) {
    desktop();
    // A 64-byte table with the FACP signature and profile 2 at offset 45 overrides the chassis
    // value of 3, which would give 1.
    std::string facp(64, '\0');
    facp.replace(0, 4, "FACP");
    facp[45] = 2;  // mobile
    put("sys/firmware/acpi/tables/FACP", facp);
    EXPECT_EQ(read().computer->systemType, 2);
    put("sys/firmware/acpi/tables/FACP", "FACP");  // too short to hold the profile
    EXPECT_EQ(read().computer->systemType, 1);
}

// Each pair is a chassis code and its expected role; unlisted codes such as 99 give 0.
TEST(SystemFacts, ChassisTypesGiveRoles) {
    const struct {
        int chassis, role;
    } cases[] = {{1, 0},  {2, 0},  {3, 1},  {7, 1},  {35, 1}, {9, 2},  {10, 2},
                 {14, 2}, {30, 8}, {17, 4}, {23, 4}, {28, 4}, {21, 0}, {99, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::systemTypeOfChassis(c.chassis), c.role) << c.chassis;
}

TEST(SystemFacts, FirmwareTableDatesBecomeManagementDates) {
    // Only exact MM/DD/YYYY with two-digit month and day and a four-digit year is accepted, after
    // surrounding whitespace is trimmed. Every other form gives no value.
    EXPECT_EQ(platform::managementDate("12/31/1999"), "19991231000000.000000+000");
    EXPECT_EQ(platform::managementDate(" 01/02/2024\n"), "20240102000000.000000+000");
    for (const char* bad : {"", "2023-05-12", "5/12/2023", "05/12/23", "ab/cd/efgh"})
        EXPECT_FALSE(platform::managementDate(bad)) << bad;
}

TEST(SystemFacts, TheRunningSystemHasAVersionAndAHostName) {
    // With no root given, the running machine is read, so only values any live system has are
    // checked.
    const auto f = platform::readSystemFacts();
    ASSERT_TRUE(f.operatingSystem);
    EXPECT_TRUE(f.operatingSystem->version && !f.operatingSystem->version->empty());
    EXPECT_TRUE(f.operatingSystem->hostName);
    EXPECT_GT(f.totalMemoryBytes, 0u);
}

}  // namespace
