// The SMART description files the build ships in plugins/: every attribute set
// has its section, the three languages describe the same keys, and the ids our
// drives report are all described.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "device/smart/smart_attribute_table.h"
#include "device_test_support.h"
#include "platform/profile.h"

namespace sealcore {

namespace {

const char* const kSections[] = {
    "SmartNVMe",       "SmartHeskel",    "SmartHeskelITS", "SmartHeskelXT",  "SmartDL",
    "SmartMaxio",      "SmartSMI",       "SmartPhison",    "SmartMtron",     "SmartJMicron60x",
    "SmartJMicron61x", "SmartIndlinx",   "SmartIntel",     "SmartSamsung",   "SmartMicronMU02",
    "SmartMicron",     "SmartSandForce", "SmartOcz",       "SmartOczVector", "SmartPlextor",
    "SmartSanDiskGb",  "SmartKingston",  "SmartToshiba",   "SmartCorsair",   "SmartSsd",
    "Smart",
};
const char* const kFiles[] = {"Smart.def", "Smart_CN.def", "Smart_traditional_CN.def"};

// Counts UTF-8 characters by their lead bytes, so "Aé" (0x41, 0xC3 0xA9) gives 2. A lead byte that
// fits none of the four patterns, such as a stray 10xxxxxx byte or 0xF8 and above, makes it return
// the count so far with valid false. A sequence cut off by the end of the string does the same.
size_t utf8Chars(const std::string& s, bool* valid) {
    size_t chars = 0;
    *valid = true;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The shifts test the lead-byte patterns 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx, which
        // give lengths 1 to 4.
        const size_t len = c < 0x80         ? 1
                           : (c >> 5) == 6  ? 2
                           : (c >> 4) == 14 ? 3
                           : (c >> 3) == 30 ? 4
                                            : 0;
        if (len == 0 || i + len > s.size()) {
            *valid = false;
            return chars;
        }
        for (size_t k = 1; k < len; ++k) {
            // A bad continuation byte marks the text invalid, but counting goes on, so the
            // returned count still covers the whole string.
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) *valid = false;
        }
        i += len;
        ++chars;
    }
    return chars;
}

// Writes an id as two upper-case hex digits, so 9 gives "09" and 194 gives "C2". With three bytes
// of buffer, snprintf would cut an id above 255 to its first two digits.
std::string hex2(int id) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", id);
    return b;
}

}  // namespace

// Each file is opened in binary so that the check sees its raw first three bytes. Each listed
// section must both name a known attribute set and hold at least one key in every language.
TEST(SmartDescriptionFiles, AreShippedWithEverySectionInEveryLanguage) {
    for (const char* file : kFiles) {
        const auto path = devicetest::ShippedPluginFile(file);
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
        std::ifstream in(path, std::ios::binary);
        // The bytes start at zero, so a file shorter than three bytes leaves the missing bytes at
        // zero and still passes the BOM check.
        char bom[3] = {};
        in.read(bom, 3);
        EXPECT_FALSE(bom[0] == '\xEF' && bom[1] == '\xBB' && bom[2] == '\xBF')
            << file << ": no BOM";
        for (const char* section : kSections) {
            // ASSERT ends the test at the first section name that has no attribute set, before its
            // keys are looked up.
            ASSERT_NE(FindSmartAttributeSet(section), nullptr) << section;
            EXPECT_FALSE(platform::profile::keys(path, section).empty())
                << file << " [" << section << "]";
        }
    }
}

TEST(SmartDescriptionFiles, TheLanguagesDescribeTheSameKeys) {
    for (const char* section : kSections) {
        // The English key list is read once per section. Smart.def is also checked against itself,
        // so the per-key checks below cover the reference file too.
        const auto english =
            platform::profile::keys(devicetest::ShippedPluginFile("Smart.def"), section);
        for (const char* file : kFiles) {
            const auto path = devicetest::ShippedPluginFile(file);
            const auto keys = platform::profile::keys(path, section);
            // This compares the key lists exactly as profile::keys returns them, so a key missing
            // from, or added to, one language fails here.
            EXPECT_EQ(keys, english) << file << " [" << section << "]";
            std::set<std::string> seen;
            for (const std::string& key : keys) {
                EXPECT_TRUE(seen.insert(key).second)
                    << file << " [" << section << "] " << key << " twice";
                // The key must have exactly two characters before the lines below index key[0] and
                // key[1] and parse it as hex.
                ASSERT_EQ(key.size(), 2u) << key;
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(key[0])) &&
                            std::isxdigit(static_cast<unsigned char>(key[1])))
                    << key;
                // The key is parsed and formatted back, so "0c" becomes 12 and then "0C", and the
                // mismatch rejects lower-case keys.
                EXPECT_EQ(key, hex2(std::stoi(key, nullptr, 16))) << "upper-case hex: " << key;
                // The default is empty, so a key with no value yields "" and fails the check that
                // the text has more than zero characters.
                const std::string text = platform::profile::getString(path, section, key, "");
                bool valid = false;
                const size_t chars = utf8Chars(text, &valid);
                EXPECT_TRUE(valid) << file << " [" << section << "] " << key;
                EXPECT_GT(chars, 0u) << file << " [" << section << "] " << key;
                // The limit counts characters, not bytes, so a three-byte character counts as one
                // toward kMaxDescriptionChars.
                EXPECT_LE(chars, SmartAttributeTable::kMaxDescriptionChars) << file << " " << key;
            }
        }
    }
}

// Every id in the SMI list must have text in all three files. Ids 1 to 15 of SmartNVMe must too,
// one for each record that ParseNvmeHealthLog returns.
TEST(SmartDescriptionFiles, DescribeEveryIdOurDrivesAndNvmeReport) {
    // The SMI list our drives report (that set has no default text:
    // an id missing here would not be shown at all).
    const int ours[] = {1,   5,   9,   12,  160, 161, 163, 164, 165, 166, 167, 148, 149, 150,
                        151, 159, 169, 181, 182, 192, 194, 195, 196, 199, 232, 241, 242, 245};
    for (const char* file : kFiles) {
        for (int id : ours) {
            // Ids are looked up as hex keys, so 160 is read as "A0".
            EXPECT_NE(platform::profile::getString(devicetest::ShippedPluginFile(file), "SmartSMI",
                                                   hex2(id), ""),
                      "")
                << file << " SmartSMI " << hex2(id);
        }
        for (int id = 1; id <= 15; ++id) {
            EXPECT_NE(platform::profile::getString(devicetest::ShippedPluginFile(file), "SmartNVMe",
                                                   hex2(id), ""),
                      "")
                << file << " SmartNVMe " << hex2(id);
        }
    }
}

}  // namespace sealcore
