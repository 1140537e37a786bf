// Which attribute set a drive gets, and the descriptions read from its section.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "device/smart/smart_attribute_table.h"
#include "platform/paths.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

// Fourteen ids, in this order, that the cases call the SMI list; in the cases, a table whose
// records begin with all of them chooses SmartSMI.
const std::vector<uint8_t> kSmiIds = {1,   5,   9,   12,  160, 161, 163,
                                      164, 165, 166, 167, 148, 149, 150};

// Builds a table with one empty record per id, in the given order, so record indexes follow the
// ids; commandPath stays 0 unless a case sets it.
SmartAttributeTable tableOf(const std::string& model, std::vector<uint8_t> ids,
                            uint8_t commandPath = 0) {
    SmartAttributeTable t;
    t.drive.model = model;
    t.drive.commandPath = commandPath;
    for (uint8_t id : ids) {
        SmartAttribute a;
        a.id = id;
        t.records.push_back(a);
    }
    return t;
}

// Returns a copy of ids with more appended, used to extend a base list such as kSmiIds.
std::vector<uint8_t> plus(std::vector<uint8_t> ids, std::initializer_list<uint8_t> more) {
    ids.insert(ids.end(), more);
    return ids;
}

}  // namespace

TEST(AttributeSetChoice, ByRouteModelAndIds) {
    struct Case {
        const char* what;
        std::string model;
        std::vector<uint8_t> ids;
        uint8_t path;
        const char* section;
        uint16_t set;
        bool ssd;
        bool noThreshold;
    };
    // Command paths 2 and 8 choose SmartNVMe whatever the model and ids. Model words pick most
    // vendor sets, with "sandforce" matched in lower case; "STT_" is not the ST make, and Samsung,
    // Toshiba or Intel without the SSD word keep no SSD flag, Samsung and Toshiba then falling
    // back to Smart. Only the JMicron60x and Indilinx sets set noThresholdFlag, and a single
    // record 187 is enough for Mtron.
    const Case cases[] = {
        {"NVMe route whatever the model",
         "ST2000DM008",
         {1, 2, 3},
         2,
         "SmartNVMe",
         19,
         true,
         false},
        {"NVMe behind a bridge", "Belkara", {}, 8, "SmartNVMe", 19, true, false},
        {"hard disk of ST make",
         "ST1000DM003-1SB102",
         {1, 3, 4, 5, 7, 9},
         0,
         "Smart",
         0,
         false,
         false},
        {"ST make with an SSD word", "ST500 SSD", {1, 9}, 0, "SmartSsd", 0, true, false},
        {"STT_ is not ST: general SSD", "STT_FTM28GX25H", {1, 2}, 0, "SmartSsd", 0, true, false},
        {"WDC hard disk", "WDC WD10EZEX-08WN4A0", {1, 3, 4}, 0, "Smart", 0, false, false},
        {"our drive: SMI ids then more", "Belkara Veltro Portable SSD",
         plus(kSmiIds, {151, 159, 169, 194}), 0, "SmartSMI", 21, true, false},
        {"SMI ids without an SSD word", "Belkara Veltro", kSmiIds, 0, "SmartSMI", 21, true, false},
        {"SMI second list",
         "X",
         {1, 5, 9, 12, 148, 149, 150, 151, 169},
         1,
         "SmartSMI",
         21,
         true,
         false},
        {"SMI list cut short",
         "X",
         {1, 5, 9, 12, 160, 161, 163, 164, 165, 166, 167},
         0,
         "SmartMicronMU02",
         18,
         true,
         false},
        {"SMI list with another id inside",
         "X",
         {1, 5, 9, 12, 160, 161, 163, 164, 165, 166, 167, 148, 194, 150},
         0,
         "SmartMicronMU02",
         18,
         true,
         false},
        {"neither list complete",
         "X",
         {1, 5, 9, 12, 160, 161, 163, 164},
         0,
         "Smart",
         0,
         false,
         false},
        {"SMI ids not at the start", "X", plus({194}, {1, 5, 9, 12, 148, 149, 150, 151}), 0,
         "Smart", 0, false, false},
        {"Phison",
         "Some SSD",
         {1, 9, 12, 168, 170, 173, 192, 194, 218, 231, 241},
         0,
         "SmartPhison",
         22,
         true,
         false},
        {"Mtron by one record", "X", {187}, 0, "SmartMtron", 2, true, false},
        {"Mtron by model", "MTRON MSD", {1, 187}, 0, "SmartMtron", 2, true, false},
        {"JMicron 60x", "X", {12, 9, 194, 229, 232, 233}, 0, "SmartJMicron60x", 4, true, true},
        {"JMicron 61x",
         "X",
         {1, 2, 3, 5, 7, 8, 9, 10, 12, 168, 175, 192, 194},
         0,
         "SmartJMicron61x",
         4,
         true,
         false},
        {"Indilinx", "X", {1, 9, 12, 184, 195, 196}, 0, "SmartIndlinx", 3, true, true},
        {"Intel by model with SSD word",
         "INTEL SSDSC2BW240A4",
         {3, 4},
         0,
         "SmartIntel",
         5,
         true,
         false},
        {"Intel keeps no SSD flag of its own", "intel 320", {1}, 0, "SmartIntel", 0, false, false},
        {"Intel by ids", "X", {3, 4, 5, 9, 12, 192, 225}, 0, "SmartIntel", 0, false, false},
        {"Samsung by model",
         "Samsung SSD 860 EVO 500GB",
         {5, 9},
         0,
         "SmartSamsung",
         6,
         true,
         false},
        {"Samsung model needs the SSD flag",
         "SAMSUNG HD103SJ",
         {1, 3},
         0,
         "Smart",
         0,
         false,
         false},
        {"Micron MU02",
         "X",
         {1, 5, 9, 12, 160, 161, 163, 148, 149, 150, 151},
         0,
         "SmartMicronMU02",
         18,
         true,
         false},
        {"Crucial is Micron", "Crucial_CT500MX500SSD1", {1, 5}, 0, "SmartMicron", 8, true, false},
        {"SandForce by model, any case",
         "sandforce driven",
         {1},
         0,
         "SmartSandForce",
         7,
         true,
         false},
        {"OCZ Trion", "OCZ-TRION150", {1, 5}, 0, "SmartOcz", 9, true, false},
        {"OCZ Vector", "OCZ-VECTOR150", {1, 5}, 0, "SmartOczVector", 14, true, false},
        {"Plextor", "PLEXTOR PX-256M5Pro", {1}, 0, "SmartPlextor", 12, true, false},
        {"SanDisk", "SanDisk SDSSDA240G", {1}, 0, "SmartSanDiskGb", 13, true, false},
        {"Kingston", "KINGSTON SA400S37240G", {1}, 0, "SmartKingston", 17, true, false},
        {"Toshiba SSD", "TOSHIBA Q300 SSD", {1}, 0, "SmartToshiba", 15, true, false},
        {"Toshiba hard disk", "TOSHIBA DT01ACA100", {1}, 0, "Smart", 0, false, false},
        {"Corsair", "Corsair Force LE", {1}, 0, "SmartCorsair", 16, true, false},
        {"general SSD", "Patriot", {1}, 0, "Smart", 0, false, false},
        {"general SSD by prefix", "PATRIOT Burst", {1}, 0, "SmartSsd", 0, true, false},
    };
    // ChooseAttributeSet returns the set and stores its section, number and flags in the table. In
    // the cases, ids starting with all of kSmiIds, or with 1, 5, 9, 12, 148, 149, 150, 151 on
    // command path 1, give SmartSMI, set 21; the first eleven of kSmiIds alone, or the list with
    // 194 in place of 149, give SmartMicronMU02; eight ids, or the second list behind 194, give
    // Smart.
    for (const Case& c : cases) {
        SmartAttributeTable t = tableOf(c.model, c.ids, c.path);
        const SmartAttributeSet& s = t.ChooseAttributeSet();
        EXPECT_STREQ(s.section, c.section) << c.what;
        EXPECT_EQ(t.section, c.section) << c.what;
        EXPECT_EQ(t.attributeSet, c.set) << c.what;
        EXPECT_EQ(t.ssdFlag, c.ssd) << c.what;
        EXPECT_EQ(t.noThresholdFlag, c.noThreshold) << c.what;
    }
}

TEST(AttributeSetChoice, ControllerCodesOfOtherFamilies) {
    const struct {
        uint8_t code;
        uint8_t secondFamily;
        std::vector<uint8_t> ids;
        const char* section;
        uint16_t set;
    } cases[] = {
        {1, 0, {1}, "SmartHeskel", 20},
        {1, 1, {1}, "SmartHeskelITS", 20},
        {3, 0, {1}, "SmartHeskelXT", 23},
        {4, 0, {1}, "SmartDL", 24},
        {7, 0, {5, 9, 12, 167, 168, 169, 171, 172, 173, 175, 177, 231}, "SmartMaxio", 25},
        {8, 0, {1}, "SmartHeskelITS", 20},
        {9, 0, {5, 9, 12, 167, 168, 169, 171, 172, 173, 175, 177, 231}, "SmartMaxio", 25},
        {9, 0, {1}, "SmartHeskelITS", 20},
        // The other families' codes choose by the model and the attributes.
        {2, 0, {1}, "Smart", 0},
        {6, 1, {1}, "Smart", 0},
        {17, 0, {5, 9, 12, 167, 168, 169, 171, 172, 173, 175, 177, 231}, "Smart", 0},
        {30, 0, kSmiIds, "SmartSMI", 21},  // our drives' code: no family branch
    };
    // With valid set, codes 1, 3, 4 and 8 choose a family set, and with code 1 secondFamily 1
    // picks SmartHeskelITS over SmartHeskel. Codes 7 and 9 choose SmartMaxio when the records are
    // the twelve ids given, and code 9 otherwise gives SmartHeskelITS; the same twelve ids under
    // code 17 give Smart.
    for (const auto& c : cases) {
        SmartAttributeTable t = tableOf("X", c.ids);
        t.drive.valid = 1;
        t.drive.controllerCode = c.code;
        t.drive.secondFamily = c.secondFamily;
        t.ChooseAttributeSet();
        EXPECT_EQ(t.section, c.section) << int(c.code);
        EXPECT_EQ(t.attributeSet, c.set) << int(c.code);
    }
    // Without the valid flag the family branch is not taken.
    SmartAttributeTable t = tableOf("X", {1});
    t.drive.controllerCode = 1;
    t.ChooseAttributeSet();
    EXPECT_EQ(t.section, "Smart");
}

TEST(AttributeSetChoice, EverySetHasItsSection) {
    // The 26 section names listed must each resolve through FindSmartAttributeSet, which looks a
    // set up by its section name and gives null for an unknown one. defaultDescription is the text
    // a record gets when its key is missing: empty for SmartSMI, "Vendor Specific" for SmartSsd.
    for (const char* name : {"SmartNVMe",       "SmartHeskel",
                             "SmartHeskelITS",  "SmartHeskelXT",
                             "SmartDL",         "SmartMaxio",
                             "SmartSMI",        "SmartPhison",
                             "SmartMtron",      "SmartJMicron60x",
                             "SmartJMicron61x", "SmartIndlinx",
                             "SmartIntel",      "SmartSamsung",
                             "SmartMicronMU02", "SmartMicron",
                             "SmartSandForce",  "SmartOcz",
                             "SmartOczVector",  "SmartPlextor",
                             "SmartSanDiskGb",  "SmartKingston",
                             "SmartToshiba",    "SmartCorsair",
                             "SmartSsd",        "Smart"}) {
        ASSERT_NE(FindSmartAttributeSet(name), nullptr) << name;
    }
    EXPECT_EQ(FindSmartAttributeSet("SmartNothing"), nullptr);
    EXPECT_STREQ(FindSmartAttributeSet("SmartSMI")->defaultDescription, "");
    EXPECT_STREQ(FindSmartAttributeSet("SmartSsd")->defaultDescription, "Vendor Specific");
}

// Writes plugins/Smart.def under dir and makes dir the program folder; the first test expects
// SmartDescriptionPath(1033) to find this file there. TearDown clears the program folder so later
// tests do not read it.
class Descriptions : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "plugins");
        // Keys are an attribute id in two hex digits: 01 is id 1, 0C is 12, a9 is 169 and C2 is
        // 194. [SmartSMI] holds an empty 05; [Smart] holds a 200-byte 0C and a C2 of 130
        // three-byte characters, 390 bytes, to test cutting.
        std::ofstream(file()) << "; fixture\n"
                                 "[SmartSMI]\n"
                                 "01=Raw Read Error Rate\n"
                                 "a9=lower-case key\n"
                                 "C2=\xE6\xB8\xA9\xE5\xBA\xA6\n"  // "temperature", 2 characters
                                 "05=\n"
                                 "[Smart]\n"
                                 "09=Power-On Hours\n"
                                 "0C=" +
                                     std::string(200, 'x') +
                                     "\n"
                                     "C2=" +
                                     long_cn() + "\n";
        platform::setProgramFolder(dir.path());
    }
    void TearDown() override { platform::setProgramFolder({}); }

    std::filesystem::path file() const { return dir.path() / "plugins" / "Smart.def"; }
    // 130 three-byte characters.
    static std::string long_cn() {
        std::string s;
        for (int i = 0; i < 130; ++i) s += "\xE6\xB8\xA9";
        return s;
    }

    TestFolder dir;
};

TEST_F(Descriptions, ComeFromTheChosenSectionWithTheSetsDefault) {
    // kSmiIds plus 169 and 194 gives 16 records: index 0 is id 1, index 1 id 5, index 2 id 9,
    // index 14 id 169 and index 15 id 194. SelectAttributeSection chooses the set and then fills
    // the descriptions from that set's section.
    SmartAttributeTable t = tableOf("Belkara", plus(kSmiIds, {169, 194}));
    t.descriptionFile = SmartDescriptionPath(1033);
    t.SelectAttributeSection();
    ASSERT_EQ(t.section, "SmartSMI");
    EXPECT_EQ(t.records[0].description, "Raw Read Error Rate");
    EXPECT_EQ(t.records[1].description, "");  // 05 present but empty
    EXPECT_EQ(t.records[2].description, "");  // 09 missing: the SMI set has no default text
    EXPECT_EQ(t.records[14].description, "lower-case key");  // keys match without case
    EXPECT_EQ(t.records[15].description, "\xE6\xB8\xA9\xE5\xBA\xA6");
}

TEST_F(Descriptions, MissingKeysOfAVendorSetReadVendorSpecificAndLongTextsAreCut) {
    // ST1000DM003 chooses Smart, and only that section is read: ids 9, 12 and 194 take the texts
    // of [Smart], while id 1, present only under [SmartSMI], gets the Smart set's default. Texts
    // are cut to 127 characters: 127 x's of 200, and 127 three-byte characters, 381 bytes, of 130.
    SmartAttributeTable t = tableOf("ST1000DM003", {9, 12, 194, 1});
    t.descriptionFile = file();
    t.SelectAttributeSection();
    ASSERT_EQ(t.section, "Smart");
    EXPECT_EQ(t.records[0].description, "Power-On Hours");
    EXPECT_EQ(t.records[1].description, std::string(127, 'x'));
    std::string cut;
    for (int i = 0; i < 127; ++i) cut += "\xE6\xB8\xA9";
    EXPECT_EQ(t.records[2].description, cut);  // 127 characters, not 127 bytes
    EXPECT_EQ(t.records[3].description, "Vendor Specific");
}

TEST_F(Descriptions, AMissingFileGivesEveryRecordTheDefault) {
    SmartAttributeTable t = tableOf("ST1000DM003", {9});
    // A file that does not exist offers no keys, so id 9 gets the default even though [Smart] in
    // the fixture file has it.
    t.descriptionFile = dir.path() / "plugins" / "none.def";
    t.SelectAttributeSection();
    EXPECT_EQ(t.records[0].description, "Vendor Specific");
}

}  // namespace sealcore
