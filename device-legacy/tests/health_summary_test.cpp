// The older library's system summary (from made-up system facts) and the text
// of a disk's PCIe link.
#include <gtest/gtest.h>

#include "device/tests/device_test_support.h"
#include "health/pcie_link.h"
#include "health/system_info.h"

namespace {

using glimora::SystemInfo;

// Builds the facts of one desktop for the summary tests. It sets a BIOS serial so the BIOS section
// has rows, and it leaves the board serial unset so the board's first row reads "NA".
platform::SystemFacts Desktop() {
    platform::SystemFacts f;
    f.operatingSystem = platform::OperatingSystemFacts{"Debian GNU/Linux 12 (bookworm)",
                                                       "6.1.0-18-amd64", "bench-07"};
    platform::ProcessorFacts cpu;
    cpu.name = "AMD Ryzen 7 5800X";
    cpu.manufacturer = "AuthenticAMD";
    cpu.cores = 8;
    cpu.logicalProcessors = 16;
    f.processor = cpu;
    platform::BiosFacts bios;
    bios.manufacturer = "American Megatrends Inc.";
    bios.name = "F31";
    bios.serialNumber = "SVC1234";
    f.bios = bios;
    platform::BoardFacts board;
    board.manufacturer = "Gigabyte";
    board.product = "X570";  // the class's Name is no product name: not shown
    f.board = board;
    return f;
}

// Collects each element's "title" in array order, so a test can compare the order in which
// sections were made.
std::vector<std::string> Titles(const Json::Value& array) {
    std::vector<std::string> out;
    for (const auto& v : array) out.push_back(v["title"].asString());
    return out;
}

TEST(OlderSystemSummary, ThreeGroupsOfSectionsNumberedInTheOrderTheyAreMade) {
    SystemInfo info([] { return Desktop(); });
    const std::string text = info.Build();
    // Styled: three-space indent, keys in byte order.
    EXPECT_EQ(
        text.rfind("[\n   {\n      \"children\" : [\n         {\n            \"content\" : [\n"
                   "               {\n                  \"id\" : 3,\n"
                   "                  \"title\" : \"Caption\",\n"
                   "                  \"value\" : \"Debian GNU/Linux 12 (bookworm)\"\n",
                   0),
        0u)
        << text;
    // Parsed with the styled prefix already checked, so the remaining checks look only at
    // structure and values.
    const Json::Value root = devicetest::ParseJson(text);
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(Titles(root),
              (std::vector<std::string>{"System Summary", "System Device", "System Memory"}));
    EXPECT_EQ(Titles(root[0]["children"]),
              (std::vector<std::string>{"OperatingSystem", "Processor"}));
    EXPECT_EQ(
        Titles(root[1]["children"]),
        (std::vector<std::string>{"SoundDevice", "Win32_NetworkAdapter", "BIOS", "BaseBoard",
                                  "PhysicalMemoryArray", "DesktopMonitor", "VideoController"}));
    EXPECT_EQ(Titles(root[2]["children"]),
              (std::vector<std::string>{"IDEController", "SCSIController", "USBController"}));

    // Every group, section and row takes the next number: group, its
    // sections, each section before its rows.
    int expected = 1;
    // Numbering goes depth-first from 1: a group, then each of its sections, with each section's
    // rows right after the section's own id.
    for (const auto& group : root) {
        EXPECT_EQ(group["id"].asInt(), expected++) << group["title"].asString();
        for (const auto& section : group["children"]) {
            EXPECT_EQ(section["id"].asInt(), expected++) << section["title"].asString();
            ASSERT_TRUE(section["content"].isArray());
            for (const auto& row : section["content"]) EXPECT_EQ(row["id"].asInt(), expected++);
        }
    }
    // 3 group ids plus 12 section ids (2 + 7 + 3) make 15. Adding 22 rows (7 OS, 9 processor, 3
    // BIOS, 3 board) gives 37 ids, so the counter stops at 38.
    EXPECT_EQ(expected, 38);  // 3 groups, 12 sections, 7 + 9 + 3 + 3 rows

    // The OS rows come in a fixed order. CSName takes the host name and Version takes the kernel
    // text; a row with no matching fact still appears, with the value "NA".
    const Json::Value& os = root[0]["children"][0]["content"];
    EXPECT_EQ(Titles(os), (std::vector<std::string>{"Caption", "CSName", "Version", "Manufacturer",
                                                    "PortableOperatingSystem", "SystemDirectory",
                                                    "OSArchitecture"}));
    EXPECT_EQ(os[1]["value"], "bench-07");
    EXPECT_EQ(os[2]["value"], "6.1.0-18-amd64");
    EXPECT_EQ(os[3]["value"], "NA");  // not a fact of this system
    const Json::Value& cpu = root[0]["children"][1]["content"];
    EXPECT_EQ(cpu[2]["value"], "AuthenticAMD");
    EXPECT_EQ(cpu[3]["value"], "AMD Ryzen 7 5800X");
    EXPECT_EQ(cpu[5]["value"], "8");
    EXPECT_EQ(cpu[8]["value"], "16");
    const Json::Value& bios = root[1]["children"][2]["content"];
    EXPECT_EQ(bios[0]["value"], "American Megatrends Inc.");
    EXPECT_EQ(bios[1]["value"], "F31");
    EXPECT_EQ(bios[2]["value"], "NA");
    const Json::Value& board = root[1]["children"][3]["content"];
    EXPECT_EQ(board[0]["value"], "NA");  // serial unreadable
    EXPECT_EQ(board[1]["value"], "Gigabyte");
    // Classes the facts do not know have no rows.
    EXPECT_EQ(root[1]["children"][0]["content"].size(), 0u);
    // USBController is the last section of the third group; with no USB facts it keeps an empty
    // content array rather than losing the member.
    EXPECT_EQ(root[2]["children"][2]["content"].size(), 0u);

    // A second build numbers from 1 again.
    EXPECT_EQ(info.Build(), text);
}

// Removing only the BIOS serial empties the whole BIOS section, not just its serial row, while the
// manufacturer and name facts stay set.
TEST(OlderSystemSummary, WithoutABiosSerialTheBiosSectionIsEmpty) {
    SystemInfo info([] {
        auto f = Desktop();
        f.bios->serialNumber.reset();
        return f;
    });
    const Json::Value root = devicetest::ParseJson(info.Build());
    const Json::Value& bios = root[1]["children"][2];
    EXPECT_EQ(bios["title"], "BIOS");
    ASSERT_TRUE(bios["content"].isArray());
    EXPECT_EQ(bios["content"].size(), 0u);

    // Nothing known at all: every section is there, empty.
    SystemInfo bare([] { return platform::SystemFacts{}; });
    const Json::Value none = devicetest::ParseJson(bare.Build());
    for (const auto& group : none) {
        for (const auto& section : group["children"]) EXPECT_EQ(section["content"].size(), 0u);
    }
    // With no facts at all, only groups and sections take ids. USBController, the twelfth section,
    // gets 3 + 12 = 15.
    EXPECT_EQ(none[2]["children"][2]["id"].asInt(), 15);
}

// A query made before WmiConnect fails and clears a stale output to "". After connecting, each
// requested property is written followed by a tab, and an unknown property is written as "NA".
TEST(OlderSystemSummary, QueriesAnswerTabEndedValuesOrNothing) {
    SystemInfo info([] { return Desktop(); });
    std::string out = "stale";
    EXPECT_FALSE(info.WmiQuery("Win32_Processor", {"Name"}, out)) << "not connected";
    EXPECT_EQ(out, "");
    ASSERT_EQ(info.WmiConnect(), 0);
    EXPECT_TRUE(info.WmiQuery("Win32_Processor", {"Name", "L2CacheSize", "NumberOfCores"}, out));
    EXPECT_EQ(out, "AMD Ryzen 7 5800X\tNA\t8\t");
    // With its only property unknown, the query returns false but still writes "NA\t". A class
    // with no facts returns false and writes nothing.
    EXPECT_FALSE(info.WmiQuery("Win32_Processor", {"Version"}, out));
    EXPECT_EQ(out, "NA\t");
    EXPECT_FALSE(info.WmiQuery("Win32_SoundDevice", {"Name"}, out));
    EXPECT_EQ(out, "");
}

// AddSection makes one row for each tab-ended piece of the text, so an empty piece between two
// tabs gives an empty row. The section id is 1 and its rows take 2 to 4.
TEST(OlderSystemSummary, SectionRowsFollowTheTabs) {
    SystemInfo info([] { return platform::SystemFacts{}; });
    Json::Value s = info.AddSection("T", "one\t\ttwo\t", {"a", "b", "c"});
    EXPECT_EQ(s["id"].asInt(), 1);
    ASSERT_EQ(s["content"].size(), 3u);
    EXPECT_EQ(s["content"][1]["value"], "");
    EXPECT_EQ(s["content"][2]["value"], "two");
    EXPECT_EQ(s["content"][2]["id"].asInt(), 4);

    // Ids carry on from the earlier call on the same object, so this section is 5. Empty text
    // gives no rows, but content is still an array.
    s = info.AddSection("Empty", "", {"a", "b"});
    EXPECT_EQ(s["id"].asInt(), 5);
    EXPECT_TRUE(s["content"].isArray());
    EXPECT_EQ(s["content"].size(), 0u);

    // A value keeps at most 511 bytes and never half a character.
    const std::string ascii(600, 'x');
    s = info.AddSection("Long", ascii + "\t", {"a"});
    EXPECT_EQ(s["content"][0]["value"].asString(), std::string(511, 'x'));
    // 510 ASCII bytes followed by a 2-byte "é" would fill 512 bytes. Cutting at 511 would split
    // the character, so the value stops at 510 bytes.
    const std::string wide = std::string(510, 'x') + "\xC3\xA9" + "tail";
    s = info.AddSection("Long", wide + "\t", {"a"});
    EXPECT_EQ(s["content"][0]["value"].asString(), std::string(510, 'x'));
}

// WmiValueText writes an integer in decimal, a bool as YES or NO, and a string unchanged. A list
// gives only its first element; an empty list or an empty value gives "".
TEST(OlderSystemSummary, ValueTexts) {
    using glimora::FactValue;
    using glimora::WmiValueText;
    EXPECT_EQ(WmiValueText(FactValue(int64_t(-7))), "-7");
    EXPECT_EQ(WmiValueText(FactValue(true)), "YES");
    EXPECT_EQ(WmiValueText(FactValue(false)), "NO");
    EXPECT_EQ(WmiValueText(FactValue(std::string("abc"))), "abc");
    EXPECT_EQ(WmiValueText(FactValue(std::vector<std::string>{"first", "second"})), "first");
    EXPECT_EQ(WmiValueText(FactValue(std::vector<std::string>{})), "");
    EXPECT_EQ(WmiValueText(FactValue()), "");
}

// The text is built as "PCIe <gen>.0 x<lanes>" with no special case for zero, which is how a link
// that was not found reads.
TEST(PcieLinkText, GenerationAndLanes) {
    EXPECT_EQ(glimora::PcieLinkText(3, 2), L"PCIe 3.0 x2");
    EXPECT_EQ(glimora::PcieLinkText(4, 4), L"PCIe 4.0 x4");
    EXPECT_EQ(glimora::PcieLinkText(0, 0), L"PCIe 0.0 x0");
}

}  // namespace
