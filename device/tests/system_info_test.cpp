// The system-information tree from made-up facts: keys, order, numbering,
// field rules and the styled bytes.
#include "device/operations/system_info.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device/service/system_info_answer.h"

namespace sealcore {

namespace {

// The call is qualified so that it reaches sealcore's SystemInfoTree, which takes the summary,
// rather than this helper; the facts first pass through SummarizeSystem together with the optional
// drive.
Json::Value SystemInfoTree(const platform::SystemFacts& facts, const DeviceEntry* drive) {
    return sealcore::SystemInfoTree(SummarizeSystem(facts, drive));
}

// These facts give known texts: the third computer field 1 reads "Desktop", UEFI firmware reads
// "UEFI", and the BIOS date string is cut to "2023/05/12".
platform::SystemFacts desktopFacts() {
    platform::SystemFacts f;
    f.operatingSystem = platform::OperatingSystemFacts{"Debian GNU/Linux 12 (bookworm)",
                                                       "6.1.0-18-amd64", "bench-07"};
    f.computer = platform::ComputerFacts{"Dell Inc.", "0869", 1};
    f.processor = platform::ProcessorFacts{"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", {}, {}, {}};
    f.bios = platform::BiosFacts{"Dell Inc.", "1.21.0", "20230512000000.000000+000", {}};
    f.board = platform::BoardFacts{"Dell Inc.", "0NNNCT", {}};
    // This is 17179869184 bytes, which MemoryText turns into "16.0 GB", so one GB here is 2^30
    // bytes.
    f.totalMemoryBytes = 16ull << 30;
    f.firmware = platform::FirmwareType::Uefi;
    return f;
}

// The sector count 1000215216 divided by 2097152 is about 476.94, the "476.94 GB" that Capacity
// shows. The maker text keeps only its last word, "Co".
void fillDrive(DeviceEntry& e) {
    e.physicalNumber = 1;
    e.serialNumber = "KRE0123456789";
    e.usbManufacturer = "Belkara Storage Co";
    e.sectorCount = 1000215216;
}

// key -> (value, id) of the items of one group.
std::map<std::string, std::pair<std::string, int>> items(const Json::Value& outer) {
    // Only the first child's content is read, and a repeated key would overwrite the earlier one.
    // Callers use keysInOrder when order matters.
    std::map<std::string, std::pair<std::string, int>> out;
    for (const auto& i : outer["children"][0]["content"])
        out[i["key"].asString()] = {i["value"].asString(), i["id"].asInt()};
    return out;
}

std::vector<std::string> keysInOrder(const Json::Value& outer) {
    std::vector<std::string> out;
    for (const auto& i : outer["children"][0]["content"]) out.push_back(i["key"].asString());
    return out;
}

TEST(SystemInfo, TreeShapeOrderAndNumbering) {
    DeviceEntry d;
    fillDrive(d);
    const Json::Value tree = SystemInfoTree(desktopFacts(), &d);
    // The top level holds the summary group, a lone numbered object and the drive group, in that
    // order.
    ASSERT_EQ(tree.size(), 3u);

    const Json::Value& summary = tree[0];
    EXPECT_EQ(summary["key"], "System_Summary");
    // Ids run from 1 to 20 across the whole tree, interleaved between groups. Summary items take 1
    // and 3 to 13, the groups take 2, 14, 16 and 19, the drive items take 15, 17 and 18, and the
    // lone object takes 20.
    EXPECT_EQ(summary["id"], 2);
    EXPECT_EQ(summary["children"][0]["key"], "System Summary");
    EXPECT_EQ(summary["children"][0]["id"], 14);
    EXPECT_EQ(keysInOrder(summary),
              (std::vector<std::string>{"Operation_System", "System_Version", "System_Name",
                                        "System_Manufacturer", "System_SKU", "Processor", "RAM",
                                        "BIOS_Version_Date", "BIOS_Version",
                                        "Mainboard_Manufacturer", "Mainboard", "Platform_Role"}));
    std::vector<int> ids;
    for (const auto& i : summary["children"][0]["content"]) ids.push_back(i["id"].asInt());
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));

    // The middle entry is an object holding nothing but its id.
    EXPECT_EQ(tree[1], [] {
        Json::Value v;
        v["id"] = 20;
        return v;
    }());

    const Json::Value& info = tree[2];
    EXPECT_EQ(info["key"], "System_Info");
    EXPECT_EQ(info["id"], 16);
    EXPECT_EQ(info["children"][0]["key"], "System_info");
    EXPECT_EQ(info["children"][0]["id"], 19);
    const auto di = items(info);
    EXPECT_EQ(keysInOrder(info),
              (std::vector<std::string>{"Serial_Number", "Manufacturer", "Capacity"}));
    EXPECT_EQ(di.at("Serial_Number"), std::make_pair(std::string("KRE0123456789"), 15));
    EXPECT_EQ(di.at("Manufacturer"), std::make_pair(std::string("Co"), 17));
    EXPECT_EQ(di.at("Capacity"), std::make_pair(std::string("476.94 GB"), 18));

    const auto si = items(summary);
    EXPECT_EQ(si.at("Operation_System").first, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(si.at("System_Version").first, "6.1.0-18-amd64");
    EXPECT_EQ(si.at("System_Name").first, "bench-07");
    EXPECT_EQ(si.at("RAM").first, "16.0 GB");
    // Maker, version and date are each followed by one space, so the text ends in a space.
    EXPECT_EQ(si.at("BIOS_Version_Date").first, "Dell Inc. 1.21.0 2023/05/12 ");
    EXPECT_EQ(si.at("BIOS_Version").first, "UEFI");
    EXPECT_EQ(si.at("Platform_Role").first, "Desktop");
    EXPECT_EQ(si.at("Mainboard").first, "0NNNCT");
}

// Building the tree twice from the same facts must give identical styled text.
TEST(SystemInfo, CallingTwiceGivesTheSameBytes) {
    DeviceEntry d;
    fillDrive(d);
    EXPECT_EQ(StyledJson(SystemInfoTree(desktopFacts(), &d)),
              StyledJson(SystemInfoTree(desktopFacts(), &d)));
}

TEST(SystemInfo, StyledBytesOfTheLoneObjectAndAnItem) {
    const std::string text = StyledJson(SystemInfoTree(desktopFacts(), nullptr));
    // The styled form indents three spaces per level and writes " : " between key and value.
    EXPECT_NE(text.find("   {\n      \"id\" : 20\n   },\n"), std::string::npos) << text;
    EXPECT_NE(text.find("               {\n                  \"id\" : 15,\n"
                        "                  \"key\" : \"Serial_Number\",\n"
                        "                  \"value\" : \" \"\n               }"),
              std::string::npos)
        << text;
    // The styled text ends with a newline.
    EXPECT_EQ(text.back(), '\n');
}

TEST(SystemInfo, WithoutADriveTheDriveValuesAreOneSpace) {
    const auto di = items(SystemInfoTree(desktopFacts(), nullptr)[2]);
    for (const char* key : {"Serial_Number", "Manufacturer", "Capacity"})
        EXPECT_EQ(di.at(key).first, " ") << key;
}

// A group that is absent leaves its texts empty, while a missing property inside a present group
// reads "NA".
TEST(SystemInfo, MissingGroupsLeaveEmptyTextsAndMissingPropertiesReadNA) {
    platform::SystemFacts f;
    f.operatingSystem = platform::OperatingSystemFacts{std::nullopt, "6.1.0", "h"};
    f.computer = platform::ComputerFacts{"QEMU", std::nullopt, std::nullopt};
    const auto si = items(SystemInfoTree(f, nullptr)[0]);
    EXPECT_EQ(si.at("Operation_System").first, "NA");
    EXPECT_EQ(si.at("System_SKU").first, "NA");
    EXPECT_EQ(si.at("Platform_Role").first, "Server");  // no value is "NA", which reads Server
    for (const char* key :
         {"Processor", "BIOS_Version_Date", "Mainboard_Manufacturer", "Mainboard"})
        EXPECT_EQ(si.at(key).first, "") << key;
    // With no firmware set, the BIOS_Version falls back to "Legacy", and with no memory total the
    // RAM reads "0.0 GB".
    EXPECT_EQ(si.at("BIOS_Version").first, "Legacy");
    EXPECT_EQ(si.at("RAM").first, "0.0 GB");

    f.bios = platform::BiosFacts{"AMI", std::nullopt, "20200101000000.000000+000", {}};
    // A missing BIOS version still takes its slot as "NA".
    EXPECT_EQ(items(SystemInfoTree(f, nullptr)[0]).at("BIOS_Version_Date").first,
              "AMI NA 2020/01/01 ");
}

TEST(SystemInfo, FieldRules) {
    // Only "1", "2" and "3" name a role. "0" gives an empty text, and every other input shown,
    // including empty and "NA", reads "Server".
    const std::pair<const char*, const char*> roles[] = {
        {"1", "Desktop"}, {"2", "NoteBook"}, {"3", "WorkStation"}, {"0", ""},
        {"4", "Server"},  {"5", "Server"},   {"NA", "Server"},     {"", "Server"}};
    for (const auto& [in, out] : roles) EXPECT_EQ(PlatformRoleText(in), out) << in;

    // A string containing '+' is cut into four, two and two characters joined by '/', and the rest
    // is dropped. "12345.+" becomes "1234/5./+", while the shorter "1.0+" is left as it is.
    const std::pair<const char*, const char*> bios[] = {
        {"20230512000000.000000+060", "2023/05/12"},
        {"20230512000000.000000-060", "20230512000000.000000-060"},  // needs a '+'
        {"1.0+", "1.0+"},
        {"12345.+", "1234/5./+"},
        {"American Megatrends", "American Megatrends"}};
    for (const auto& [in, out] : bios) EXPECT_EQ(BiosFieldText(in), out) << in;

    EXPECT_EQ(MemoryText(16ull << 30), "16.0 GB");
    // 8443158528 / 2^30 is about 7.86, which rounds to one decimal as "7.9 GB".
    EXPECT_EQ(MemoryText(8443158528ull), "7.9 GB");
    EXPECT_EQ(CapacityText(1000215216), "476.94 GB");
    EXPECT_EQ(CapacityText(0), "0.00 GB");
    // Only the text after the last space is kept, so a trailing space leaves an empty maker.
    EXPECT_EQ(MakerOfManufacturerText("Belkara"), "Belkara");
    EXPECT_EQ(MakerOfManufacturerText("A B C"), "C");
    EXPECT_EQ(MakerOfManufacturerText("Trailing "), "");
}

// This test runs against the real computer, where no drive is selected, so Capacity is one space.
// It only requires a kernel version to be present.
TEST(SystemInfo, TheOperationAnswersTheTreeOfThisComputerAndIsNotBusyAfterwards) {
    DiskMagican m;
    Json::Value tree;
    ASSERT_TRUE(Json::Reader().parse(m.getSystemInfo(1033), tree));
    ASSERT_TRUE(tree.isArray());
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree[1]["id"], 20);
    EXPECT_FALSE(items(tree[0]).at("System_Version").first.empty());
    EXPECT_EQ(items(tree[2]).at("Capacity").first, " ");
    EXPECT_FALSE(m.isBusy());
}

}  // namespace

}  // namespace sealcore
