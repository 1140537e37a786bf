// The rules of the firmware lookup: which capacity and edition a drive's
// texts name, which version is newer, which file names are packages.
#include "updates/package_names.h"

namespace {

using namespace fwpackage;

// Only 1TB, 2TB and 4TB yield a key. "2T" is completed to "2TB", and surrounding words or a repeat
// of the same capacity are allowed. Matching is case-sensitive and admits no space before TB.
TEST(PackageNames, CapacityKeys) {
    const std::pair<std::string, std::string> cases[] = {
        {"1TB", "1TB"},
        {"2T", "2TB"},
        {"Veltro 4TB", "4TB"},
        {"4TB 4TB", "4TB"},
        // Another capacity, two of them, or none: no key (no package of another model).
        {"12TB", ""},
        {"8TB", ""},
        {"0.5TB", ""},
        {"1.5TB", ""},
        {"1TB/2TB", ""},
        {"Portable SSD", ""},
        {"", ""},
        {"1 TB", ""},
        {"1tb", ""},
        {"T1", ""},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(normalizeCapacityKey(text), key) << text;
}

// The code is found inside longer text, case-sensitively. Only KRV70 and KRV71 are known, and text
// naming two different codes gives "".
TEST(PackageNames, EditionCodes) {
    const std::pair<std::string, std::string> cases[] = {
        {"KRV70", "KRV70"},
        {"KRV70V1.4.9", "KRV70"},
        {"xKRV71x", "KRV71"},
        {"KRV72", ""},
        {"krv70", ""},
        {"KRV70 KRV71", ""},
        {"", ""},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(getEditionCode(text), code) << text;
}

TEST(PackageNames, VersionsCompareByComponent) {
    EXPECT_EQ(parseVersionNumber("V1.4.10"), (std::vector<int>{1, 4, 10}));
    EXPECT_EQ(parseVersionNumber(" 2.4.3 "), (std::vector<int>{2, 4, 3}));
    EXPECT_EQ(parseVersionNumber("v7"), (std::vector<int>{7}));
    // Each of these gives an empty result: empty or misplaced dot parts, trailing letters, a minus
    // sign, or a component beyond int range (9999999999).
    for (const char* bad :
         {"", "V", "1..4", "1.4.", ".1", "1.4a", "KRV70B07", "-1.0", "1.9999999999"}) {
        EXPECT_TRUE(parseVersionNumber(bad).empty()) << bad;
    }
    // A candidate is newer only when strictly greater. 1.4.0 against 1.4 is not newer, while
    // 1.4.10 against 1.4 is. An unparsable version on either side gives false.
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {"V1.4.10", "V1.4.9", true}, {"V1.4.10", "1.4.10", false}, {"V1.4.10", "1.5.0", false},
        {"V2.4.3", "V2.4.2", true},  {"V2.4.3", "10.0", false},    {"V1.4.10", "V1.4", true},
        {"V1.4.0", "V1.4", false},   {"V1.4.10", "", false},       {"", "V1.0", false},
        {"V1.4.10", "abc", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isNewerVersion(c.candidate, c.current), c.newer)
            << c.candidate << " over " << c.current;
    }
}

// A name must read V<version>_<capacity>_<productKey>.pkg. The product key starts with a known
// edition code, and packageFits needs both the capacity and the edition to match and be non-empty.
TEST(PackageNames, PackageFileNames) {
    const auto name = parsePackageName("V1.4.10_1TB_KRV70002.pkg");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->version, "V1.4.10");
    EXPECT_EQ(name->capacity, "1TB");
    EXPECT_EQ(name->productKey, "KRV70002");
    EXPECT_TRUE(packageFits(*name, "1TB", "KRV70"));
    EXPECT_FALSE(packageFits(*name, "1TB", "KRV71"));
    EXPECT_FALSE(packageFits(*name, "2TB", "KRV70"));
    EXPECT_FALSE(packageFits(*name, "", "KRV70"));
    EXPECT_FALSE(packageFits(*name, "1TB", ""));
    // Rejected: a wrong extension, a missing V, an unsupported capacity or edition, two digits or
    // a letter after KRV70, an extra part, an empty part, a non-numeric version, or no name.
    for (const char* bad :
         {"V1.4.10_1TB_KRV70002.bin", "V1.4.10_1TB_KRV70002", "1.4.10_1TB_KRV70002.pkg",
          "V1.4.10_12TB_KRV70002.pkg", "V1.4.10_1TB_KRV72002.pkg", "V1.4.10_1TB_KRV7000.pkg",
          "V1.4.10_1TB_KRV70x02.pkg", "V1.4.10_1TB_KRV70002_x.pkg", "V1.4.10__1TB_KRV70002.pkg",
          "Vx_1TB_KRV70002.pkg", ".pkg", ""}) {
        EXPECT_FALSE(parsePackageName(bad)) << bad;
    }
}

}  // namespace
